#include "Platform/ML/Runtime/BufferCache.hpp"

#include <cstdlib>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <list>
#include <map>
#include <mutex>

namespace platform::ml::runtime {

namespace {

// Enough for the working set of a long encoder call; an idle process keeps no more than this.
constexpr std::size_t cacheLimit = std::size_t{512} << 20;
constexpr std::size_t pageSize = 4096;
// The allocator's own thresholds once it has seen large blocks freed: blocks from this size up are mapped on
// their own, and the top of its heap keeps up to twice that.
constexpr int ownMappingFrom = 32 << 20;
constexpr int keptHeapTop = 2 * ownMappingFrom;

thread_local int openRunScopes = 0;

}  // namespace

struct BufferCache::State {
    std::size_t limit = 0;
    mutable std::mutex mutex;
    std::size_t cached = 0;
    // Free blocks by size; the list keeps them oldest first, so the least recently released go first.
    std::multimap<std::size_t, std::list<std::pair<void*, std::size_t>>::iterator> bySize;
    std::list<std::pair<void*, std::size_t>> byAge;

    void forget(std::multimap<std::size_t, std::list<std::pair<void*, std::size_t>>::iterator>::iterator entry) {
        cached -= entry->first;
        byAge.erase(entry->second);
        bySize.erase(entry);
    }
};

BufferCache::BufferCache(std::size_t limit) : state_(new State) { state_->limit = limit; }

BufferCache::~BufferCache() {
    for (auto& [block, size] : state_->byAge) std::free(block);
    delete state_;
}

BufferCache::RunScope::RunScope() { ++openRunScopes; }
BufferCache::RunScope::~RunScope() { --openRunScopes; }
bool BufferCache::RunScope::active() { return openRunScopes > 0; }

BufferCache& BufferCache::shared() {
    // Never destroyed: tensors held by static objects may be released after it would be.
    static BufferCache* cache = [] {
#if defined(__GLIBC__)
        // The allocator raises those thresholds only as it frees large blocks, and until then gives the top of
        // its heap back to the system whenever 128 KiB of it are free: depending on what lay above them, the
        // blocks a call freed (attention's packed keys and values) were faulted in again on every call, half an
        // attention step's time on a virtual machine. They are fixed where it would raise them.
        mallopt(M_MMAP_THRESHOLD, ownMappingFrom);
        mallopt(M_TRIM_THRESHOLD, keptHeapTop);
#endif
        return new BufferCache(cacheLimit);
    }();
    return *cache;
}

void* BufferCache::acquire(std::size_t bytes, std::size_t& capacity) {
    if (bytes < smallestCached) {
        capacity = (bytes + 63) / 64 * 64;
        if (capacity == 0) capacity = 64;
        return std::aligned_alloc(64, capacity);
    }
    std::size_t rounded = (bytes + pageSize - 1) / pageSize * pageSize;
    {
        std::lock_guard lock(state_->mutex);
        // A cached block at most an eighth larger: a graph's calls repeat their sizes, and a much larger
        // block taken for a small request would leave the larger request to come without one.
        auto entry = state_->bySize.lower_bound(rounded);
        if (entry != state_->bySize.end() && entry->first <= rounded + rounded / 8) {
            void* block = entry->second->first;
            capacity = entry->first;
            state_->forget(entry);
            return block;
        }
    }
    capacity = rounded;
    return std::aligned_alloc(pageSize, rounded);
}

void BufferCache::release(void* block, std::size_t capacity) {
    if (!block) return;
    if (capacity < smallestCached || capacity > state_->limit) {
        std::free(block);
        return;
    }
    std::list<std::pair<void*, std::size_t>> evicted;
    {
        std::lock_guard lock(state_->mutex);
        while (state_->cached + capacity > state_->limit && !state_->byAge.empty()) {
            auto oldest = state_->byAge.begin();
            auto range = state_->bySize.equal_range(oldest->second);
            for (auto it = range.first; it != range.second; ++it)
                if (it->second == oldest) {
                    evicted.emplace_back(*oldest);
                    state_->forget(it);
                    break;
                }
        }
        state_->byAge.emplace_back(block, capacity);
        state_->bySize.emplace(capacity, std::prev(state_->byAge.end()));
        state_->cached += capacity;
    }
    for (auto& [old, size] : evicted) std::free(old);
}

std::size_t BufferCache::cachedBytes() const {
    std::lock_guard lock(state_->mutex);
    return state_->cached;
}

}  // namespace platform::ml::runtime
