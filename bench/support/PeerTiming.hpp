#pragma once

// Helpers of the benchmarks that time a hot path beside a peer program: medians, running a peer and reading the
// JSON line it prints, and keeping the process (and the peers it starts) to one processor.

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <sched.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

extern "C" void openblas_set_num_threads(int threads);

namespace benchsupport {

inline double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// What a shell command prints on standard output.
inline std::string run(const std::string& command) {
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    std::string output;
    std::array<char, 512> buffer{};
    while (pipe && std::fgets(buffer.data(), buffer.size(), pipe.get())) output += buffer.data();
    return output;
}

// The JSON object a peer prints last.
inline std::optional<nlohmann::json> lastJsonLine(const std::string& output) {
    const auto at = output.rfind('{');
    if (at == std::string::npos) return std::nullopt;
    try {
        return nlohmann::json::parse(output.substr(at));
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

// The median time of `rounds` runs of body, in milliseconds.
template <class F>
double ourMedianMilliseconds(int rounds, F&& body) {
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) {
        const auto start = std::chrono::steady_clock::now();
        body();
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    return median(times);
}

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
