#pragma once

// Helpers shared by the prepared transforms (not part of the public interface).

#include "Platform/Concurrency/InvalidValueError.hpp"

#include <complex>
#include <cstddef>
#include <memory>
#include <stdexcept>
#include <vector>

namespace platform::numerics::fourier {

// Per-thread work buffer that only grows, so executing a prepared transform allocates nothing after the
// first call on a thread while several threads run the same transform. Each Owner gets its own buffer.
template <typename Owner>
std::vector<std::complex<float>>& scratch(std::size_t count) {
    thread_local std::vector<std::complex<float>> buffer;
    if (buffer.size() < count) buffer.resize(count);
    return buffer;
}

inline void requireLength(std::size_t expected, std::size_t actual) {
    if (expected != actual) throw platform::InvalidValueError("DFT: buffer length differs from the transform length");
}

inline void requireSupportedLength(std::size_t length) {
    constexpr std::size_t largest = 1u << 28;  // far beyond any signal frame; keeps the library's int math safe
    if (length == 0 || length > largest) {
        throw platform::InvalidValueError("DFT: unsupported transform length " + std::to_string(length));
    }
}

// The "set-up may be absent" construction: nullptr where the constructor refuses the length.
template <typename Transform>
std::unique_ptr<Transform> makeOrNull(std::size_t length) {
    try {
        return std::make_unique<Transform>(length);
    } catch (const platform::InvalidValueError&) {
        return nullptr;
    }
}

}  // namespace platform::numerics::fourier
