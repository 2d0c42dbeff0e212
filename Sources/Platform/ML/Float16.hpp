#pragma once

#include "Platform/Numerics/Half.hpp"

namespace platform::ml {

// An IEEE half-precision scalar, the element of Float16 arrays and tensors. It only stores: arithmetic is
// done in float, and converting a float rounds to nearest even.
struct Float16 {
    numerics::HalfBits bits = 0;

    Float16() = default;
    explicit Float16(float value) : bits(numerics::floatToHalf(value)) {}
    static Float16 fromBits(numerics::HalfBits raw) {
        Float16 h;
        h.bits = raw;
        return h;
    }
    float floatValue() const { return numerics::halfToFloat(bits); }
    explicit operator float() const { return floatValue(); }
};

static_assert(sizeof(Float16) == 2);

}  // namespace platform::ml
