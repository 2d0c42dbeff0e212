#pragma once

// What the benchmark programs that read prepared input files share: the "--inputs=FOLDER" argument beside
// Google Benchmark's own flags, and raw float32 files.

#include "Platform/Files/Files.hpp"

#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace benchinputs {

// The folder given with --inputs=FOLDER, else "inputs" beside the program.
inline std::filesystem::path folder;

// Raw little-endian float32 values.
inline std::vector<float> floatsOf(const std::filesystem::path& file) {
    const auto bytes = platform::files::readBytes(file);
    std::vector<float> values(bytes.size() / sizeof(float));
    std::memcpy(values.data(), bytes.data(), values.size() * sizeof(float));
    return values;
}

// Takes --inputs=FOLDER out of the arguments and runs the registered benchmarks with the rest.
inline int runBenchmarks(int argc, char** argv) {
    folder = std::filesystem::path(argv[0]).parent_path() / "inputs";
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument.starts_with("--inputs=")) {
            folder = argument.substr(9);
        } else {
            rest.push_back(argv[i]);
        }
    }
    int count = static_cast<int>(rest.size());
    benchmark::Initialize(&count, rest.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

}  // namespace benchinputs
