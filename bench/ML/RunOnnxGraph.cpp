// Times one ONNX graph in our runtime, the counterpart of bench/OnnxRuntime/peer/run_onnx.js (same
// arguments, same inputs file, same one-line JSON result), so that compare_with_onnxruntime.py can run the
// two side by side:
//
//   RunOnnxGraph --model graph.onnx --inputs inputs.json [--threads N] [--iterations N] [--warmup N] [--outputs folder]
//   RunOnnxGraph --sgemm SIZE [--threads N] [--iterations N]
//
// The runtime's thread count follows the processors the process may use (run it under `taskset -c 0` for
// one thread); --threads only checks that it is what the caller expects. --sgemm times OpenBLAS's
// single-precision product of two SIZE x SIZE matrices on N threads (the machine's GEMM rate) and reports
// the runtime's own thread count as "team".

#include "Platform/ML/Runtime/ComputeTeam.hpp"
#include "Platform/ML/Runtime/Graph.hpp"

#include <cblas.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace platform::ml::runtime;
using Clock = std::chrono::steady_clock;

// Each argument after the program name must be a "--name" followed by its value; the dashes are
// stripped, so "--threads 4" stores threads → "4". A repeated name keeps its last value, and a
// flag with no value after it throws.
std::map<std::string, std::string> parseArguments(int argc, char** argv) {
    std::map<std::string, std::string> arguments;
    for (int i = 1; i < argc; ++i) {
        std::string key = argv[i];
        if (key.rfind("--", 0) != 0 || i + 1 >= argc) throw std::runtime_error("expected --name value pairs, got '" + key + "'");
        arguments[key.substr(2)] = argv[++i];
    }
    return arguments;
}

// Callers treat an empty result as "not given", so an empty value on the command line counts as
// absent.
std::string argument(const std::map<std::string, std::string>& arguments, const std::string& name, const std::string& fallback) {
    auto it = arguments.find(name);
    return it == arguments.end() ? fallback : it->second;
}

// Scans /proc/self/status for the line that starts with the key and a colon. std::stoll skips the
// padding and stops at the " kB" suffix, and the kB figure is scaled to bytes: "VmRSS:   1000 kB"
// gives 1024000. Returns -1 when the key is not found or the file cannot be read.
std::int64_t statusBytes(const std::string& key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(key + ":", 0) == 0) return std::stoll(line.substr(key.size() + 1)) * 1024;
    return -1;
}

// Keeps the fractional part, so runs shorter than a millisecond are not truncated to zero.
double milliseconds(Clock::duration duration) { return std::chrono::duration<double, std::milli>(duration).count(); }

// The only spellings accepted in the inputs file's "type" field; readInputs rejects any other.
const std::map<std::string, ElementType> elementTypes = {
    {"float32", ElementType::Float32}, {"float16", ElementType::Float16}, {"int32", ElementType::Int32},
    {"int64", ElementType::Int64},     {"uint8", ElementType::UInt8},     {"int8", ElementType::Int8},
    {"bool", ElementType::Bool}};

// The inputs file maps each input name to an object with "type", "shape" and "file", where "file"
// is relative to the inputs file's own folder. The data file is opened at its end so tellg gives
// its size, which must equal the tensor's byte count exactly. The bytes are copied raw with no
// conversion, so they must already be in the tensor's element type and layout.
std::unordered_map<std::string, Tensor> readInputs(const fs::path& file) {
    std::ifstream in(file);
    if (!in) throw std::runtime_error("cannot read " + file.string());
    nlohmann::json description = nlohmann::json::parse(in);
    std::unordered_map<std::string, Tensor> inputs;
    for (auto& [name, input] : description.items()) {
        auto type = elementTypes.find(input.at("type").get<std::string>());
        if (type == elementTypes.end()) throw std::runtime_error("unsupported input type " + input.at("type").get<std::string>());
        Tensor tensor(type->second, input.at("shape").get<std::vector<std::int64_t>>());
        fs::path data = file.parent_path() / input.at("file").get<std::string>();
        std::ifstream bytes(data, std::ios::binary | std::ios::ate);
        if (!bytes || static_cast<std::size_t>(bytes.tellg()) != tensor.byteCount())
            throw std::runtime_error(data.string() + " does not hold the " + std::to_string(tensor.byteCount()) + " bytes of input '" + name + "'");
        // The stream was opened at the end to measure it, so it has to seek back before reading.
        bytes.seekg(0);
        bytes.read(static_cast<char*>(tensor.rawData()), static_cast<std::streamsize>(tensor.byteCount()));
        inputs.emplace(name, std::move(tensor));
    }
    return inputs;
}

// Writes each result as raw bytes to <name>.bin, plus an outputs.json manifest in the same
// type/shape/file form that readInputs reads. Existing files with the same names are overwritten.
void writeOutputs(const fs::path& folder, const std::unordered_map<std::string, Tensor>& results) {
    fs::create_directories(folder);
    nlohmann::json manifest = nlohmann::json::object();
    for (auto& [name, tensor] : results) {
        std::ofstream out(folder / (name + ".bin"), std::ios::binary);
        out.write(static_cast<const char*>(tensor.rawData()), static_cast<std::streamsize>(tensor.byteCount()));
        manifest[name] = {{"type", elementTypeName(tensor.type())}, {"shape", tensor.shape()}, {"file", name + ".bin"}};
    }
    std::ofstream(folder / "outputs.json") << manifest.dump();
}

// Takes the times by value and stores "times_ms" before sorting, so the list keeps run order. For
// an even count the median is the upper middle: sorted [1, 2, 3, 4] gives index 2, the value 3.
// With no times, median, min and max are JSON null.
nlohmann::json summary(std::vector<double> times) {
    nlohmann::json result;
    result["times_ms"] = times;
    std::sort(times.begin(), times.end());
    result["median_ms"] = times.empty() ? nlohmann::json() : nlohmann::json(times[times.size() / 2]);
    result["min_ms"] = times.empty() ? nlohmann::json() : nlohmann::json(times.front());
    result["max_ms"] = times.empty() ? nlohmann::json() : nlohmann::json(times.back());
    return result;
}

int timeGraph(const std::map<std::string, std::string>& arguments) {
    std::string model = argument(arguments, "model", "");
    std::string inputsFile = argument(arguments, "inputs", "");
    if (model.empty() || inputsFile.empty()) throw std::runtime_error("usage: --model graph.onnx --inputs inputs.json");
    // Defaults: 20 timed runs after 3 untimed warm-up runs.
    int iterations = std::stoi(argument(arguments, "iterations", "20"));
    int warmup = std::stoi(argument(arguments, "warmup", "3"));
    // The runtime's team size is fixed by the processors available to the process. A --threads
    // value that differs throws instead of timing under a thread count the caller did not expect.
    std::size_t threads = ComputeTeam::shared().size();
    std::string expected = argument(arguments, "threads", "");
    if (!expected.empty() && std::stoul(expected) != threads)
        throw std::runtime_error("the runtime uses " + std::to_string(threads) + " threads here, not " + expected +
                                 " (it follows the processors the process may use: run it under taskset)");

    // Inputs are read before the load clock starts, so reading their files is not counted in
    // load_ms.
    auto inputs = readInputs(inputsFile);
    auto loadStart = Clock::now();
    std::shared_ptr<const Graph> graph = loadOnnx(model);
    double loadMs = milliseconds(Clock::now() - loadStart);
    // Taken once the graph is loaded and before any run.
    std::int64_t rssAfterLoad = statusBytes("VmRSS");

    std::unordered_map<std::string, Tensor> results;
    // Every run overwrites results, so the written outputs come from the last run: a timed one, or
    // a warm-up run if iterations is 0.
    for (int i = 0; i < warmup; ++i) results = graph->run(inputs);
    std::vector<double> times;
    for (int i = 0; i < iterations; ++i) {
        auto start = Clock::now();
        results = graph->run(inputs);
        times.push_back(milliseconds(Clock::now() - start));
    }
    std::string outputs = argument(arguments, "outputs", "");
    // With zero warm-up and zero iterations nothing ran, results stay empty and no files are
    // written.
    if (!outputs.empty() && !results.empty()) writeOutputs(outputs, results);

    nlohmann::json result = summary(times);
    result["load_ms"] = loadMs;
    result["rss_after_load_bytes"] = rssAfterLoad;
    // VmHWM is the highest resident size so far, so unlike the figure after load it includes the
    // runs.
    result["peak_rss_bytes"] = statusBytes("VmHWM");
    result["threads"] = threads;
    std::cout << result.dump() << std::endl;
    return 0;
}

int timeSgemm(const std::map<std::string, std::string>& arguments) {
    // Defaults: 4096 x 4096 matrices, one OpenBLAS thread, five timed products after one untimed
    // product.
    int size = std::stoi(argument(arguments, "sgemm", "4096"));
    int threads = std::stoi(argument(arguments, "threads", "1"));
    int iterations = std::stoi(argument(arguments, "iterations", "5"));
    openblas_set_num_threads(threads);
    // Multiplying in size_t keeps the element count from overflowing int for large sizes.
    std::size_t count = static_cast<std::size_t>(size) * static_cast<std::size_t>(size);
    std::vector<float> a(count, 0.5f), b(count, 0.25f), c(count, 0.0f);
    auto product = [&] {
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, size, size, size, 1.0f, a.data(), size, b.data(), size, 0.0f, c.data(), size);
    };
    product();
    std::vector<double> times;
    for (int i = 0; i < iterations; ++i) {
        auto start = Clock::now();
        product();
        times.push_back(milliseconds(Clock::now() - start));
    }
    nlohmann::json result = summary(times);
    // An n x n by n x n product does n³ multiply-adds, counted as two operations each. Dividing by
    // ms × 1e6 gives GFLOP/s: for n = 4096, 2 × 6.87e10 operations in a median of 100 ms is about
    // 1374.
    double multiplyAdds = static_cast<double>(size) * size * size;
    result["gflops"] = 2.0 * multiplyAdds / (result["median_ms"].get<double>() * 1e6);
    result["threads"] = threads;
    // The runtime's own thread count, reported beside the OpenBLAS count it does not control.
    result["team"] = ComputeTeam::shared().size();
    std::cout << result.dump() << std::endl;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        auto arguments = parseArguments(argc, argv);
        // The presence of --sgemm alone selects GEMM mode; otherwise graph mode needs --model and
        // --inputs.
        return arguments.count("sgemm") ? timeSgemm(arguments) : timeGraph(arguments);
    } catch (const std::exception& error) {
        std::cerr << "RunOnnxGraph: " << error.what() << std::endl;
        return 1;
    }
}
