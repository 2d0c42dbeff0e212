#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace platform::ml::runtime {

// The most memory one tensor of a model may take: a result, a kernel's scratch array or a state buffer. A
// model file sets sizes itself (shapes of constants, attributes, metadata), so every allocation whose size a
// model chooses is checked here first, and a hostile or broken file fails with a clear error instead of
// taking the machine's memory. Every front end passes it on to the graph it builds.
//
// Beside it, the total a model keeps while it is loaded, its weights and state buffers together: tensors
// that each pass could still add up to more than the machine has.
class AllocationLimit {
public:
    // A quarter of the machine's physical memory.
    static std::size_t machineDefault();
    // Half of the machine's physical memory.
    static std::size_t machineTotalDefault();

    AllocationLimit() : AllocationLimit(machineDefault()) {}
    // The total defaults to half of memory, or to `bytes` when that is larger (a tensor that may be allocated
    // can also be kept).
    explicit AllocationLimit(std::size_t bytes);
    AllocationLimit(std::size_t bytes, std::size_t total) : bytes_(bytes), total_(total) {}

    std::size_t bytes() const { return bytes_; }
    std::size_t total() const { return total_; }

    // The bytes of `count` elements of `elementSize` bytes each. Throws RuntimeError (executionFailed) that
    // names `what` when they exceed the limit (or any size at all).
    std::size_t check(std::int64_t count, std::size_t elementSize, const std::string& what) const;
    // The same for a tensor of this shape (a negative dimension is an error too).
    std::size_t check(std::span<const std::int64_t> shape, std::size_t elementSize, const std::string& what) const;
    // Whether a tensor of this shape is within the limit, without naming it: a graph's kernels allocate on every
    // call, and a message built for each of them would cost as much as a small kernel.
    bool allows(std::span<const std::int64_t> shape, std::size_t elementSize) const;
    // Throws RuntimeError (invalidModel) that names `what` when `bytes` kept together exceed the total.
    void checkTotal(std::size_t bytes, const std::string& what) const;

private:
    std::size_t bytes_;
    std::size_t total_;
};

}  // namespace platform::ml::runtime
