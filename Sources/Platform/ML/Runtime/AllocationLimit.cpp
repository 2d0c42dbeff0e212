/*
 * Checks the sizes a model asks for against two byte limits: one for any single tensor and one for
 * everything a model keeps loaded. Both defaults are fractions of physical memory, which is read
 * once. The two check overloads turn a shape into an element count and then a byte count, and
 * report overflow as the same "too large" error. allows does the same arithmetic but returns false
 * instead of building a message.
 */
#include "Platform/ML/Runtime/AllocationLimit.hpp"

#include "Platform/ML/Runtime/Graph.hpp"
#include "Platform/System/CheckedArithmetic.hpp"
#include "Platform/System/Host.hpp"

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace platform::ml::runtime {

namespace {

[[noreturn]] void tooLarge(const std::string& what, const std::string& need, std::size_t limit) {
    throw RuntimeError(RuntimeError::Kind::executionFailed,
                       what + " needs " + need + "; one tensor may take at most " + std::to_string(limit) + " bytes");
}

std::size_t partOfMemory(std::uint64_t divisor) {
    static const std::uint64_t memory = [] {
        std::uint64_t bytes = host::physicalMemoryBytes();
        return bytes == 0 ? std::uint64_t{4} << 30 : bytes;  // unknown: as on a small machine
    }();
    // If the quotient does not fit size_t, the limit saturates to the largest size_t rather than
    // failing.
    return convertExactly<std::size_t>(memory / divisor).value_or(std::numeric_limits<std::size_t>::max());
}

}  // namespace

std::size_t AllocationLimit::machineDefault() { return partOfMemory(4); }

std::size_t AllocationLimit::machineTotalDefault() { return partOfMemory(2); }

// The total is never below the per-tensor limit. For example, bytes of 10 GiB on a 16 GiB machine
// gives a total of max(10, 8) = 10 GiB.
AllocationLimit::AllocationLimit(std::size_t bytes) : AllocationLimit(bytes, std::max(bytes, machineTotalDefault())) {}

void AllocationLimit::checkTotal(std::size_t bytes, const std::string& what) const {
    if (bytes > total_)
        throw RuntimeError(RuntimeError::Kind::invalidModel, what + " need " + std::to_string(bytes) + " bytes together; one model may keep at most " +
                                                                 std::to_string(total_) + " bytes");
}

std::size_t AllocationLimit::check(std::int64_t count, std::size_t elementSize, const std::string& what) const {
    if (count < 0) throw RuntimeError(RuntimeError::Kind::executionFailed, what + " has a negative size");
    // count is known to be non-negative here, so the cast keeps its value; an overflowing product
    // yields an empty optional.
    auto bytes = multiplyExactly(static_cast<std::uint64_t>(count), static_cast<std::uint64_t>(elementSize));
    if (!bytes) tooLarge(what, "more bytes than memory has addresses", bytes_);
    if (*bytes > bytes_) tooLarge(what, std::to_string(*bytes) + " bytes", bytes_);
    return static_cast<std::size_t>(*bytes);
}

std::size_t AllocationLimit::check(std::span<const std::int64_t> shape, std::size_t elementSize, const std::string& what) const {
    std::int64_t count = 0;
    try {
        count = checkedElementCount(shape);
    } catch (const std::invalid_argument&) {
        throw RuntimeError(RuntimeError::Kind::executionFailed, what + " has a negative dimension");
    } catch (const ArithmeticOverflowError&) {
        tooLarge(what, "more elements than memory has addresses", bytes_);
    }
    return check(count, elementSize, what);
}

bool AllocationLimit::allows(std::span<const std::int64_t> shape, std::size_t elementSize) const {
    // Starting from elementSize makes a rank-0 shape one element. A zero dimension makes every
    // later product zero, but a later negative dimension still returns false.
    std::optional<std::uint64_t> bytes = elementSize;
    for (std::int64_t dimension : shape) {
        if (dimension < 0) return false;
        bytes = multiplyExactly(*bytes, static_cast<std::uint64_t>(dimension));
        if (!bytes) return false;
    }
    return *bytes <= bytes_;
}

}  // namespace platform::ml::runtime
