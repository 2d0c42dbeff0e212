/*
 * Converts arrays between the runtime's element types by passing each element through one of two
 * wide intermediates: a double for floating sources, an int64 for integer and Bool sources.
 * dispatch turns a type tag into a typed call, once for the source and once for the destination,
 * so the nested lambda instantiates one loop per pair of types. The half/single pairs skip this
 * and use the vector forms. convertTensor and roundTripInPlace are built on convertElements, and
 * computeType names the wide type a kernel works in.
 */
#include "Platform/ML/Runtime/ElementConversion.hpp"

#include "Platform/Numerics/Half.hpp"

#include <cmath>
#include <limits>
#include <type_traits>
#include <vector>

namespace platform::ml::runtime {

namespace {

using numerics::floatToHalf;
using numerics::halfToFloat;

// Wraps the raw 16-bit pattern so that dispatch can hand out a type of its own for Float16; the
// bits are only read through halfToFloat and written through floatToHalf.
struct Half16 {
    std::uint16_t bits;
};
// A type of its own for Bool, so that it is not treated as uint8_t and loads as 0 or 1.
struct Bool8 {
    std::uint8_t value;
};

// Chooses the double path in the conversion loop; Bool8 is not floating, so a Bool source takes
// the int64 path.
template <typename T> constexpr bool isFloating = std::is_same_v<T, float> || std::is_same_v<T, double> || std::is_same_v<T, Half16>;

// Calls fn with a value-initialized object of the C++ type for the tag; only its type is used. A
// tag not listed here calls nothing, so no element is written.
template <typename Fn> void dispatch(ElementType type, Fn&& fn) {
    switch (type) {
    case ElementType::Float32: fn(float{}); return;
    case ElementType::Float16: fn(Half16{}); return;
    case ElementType::Float64: fn(double{}); return;
    case ElementType::Int8: fn(std::int8_t{}); return;
    case ElementType::UInt8: fn(std::uint8_t{}); return;
    case ElementType::Int16: fn(std::int16_t{}); return;
    case ElementType::Int32: fn(std::int32_t{}); return;
    case ElementType::Int64: fn(std::int64_t{}); return;
    case ElementType::Bool: fn(Bool8{}); return;
    }
}

template <typename S> double loadFloating(S v) {
    if constexpr (std::is_same_v<S, Half16>) return halfToFloat(v.bits);
    else return static_cast<double>(v);
}

template <typename S> std::int64_t loadInteger(S v) {
    if constexpr (std::is_same_v<S, Bool8>) return v.value != 0;
    else return static_cast<std::int64_t>(v);
}

// 9.2233720368547758e18 is 2^63, the first double outside int64, where a plain cast is undefined;
// values in range truncate toward zero, e.g. -2.9 gives -2.
std::int64_t saturate(double d) {
    if (std::isnan(d)) return 0;
    if (d >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
    if (d <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(d);
}

// Integer destinations narrow through their unsigned type, which keeps the low bits: 300.7 to Int8
// saturates to 300, becomes uint8 44, then int8 44.
template <typename D> D storeFloating(double d) {
    if constexpr (std::is_same_v<D, Half16>) return Half16{floatToHalf(static_cast<float>(d))};
    else if constexpr (std::is_same_v<D, Bool8>) return Bool8{static_cast<std::uint8_t>(d != 0)};
    else if constexpr (isFloating<D>) return static_cast<D>(d);
    else return static_cast<D>(static_cast<std::make_unsigned_t<D>>(saturate(d)));
}

// Integer to integer keeps the low bits through uint64: int64 -129 to Int8 gives 127. Integer to
// Float16 passes through float first.
template <typename D> D storeInteger(std::int64_t i) {
    if constexpr (std::is_same_v<D, Half16>) return Half16{floatToHalf(static_cast<float>(i))};
    else if constexpr (std::is_same_v<D, Bool8>) return Bool8{static_cast<std::uint8_t>(i != 0)};
    else if constexpr (isFloating<D>) return static_cast<D>(i);
    else return static_cast<D>(static_cast<std::make_unsigned_t<D>>(static_cast<std::uint64_t>(i)));
}

}  // namespace

// Every integer width, signed or not, maps to Int64.
ElementType computeType(ElementType type) {
    switch (type) {
    case ElementType::Float32:
    case ElementType::Float16:
    case ElementType::Float64: return ElementType::Float32;
    case ElementType::Bool: return ElementType::Bool;
    default: return ElementType::Int64;
    }
}

void convertElements(const void* source, ElementType from, void* destination, ElementType to, std::int64_t count) {
    // Half <-> single is the conversion at every boundary of a half-precision model: the vector forms.
    const auto n = static_cast<std::size_t>(count);
    if (from == ElementType::Float16 && to == ElementType::Float32) {
        numerics::convertHalfToFloat({static_cast<const numerics::HalfBits*>(source), n}, {static_cast<float*>(destination), n});
        return;
    }
    if (from == ElementType::Float32 && to == ElementType::Float16) {
        numerics::convertFloatToHalf({static_cast<const float*>(source), n}, {static_cast<numerics::HalfBits*>(destination), n});
        return;
    }
    // The outer dispatch fixes the source type S and the inner one the destination type D.
    dispatch(from, [&](auto s) {
        using S = decltype(s);
        dispatch(to, [&](auto d) {
            using D = decltype(d);
            const S* in = static_cast<const S*>(source);
            D* out = static_cast<D*>(destination);
            for (std::int64_t i = 0; i < count; ++i) {
                // The source kind alone picks the path, so Int64 to Float64 is a single cast of
                // the exact integer.
                if constexpr (isFloating<S>) out[i] = storeFloating<D>(loadFloating(in[i]));
                else out[i] = storeInteger<D>(loadInteger(in[i]));
            }
        });
    });
}

// A matching type returns the tensor itself without copying; otherwise the result is allocated
// uninitialized and then completely filled.
Tensor convertTensor(const Tensor& tensor, ElementType to) {
    if (tensor.type() == to) return tensor;
    Tensor result = Tensor::uninitialized(to, tensor.shape());
    convertElements(tensor.rawData(), tensor.type(), result.rawData(), to, tensor.elementCount());
    return result;
}

// Acts only when the tensor already holds type's compute type and type is narrower: a Float32
// tensor with Float16 snaps each value to the nearest half, and an Int64 tensor with Int8 turns
// 300 into 44; a Float32 tensor with Int8 is left as it is.
void roundTripInPlace(Tensor& tensor, ElementType type) {
    if (computeType(type) != tensor.type() || type == tensor.type()) return;
    std::int64_t count = tensor.elementCount();
    std::vector<std::uint8_t> narrow(static_cast<std::size_t>(count) * elementSize(type));
    convertElements(tensor.rawData(), tensor.type(), narrow.data(), type, count);
    convertElements(narrow.data(), type, tensor.rawData(), tensor.type(), count);
}

}  // namespace platform::ml::runtime
