#include "Platform/ML/Runtime/ComputeTeam.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <sched.h>
#endif

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define QUENDEL_PAUSE() _mm_pause()
#else
#define QUENDEL_PAUSE() std::this_thread::yield()
#endif

namespace platform::ml::runtime {

namespace {

constexpr std::size_t maximumChunks = 256;
constexpr std::size_t maximumMembers = 16;
// How long an idle member keeps polling for the next section before it sleeps.
constexpr auto spinTime = std::chrono::microseconds(300);

thread_local bool insideSection = false;

}  // namespace

struct ComputeTeam::State {
    std::size_t members = 1;
    std::vector<std::thread> threads;

    std::atomic_flag busy = ATOMIC_FLAG_INIT;  // one section at a time
    std::atomic<std::uint64_t> generation{0};
    std::atomic<bool> stopping{false};

    // The current section. Member m's chunks are m, m + members, ...; next[m] holds how many of them there
    // are (high half) and how many have been claimed, by m or by a member that ran out of its own (low half).
    // Each sits on its own cache line, so claiming one's own chunks touches no line another member writes,
    // and a section costs a few shared lines however many chunks it has (a flag per chunk had cost a line
    // transfer per chunk). Share and claims in one word make a claim unambiguous: a member still looking for
    // work of a finished section either finds that section's share used up or claims a chunk of the next
    // one, whose start it then sees (body included), never one section's index against another's share.
    const std::function<void(std::size_t)>* body = nullptr;
    struct alignas(64) Claims {
        std::atomic<std::uint64_t> value{0};
    };
    std::array<Claims, maximumMembers> next{};
    std::atomic<std::size_t> remaining{0};
    std::mutex errorMutex;
    std::exception_ptr error;

    std::mutex sleepMutex;
    std::condition_variable wake;
    std::atomic<int> sleepers{0};

    void runChunk(std::size_t chunk) {
        try {
            (*body)(chunk);
        } catch (...) {
            std::lock_guard lock(errorMutex);
            if (!error) error = std::current_exception();
        }
    }

    static constexpr std::uint64_t claimedMask = 0xffffffffu;

    // Runs the chunks of `owner` nobody has claimed yet; returns how many it ran.
    std::size_t drain(std::size_t owner) {
        std::size_t ran = 0;
        for (;;) {
            // A look before the claim, so that a member done with its own chunks does not write to the lines
            // of members still busy with theirs.
            std::uint64_t seen = next[owner].value.load(std::memory_order_relaxed);
            if ((seen & claimedMask) >= (seen >> 32)) return ran;
            std::uint64_t claim = next[owner].value.fetch_add(1, std::memory_order_acq_rel);
            std::uint64_t index = claim & claimedMask;
            if (index >= (claim >> 32)) return ran;
            runChunk(owner + static_cast<std::size_t>(index) * members);
            ++ran;
        }
    }

    // Own chunks first, then whatever the others have not claimed; the chunks run are counted once, at the end.
    void work(std::size_t member) {
        bool previous = insideSection;
        insideSection = true;
        std::size_t ran = drain(member);
        for (std::size_t other = 1; other < members; ++other) ran += drain((member + other) % members);
        if (ran > 0) remaining.fetch_sub(ran, std::memory_order_acq_rel);
        insideSection = previous;
    }

    void memberLoop(std::size_t member) {
        std::uint64_t seen = generation.load(std::memory_order_acquire);
        for (;;) {
            auto start = std::chrono::steady_clock::now();
            std::uint64_t current;
            int polls = 0;
            while ((current = generation.load(std::memory_order_acquire)) == seen && !stopping.load(std::memory_order_relaxed)) {
                QUENDEL_PAUSE();
                if (++polls % 64 != 0) continue;
                std::this_thread::yield();  // let anything else waiting for this processor run now, not mid-chunk
                if (std::chrono::steady_clock::now() - start > spinTime) {
                    std::unique_lock lock(sleepMutex);
                    sleepers.fetch_add(1, std::memory_order_acq_rel);
                    wake.wait(lock, [&] { return generation.load(std::memory_order_acquire) != seen || stopping.load(); });
                    sleepers.fetch_sub(1, std::memory_order_acq_rel);
                    start = std::chrono::steady_clock::now();
                }
            }
            if (stopping.load()) return;
            seen = current;
            work(member);
        }
    }
};

ComputeTeam::ComputeTeam(std::size_t members) : state_(new State) {
    state_->members = std::clamp<std::size_t>(members, 1, maximumMembers);
    for (std::size_t m = 1; m < state_->members; ++m) state_->threads.emplace_back([this, m] { state_->memberLoop(m); });
}

ComputeTeam::~ComputeTeam() {
    {
        std::lock_guard lock(state_->sleepMutex);
        state_->stopping = true;
    }
    state_->wake.notify_all();
    for (auto& thread : state_->threads) thread.join();
    delete state_;
}

namespace {

// The processors this process may run on (a CPU set given by taskset or a container), not all the machine has.
std::size_t usableProcessors() {
#if defined(__linux__)
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
#endif
    return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace

ComputeTeam& ComputeTeam::shared() {
    // One processor is left to the rest of the process and the system: a section waits for its slowest
    // member, and a member that shares its processor with anything else is often the slowest (on the
    // benchmark graphs, 7 members of 8 processors beat 8 members on a machine with any other load).
    // Never destroyed: members must outlive every static object that might still run a graph at exit.
    static ComputeTeam* team = [] {
        std::size_t processors = usableProcessors();
        return new ComputeTeam(processors > 2 ? processors - 1 : processors);
    }();
    return *team;
}

std::size_t ComputeTeam::size() const { return state_->members; }

void ComputeTeam::run(std::size_t chunks, const std::function<void(std::size_t)>& body) {
    State& s = *state_;
    if (chunks == 0) return;
    if (chunks == 1 || s.members == 1 || chunks > maximumChunks || insideSection || s.busy.test_and_set(std::memory_order_acquire)) {
        for (std::size_t k = 0; k < chunks; ++k) body(k);
        return;
    }
    s.body = &body;
    s.error = nullptr;
    s.remaining.store(chunks, std::memory_order_relaxed);
    for (std::size_t m = 0; m < s.members; ++m) {
        std::uint64_t share = m < chunks ? (chunks - m + s.members - 1) / s.members : 0;
        s.next[m].value.store(share << 32, std::memory_order_release);
    }
    {
        // Under the mutex, so that a member between its last check and its wait cannot miss the change.
        std::lock_guard lock(s.sleepMutex);
        s.generation.fetch_add(1, std::memory_order_acq_rel);
    }
    if (s.sleepers.load(std::memory_order_acquire) > 0) s.wake.notify_all();

    s.work(0);
    int polls = 0;
    while (s.remaining.load(std::memory_order_acquire) != 0) {
        if (++polls < 4096) QUENDEL_PAUSE();
        else std::this_thread::yield();
    }
    std::exception_ptr error = s.error;
    s.busy.clear(std::memory_order_release);
    if (error) std::rethrow_exception(error);
}

}  // namespace platform::ml::runtime
