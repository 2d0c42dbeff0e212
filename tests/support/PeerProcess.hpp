#pragma once

// Helpers for benchmarks that time a peer program beside our code: the peer is a child process that prints one
// JSON line with its figures.

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

inline double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// What a shell command prints on its standard output (empty when it cannot be started).
inline std::string runCommand(const std::string& command) {
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    std::string output;
    std::array<char, 512> buffer{};
    while (pipe && std::fgets(buffer.data(), buffer.size(), pipe.get())) output += buffer.data();
    return output;
}

// The JSON object that ends the output, if any.
inline std::optional<nlohmann::json> lastJsonLine(const std::string& output) {
    const auto at = output.rfind('{');
    if (at == std::string::npos) return std::nullopt;
    try {
        return nlohmann::json::parse(output.substr(at));
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

// The median wall time of `rounds` calls of body, in milliseconds.
template <class F>
double medianMilliseconds(int rounds, F&& body) {
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) {
        const auto start = std::chrono::steady_clock::now();
        body();
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    return median(times);
}

}  // namespace testsupport
