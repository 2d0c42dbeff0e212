#pragma once

#include <cstddef>
#include <functional>

namespace platform::ml::runtime {

// The runtime's intra-operator threads. Unlike the general ThreadPool (a queue any worker drains), chunk k
// of every parallel section goes first to member k, so a split repeated on every call (the rows of a
// weight matrix in a decoder step) reads the same memory from the same core each time and finds it in
// that core's cache; members spin briefly between sections, then sleep. On the per-token decoder step
// this measured several times faster than the queue, which was slower than one thread there.
//
// A member that finished its own chunks takes chunks nobody has started, so a late or descheduled member
// delays nobody. One section runs at a time: a section started while the team is busy (another thread's
// run, or a nested section inside a chunk) runs on its caller alone.
class ComputeTeam {
public:
    static ComputeTeam& shared();

    // Members, the calling thread included.
    std::size_t size() const;

    // Calls body(chunk) once for every chunk in [0, chunks); returns when all are done and rethrows the
    // first exception a chunk threw.
    void run(std::size_t chunks, const std::function<void(std::size_t)>& body);

    ComputeTeam(const ComputeTeam&) = delete;
    ComputeTeam& operator=(const ComputeTeam&) = delete;
    ~ComputeTeam();

private:
    explicit ComputeTeam(std::size_t members);
    struct State;
    State* state_;
};

}  // namespace platform::ml::runtime
