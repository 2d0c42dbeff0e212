#pragma once

#include <cstddef>

namespace platform::ml::runtime {

// Keeps the large blocks tensors release so that the next call of a graph, which asks for the same sizes in
// the same order, gets them back already mapped. Fresh large blocks come from the system as untouched
// pages, and faulting them in on every call cost a fifth of the time of whole encoder and decoder calls.
// The cache holds at most a fixed number of bytes; beyond that blocks go back to the system. Only tensors
// made while a graph runs on this thread (a RunScope is open) use it: weights made at load stay out of it.
class BufferCache {
public:
    explicit BufferCache(std::size_t limit);
    ~BufferCache();
    static BufferCache& shared();

    class RunScope {
    public:
        RunScope();
        ~RunScope();
        RunScope(const RunScope&) = delete;
        RunScope& operator=(const RunScope&) = delete;
        static bool active();
    };

    // A 64-byte aligned block of at least `bytes`; nullptr when out of memory. `capacity` receives the
    // block's actual size, which release() must be given back.
    void* acquire(std::size_t bytes, std::size_t& capacity);
    void release(void* block, std::size_t capacity);

    std::size_t cachedBytes() const;
    // Blocks below this size are left to the allocator, which keeps them in its heap anyway.
    static constexpr std::size_t smallestCached = std::size_t{256} << 10;

    BufferCache(const BufferCache&) = delete;
    BufferCache& operator=(const BufferCache&) = delete;

private:
    struct State;
    State* state_;
};

}  // namespace platform::ml::runtime
