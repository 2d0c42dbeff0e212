#pragma once

// Keeping a benchmark that times a hot path beside a peer program (and the peers it starts) to one processor.
// Running the peer and reading its figures: support/PeerProcess.hpp.

#include <benchmark/benchmark.h>

#include <sched.h>

#include <algorithm>
#include <functional>

extern "C" void openblas_set_num_threads(int threads);

namespace benchsupport {

// Both sides single-threaded: the process and the peers it starts keep to the processor it runs on.
inline void keepToOneProcessor() {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(static_cast<int>(std::max(0, sched_getcpu())), &set);
    sched_setaffinity(0, sizeof set, &set);
    openblas_set_num_threads(1);
}

// The whole program: one processor, the registered benchmarks, then the peer comparisons.
inline int runOnOneProcessor(int argc, char** argv, const std::function<void()>& comparePeers) {
    keepToOneProcessor();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    comparePeers();
    return 0;
}

}  // namespace benchsupport
