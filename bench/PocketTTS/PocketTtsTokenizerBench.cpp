// Encodes every line of inputs/corpus.txt with inputs/tokenizer.model, as the synthesis front end does
// for each text chunk and each budget candidate.

#include "Dorive/TTS/PocketTTS/Tokenizer/SentencePieceTokenizer.hpp"
#include "../Support/BenchInputs.hpp"

#include <sstream>

namespace {

// Splits corpus.txt on newlines; getline drops each newline, and a final newline adds no empty
// line.
std::vector<std::string> corpusLines() {
    std::istringstream in(platform::files::readText(benchinputs::folder / "corpus.txt"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

void BM_EncodeCorpus(benchmark::State& state) {
    const dorive::SentencePieceTokenizer tokenizer(platform::files::readBytes(benchinputs::folder / "tokenizer.model"));
    const auto lines = corpusLines();
    std::int64_t bytes = 0;
    // The + 1 adds back the newline getline removed, so bytes matches the file size when every
    // line ends in one.
    for (const auto& line : lines) bytes += static_cast<std::int64_t>(line.size()) + 1;
    std::size_t ids = 0;
    for (auto _ : state) {
        for (const auto& line : lines) ids += tokenizer.encode(line).size();
        benchmark::DoNotOptimize(ids);
    }
    state.SetBytesProcessed(bytes * state.iterations());
    // ids grows over all iterations, so dividing by iterations gives the ids produced per pass.
    state.counters["ids_per_pass"] = static_cast<double>(ids) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_EncodeCorpus)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return benchinputs::runBenchmarks(argc, argv); }
