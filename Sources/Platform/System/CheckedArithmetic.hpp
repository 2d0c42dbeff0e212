#pragma once

// Integer arithmetic on values that come from files (shapes, counts, offsets, attribute values). Every size a
// reader computes from outside input goes through here, so an absurd value becomes a clear error instead of a
// wrapped number, undefined behaviour or a multi-gigabyte allocation.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace platform {

// Thrown when size arithmetic on outside input does not fit its type. `what()` names the quantity.
class ArithmeticOverflowError : public std::overflow_error {
public:
    explicit ArithmeticOverflowError(const std::string& quantity)
        : std::overflow_error(quantity + " is too large") {}
};

// --- Optional forms: nullopt where the exact result does not fit T. -------------------------------------------

template <std::integral T>
constexpr std::optional<T> addExactly(T a, T b) {
    T result{};
    if (__builtin_add_overflow(a, b, &result)) return std::nullopt;
    return result;
}

template <std::integral T>
constexpr std::optional<T> subtractExactly(T a, T b) {
    T result{};
    if (__builtin_sub_overflow(a, b, &result)) return std::nullopt;
    return result;
}

template <std::integral T>
constexpr std::optional<T> multiplyExactly(T a, T b) {
    T result{};
    if (__builtin_mul_overflow(a, b, &result)) return std::nullopt;
    return result;
}

// The value as another integer type, or nullopt where it does not fit.
template <std::integral To, std::integral From>
constexpr std::optional<To> convertExactly(From value) {
    To result{};
    if (__builtin_add_overflow(value, From{0}, &result)) return std::nullopt;
    return result;
}

// --- Throwing forms: `quantity` names what is being computed, for the error message. ----------------------------

template <std::integral T>
constexpr T checkedAdd(T a, T b, const char* quantity = "size") {
    if (auto r = addExactly(a, b)) return *r;
    throw ArithmeticOverflowError(quantity);
}

template <std::integral T>
constexpr T checkedSubtract(T a, T b, const char* quantity = "size") {
    if (auto r = subtractExactly(a, b)) return *r;
    throw ArithmeticOverflowError(quantity);
}

template <std::integral T>
constexpr T checkedMultiply(T a, T b, const char* quantity = "size") {
    if (auto r = multiplyExactly(a, b)) return *r;
    throw ArithmeticOverflowError(quantity);
}

template <std::integral To, std::integral From>
constexpr To checkedConvert(From value, const char* quantity = "size") {
    if (auto r = convertExactly<To>(value)) return *r;
    throw ArithmeticOverflowError(quantity);
}

// The number of elements of a shape. A negative dimension is an error too (std::invalid_argument), since no
// reader may size a buffer from one.
inline std::int64_t checkedElementCount(std::span<const std::int64_t> shape, const char* quantity = "element count") {
    std::int64_t count = 1;
    for (auto dimension : shape) {
        if (dimension < 0) throw std::invalid_argument(std::string(quantity) + " has a negative dimension");
        count = checkedMultiply(count, dimension, quantity);
    }
    return count;
}

// Bytes taken by `count` elements of `elementSize` bytes each, as a size_t an allocation can take.
inline std::size_t checkedByteCount(std::int64_t count, std::size_t elementSize, const char* quantity = "byte size") {
    if (count < 0) throw std::invalid_argument(std::string(quantity) + " is negative");
    return checkedMultiply(checkedConvert<std::size_t>(count, quantity), elementSize, quantity);
}

// --- Two's-complement wrapping, where a format defines integer arithmetic to wrap (ONNX integer operators). -----

template <std::integral T>
constexpr T wrappingAdd(T a, T b) {
    using U = std::make_unsigned_t<T>;
    return static_cast<T>(static_cast<U>(static_cast<U>(a) + static_cast<U>(b)));
}

template <std::integral T>
constexpr T wrappingSubtract(T a, T b) {
    using U = std::make_unsigned_t<T>;
    return static_cast<T>(static_cast<U>(static_cast<U>(a) - static_cast<U>(b)));
}

template <std::integral T>
constexpr T wrappingMultiply(T a, T b) {
    using U = std::make_unsigned_t<T>;
    // Promote to at least unsigned int so that narrow types do not multiply as signed int.
    using Wide = std::conditional_t<(sizeof(U) < sizeof(unsigned)), unsigned, U>;
    return static_cast<T>(static_cast<U>(static_cast<Wide>(static_cast<U>(a)) * static_cast<Wide>(static_cast<U>(b))));
}

template <std::integral T>
constexpr T wrappingNegate(T a) {
    return wrappingSubtract(T{0}, a);
}

// |a|, where the most negative value stays itself, as two's complement defines it.
template <std::integral T>
constexpr T wrappingAbs(T a) {
    if constexpr (std::is_signed_v<T>) {
        return a < 0 ? wrappingNegate(a) : a;
    } else {
        return a;
    }
}

}  // namespace platform
