// The Mandarin front end's hot paths on the inputs bench/KokoroMandarin/compare.py prepares in one folder:
//
//   BUILD/bench/KokoroMandarin/KokoroMandarinBench --inputs=FOLDER [benchmark flags]
//
// JiebaSegmentation: corpus.txt (about 1 MB of Han text, one run per line) cut into words with the jieba
// tables that scripts/convert_jieba_hmm.py converted (jieba_hmm_*.bin).
// G2pwCall: one polyphonic character disambiguated by MandarinG2pwModel over g2pw.onnx (export_g2pw.py, BERT
// size, 512 tokens) run as a compiled bundle; the logits of the exported inputs are checked against
// PyTorch's (counter max_abs_diff).
#include "../Support/BenchInputs.hpp"
#include "Dorive/TTS/KokoroAne/G2P/Mandarin/MandarinG2pwModel.hpp"
#include "Dorive/TTS/KokoroAne/G2P/Mandarin/MandarinJiebaHmm.hpp"
#include "Dorive/TTS/KokoroAne/G2P/Mandarin/MandarinText.hpp"
#include "Platform/Files/Files.hpp"
#include "Platform/ML/MLModel.hpp"
#include "Platform/ML/Runtime/ComputeTeam.hpp"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace ml = platform::ml;
using namespace dorive;

// The folder given with --inputs=FOLDER.
const fs::path& inputs = benchinputs::folder;

// Reinterprets the file's bytes as T in host byte order; a trailing partial value is dropped, so
// 10 bytes read as int32 give 2 values.
template <typename T> std::vector<T> readValues(const fs::path& file) {
    const auto bytes = platform::files::readBytes(file);
    std::vector<T> values(bytes.size() / sizeof(T));
    std::memcpy(values.data(), bytes.data(), values.size() * sizeof(T));
    return values;
}

// The corpus's lines and its size in bytes.
std::vector<std::string> corpusLines(std::size_t& bytes) {
    const std::string corpus = platform::files::readText(inputs / "corpus.txt");
    // bytes receives the size of the whole corpus, newlines included.
    bytes = corpus.size();
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < corpus.size()) {
        // Splits at every newline and keeps empty lines: "ab\n\ncd\n" gives "ab", "" and "cd"; the
        // final newline adds no empty line because start then reaches the size.
        auto end = corpus.find('\n', start);
        if (end == std::string::npos) end = corpus.size();
        lines.push_back(corpus.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

void JiebaSegmentation(benchmark::State& state) {
    std::vector<std::vector<std::string>> lines;
    // An optional so it can be built inside the try and still be used after it.
    std::optional<MandarinJiebaHmm> hmm;
    std::size_t bytes = 0;
    try {
        hmm.emplace(MandarinJiebaHmmTables::load(inputs));
        // Characters are split here, outside the timing, so only wordLengths is measured.
        for (const auto& line : corpusLines(bytes)) lines.push_back(MandarinText::characters(line));
    } catch (const std::exception& error) {
        state.SkipWithError((std::string(error.what()) + " (run bench/KokoroMandarin/compare.py first)").c_str());
        return;
    }
    std::size_t words = 0;
    for (auto _ : state) {
        // Reset each iteration so the counter reports one pass over the corpus.
        words = 0;
        for (const auto& line : lines) words += hmm->wordLengths(line).size();
        benchmark::DoNotOptimize(words);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
    state.counters["words"] = static_cast<double>(words);
    state.counters["corpus_bytes"] = static_cast<double>(bytes);
}

// The whole text as the segmenter meets it, characters split as well.
void JiebaSegmentationFromText(benchmark::State& state) {
    std::vector<std::string> lines;
    std::optional<MandarinJiebaHmm> hmm;
    std::size_t bytes = 0;
    try {
        hmm.emplace(MandarinJiebaHmmTables::load(inputs));
        // Unlike JiebaSegmentation, the lines stay as text and segment splits characters inside
        // the timed loop, so the two benchmarks differ by the cost of that split.
        lines = corpusLines(bytes);
    } catch (const std::exception& error) {
        state.SkipWithError((std::string(error.what()) + " (run bench/KokoroMandarin/compare.py first)").c_str());
        return;
    }
    for (auto _ : state) {
        std::size_t words = 0;
        for (const auto& line : lines) words += hmm->segment(line).size();
        benchmark::DoNotOptimize(words);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
}

void G2pwCall(benchmark::State& state) {
    std::shared_ptr<MandarinG2pwModel> g2pw;
    std::shared_ptr<ml::MLModel> model;
    std::vector<std::string> chars;
    double maxDifference = 0;
    try {
        const fs::path bundle = fs::temp_directory_path() / ("g2pw-bench-" + std::to_string(::getpid())) / "g2pw.mlmodelc";
        fs::create_directories(bundle);
        // A symlink to the ONNX file rather than a copy; remove_all below deletes the link and the
        // folder, not the file the link points to.
        fs::create_symlink(fs::absolute(inputs / "g2pw.onnx"), bundle / "model.onnx");
        platform::files::writeAtomically(bundle / "coremldata.bin", std::string_view());
        model = ml::MLModel::load(bundle);
        fs::remove_all(bundle.parent_path());
        g2pw = std::make_shared<MandarinG2pwModel>(model, MandarinBertTokenizer::load(inputs / "vocab.txt"),
                                                   MandarinPolyphoneCatalog::load(inputs / "POLYPHONIC_CHARS.txt"));
        chars = MandarinText::characters(platform::files::readText(inputs / "sentence.txt"));

        // The exported inputs through the runtime, against PyTorch's logits.
        std::map<std::string, std::shared_ptr<ml::MLMultiArray>> features;
        // Each input is read as int32; target_position gets shape {1}, the others {1, n} for their
        // n values, e.g. {1, 512} for 512 token ids.
        for (const std::string name : {"input_ids", "attention_mask", "token_type_ids", "target_position"}) {
            const auto values = readValues<std::int32_t>(inputs / (name + ".bin"));
            const std::vector<std::int64_t> shape = name == "target_position"
                                                        ? std::vector<std::int64_t>{1}
                                                        : std::vector<std::int64_t>{1, static_cast<std::int64_t>(values.size())};
            auto array = std::make_shared<ml::MLMultiArray>(shape, ml::MLMultiArrayDataType::int32);
            std::copy(values.begin(), values.end(), array->data<std::int32_t>());
            features[name] = array;
        }
        // One prediction on the exported inputs, before any timing, checks the runtime's logits
        // against PyTorch's.
        const auto logits = model->prediction(ml::MLDictionaryFeatureProvider(features))->featureValue("logits")->multiArrayValue();
        const auto expected = readValues<float>(inputs / "g2pw_expected.bin");
        // Compared over expected's length, so the logits must hold at least that many values.
        for (std::size_t i = 0; i < expected.size(); ++i) {
            maxDifference = std::max(maxDifference, static_cast<double>(std::fabs((*logits)[static_cast<std::int64_t>(i)].floatValue() - expected[i])));
        }
    } catch (const std::exception& error) {
        state.SkipWithError((std::string(error.what()) + " (run bench/KokoroMandarin/compare.py first)").c_str());
        return;
    }
    std::size_t picked = 0;
    for (auto _ : state) {
        picked = g2pw->disambiguate(chars, {4}).size();  // 行, one model call
        benchmark::DoNotOptimize(picked);
    }
    // The size of the last call's result.
    state.counters["picked"] = static_cast<double>(picked);
    state.counters["max_abs_diff"] = maxDifference;
    // The size of the shared compute team, reported so runs with different thread counts can be
    // told apart.
    state.counters["threads"] = static_cast<double>(ml::runtime::ComputeTeam::shared().size());
}

}  // namespace

BENCHMARK(JiebaSegmentation)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(JiebaSegmentationFromText)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(G2pwCall)->Unit(benchmark::kMillisecond)->MinTime(3);

int main(int argc, char** argv) { return benchinputs::runBenchmarks(argc, argv); }
