// The Kokoro engine's hot paths on the inputs bench/Kokoro/compare.py prepares in one folder:
//
//   BUILD/bench/Kokoro/KokoroBench --inputs=FOLDER [benchmark flags]
//
// EnglishFrontEnd: corpus.txt (50 kB of prose) through the English text normaliser and the Kokoro English
// phonemizer over us_lexicon_cache.json, which holds every word (counter fallback_words must stay 0).
// VocoderStage: vocoder.onnx (export_vocoder.py) run as a compiled bundle on vocoder_input.bin, 5 s of audio;
// its output is checked against vocoder_expected.bin (counter max_abs_diff), and rtf is the time per 5 s.
#include "Dorive/TTS/KokoroAne/G2P/English/KokoroAneEnglishPhonemizer.hpp"
#include "Dorive/TTS/Shared/EnglishTextNormalizer.hpp"
#include "Dorive/TTS/Shared/LexiconAssetCache.hpp"
#include "../Support/BenchInputs.hpp"
#include "Platform/Files/Files.hpp"
#include "Platform/ML/MLModel.hpp"
#include "Platform/ML/Runtime/ComputeTeam.hpp"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace dorive;

// A reference to benchinputs::folder, so each read below sees its value at the time of the call,
// not at static initialisation.
const fs::path& inputs = benchinputs::folder;

// Paragraphs of the corpus: what a caller would hand the engine one at a time.
std::vector<std::string> paragraphs() {
    const std::string text = platform::files::readText(inputs / "corpus.txt");
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (start < text.size()) {
        // Splits at each blank line: for "a\n\n\n\nb" the pieces are "a", an empty one (dropped
        // below) and "b".
        auto end = text.find("\n\n", start);
        if (end == std::string::npos) end = text.size();
        const std::string piece = text.substr(start, end - start);
        if (piece.find_first_not_of(" \n\t") != std::string::npos) pieces.push_back(piece);
        // Skips the two newlines; when end is text.size() this passes the end and the loop stops.
        start = end + 2;
    }
    return pieces;
}

void EnglishFrontEnd(benchmark::State& state) {
    std::vector<std::string> texts;
    LexiconAssetCache cache;
    // All reading and lexicon loading happens before the timed loop; a missing or malformed input
    // skips the benchmark with a hint to prepare the inputs.
    try {
        texts = paragraphs();
        std::set<std::string> tokens;
        const auto lexicon = nlohmann::json::parse(platform::files::readText(inputs / "us_lexicon_cache.json"));
        // Every phoneme token of every word under "lower" is collected, and the cache is then
        // loaded for that token set.
        for (const auto& [word, phonemes] : lexicon["lower"].items()) {
            for (const auto& token : phonemes) tokens.insert(token.get<std::string>());
        }
        cache.ensureLoaded(inputs, tokens);
    } catch (const std::exception& error) {
        state.SkipWithError((std::string(error.what()) + " (run bench/Kokoro/compare.py first)").c_str());
        return;
    }
    const auto maps = cache.lexicons();
    const KokoroAneEnglishPhonemizer phonemizer(maps.word, maps.caseSensitive, {}, {",", ".", ";", ":", "!", "?"});
    // Bumped by the fallback and never reset, so it counts across all iterations.
    std::atomic<int> fallbackWords = 0;
    const KokoroAneEnglishPhonemizer::Fallback fallback = [&](const std::string&) {
        ++fallbackWords;
        // An empty optional is returned, so a word with no lexicon entry is only counted here and
        // gets no phonemes from the fallback.
        return std::optional<std::vector<std::string>>{};
    };
    // Input bytes of one pass over the corpus, the basis of the throughput.
    std::size_t bytes = 0;
    for (const auto& text : texts) bytes += text.size();
    std::size_t phonemeBytes = 0;
    for (auto _ : state) {
        // Reset each iteration so the reported counter is the output size of a single pass.
        phonemeBytes = 0;
        for (const auto& text : texts) {
            // Normalisation runs inside the timed loop, so the time covers both the normaliser and
            // the phonemizer.
            phonemeBytes += phonemizer.phonemize(EnglishTextNormalizer::normalizeForFrontend(text), fallback).size();
        }
        benchmark::DoNotOptimize(phonemeBytes);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
    state.counters["text_bytes"] = static_cast<double>(bytes);
    state.counters["phoneme_bytes"] = static_cast<double>(phonemeBytes);
    // Divided by the iteration count to give fallbacks per pass: 12 calls over 4 iterations report
    // 3.
    state.counters["fallback_words"] = fallbackWords.load() / static_cast<double>(state.iterations());
}

void VocoderStage(benchmark::State& state) {
    std::shared_ptr<platform::ml::MLModel> model;
    std::vector<float> input;
    std::vector<float> expected;
    try {
        // A per-process folder laid out as a compiled bundle: the ONNX file is copied in as
        // model.onnx next to an empty coremldata.bin, and the model is loaded from there.
        const fs::path bundle = fs::temp_directory_path() / ("kokoro-bench-" + std::to_string(::getpid())) / "vocoder.mlmodelc";
        fs::create_directories(bundle);
        fs::copy_file(inputs / "vocoder.onnx", bundle / "model.onnx", fs::copy_options::overwrite_existing);
        platform::files::writeAtomically(bundle / "coremldata.bin", std::string_view());
        model = platform::ml::MLModel::load(bundle);
        input = benchinputs::floatsOf(inputs / "vocoder_input.bin");
        expected = benchinputs::floatsOf(inputs / "vocoder_expected.bin");
        // Removed once the model is loaded and both inputs are read; nothing below reads the
        // folder.
        fs::remove_all(bundle.parent_path());
    } catch (const std::exception& error) {
        state.SkipWithError((std::string(error.what()) + " (run bench/Kokoro/compare.py first)").c_str());
        return;
    }
    // The input is copied into a 1 × 256 × 400 float array, so vocoder_input.bin must hold 102,400
    // floats.
    auto features = std::make_shared<platform::ml::MLMultiArray>(std::vector<std::int64_t>{1, 256, 400},
                                                                 platform::ml::MLMultiArrayDataType::float32);
    std::copy(input.begin(), input.end(), features->data<float>());
    const platform::ml::MLDictionaryFeatureProvider provider({{"features", features}});
    double maxDifference = 0;
    for (auto _ : state) {
        const auto output = model->prediction(provider);
        // The comparison with the expected audio is kept out of the timing.
        state.PauseTiming();
        const auto audio = output->featureValue("audio")->multiArrayValue();
        // Reset each iteration, so the counter reports the last prediction only, over the first
        // expected.size() output values.
        maxDifference = 0;
        for (std::size_t i = 0; i < expected.size(); ++i) {
            maxDifference = std::max(maxDifference, static_cast<double>(std::fabs(audio->data<float>()[i] - expected[i])));
        }
        state.ResumeTiming();
    }
    state.counters["max_abs_diff"] = maxDifference;
    state.counters["threads"] = static_cast<double>(platform::ml::runtime::ComputeTeam::shared().size());
    state.counters["audio_seconds"] = 5;
}

}  // namespace

BENCHMARK(EnglishFrontEnd)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(VocoderStage)->Unit(benchmark::kMillisecond)->MinTime(3);

int main(int argc, char** argv) { return benchinputs::runBenchmarks(argc, argv); }
