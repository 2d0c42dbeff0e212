// textnorm_normalize_sentence on a fixed 2,000-word dictation-like corpus (numbers, dates, money, times, prose),
// in microseconds per word, with no user rules and with 500; one short sentence through both spoken-to-written
// calls; the corpus repeated to 25, 50 and 100 KB in one call; then the corpus through npm's words-to-numbers
// 1.5.1 run by node, which reads cardinals only, and the two ratios.
//
//   build/bench/TextNormalisation/TextNormalisationBench [--benchmark_filter=...]
//
// The peer is looked for in $QUENDEL_BENCH_PEERS/TextNormalisation/node_modules (default
// ~/.cache/quendel-bench), where scripts/install-deps puts it with `npm ci --ignore-scripts`; without node or the
// peer the comparison is skipped with a message.
#include "textnorm.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

const std::vector<std::string>& corpus() {
    static const std::vector<std::string> sentences = [] {
        const std::vector<std::string> pool = {
            "I have twenty one apples and three oranges in the kitchen.",
            "The meeting is at half past two on the fifth of may twenty twenty four.",
            "Please send two hundred and fifty dollars to the account before friday.",
            "We drove sixty miles per hour for about three hours.",
            "The invoice came to one thousand four hundred and twelve dollars and fifty cents.",
            "Call me back at five five five one two three four when you are free.",
            "She was born in nineteen eighty four and moved here in two thousand and nine.",
            "Let us meet at quarter to seven in the evening near the station.",
            "The package weighs five kilograms and costs twelve dollars.",
            "It was the first time the team scored more than ninety points this season.",
            "Add two point five cups of flour and one hundred grams of sugar.",
            "Our revenue grew by fifteen percent in the third quarter of twenty twenty three.",
            "The train leaves at nine oh five a m and arrives before noon.",
            "I think the draft needs another pass before we share it with everyone.",
            "There are forty two items on the list and seven of them are done.",
            "The temperature dropped to minus ten degrees celsius overnight.",
            "He finished twenty third out of one hundred and twelve runners.",
            "Remind me to water the plants and to call my sister tomorrow.",
            "The budget is one point five million dollars for the whole year.",
            "We sold three thousand copies in the nineties and many more since.",
        };
        std::vector<std::string> out;
        std::size_t words = 0;
        for (std::size_t i = 0; words < 2000; ++i) {
            std::string sentence = pool[i % pool.size()];
            std::istringstream in(sentence);
            std::vector<std::string> tokens;
            for (std::string w; in >> w;) tokens.push_back(w);
            if (words + tokens.size() > 2000) tokens.resize(2000 - words);
            std::string cut;
            for (const auto& t : tokens) cut += (cut.empty() ? "" : " ") + t;
            words += tokens.size();
            out.push_back(cut);
        }
        return out;
    }();
    return sentences;
}

constexpr double kWords = 2000.0;

void normalizeCorpus() {
    for (const auto& s : corpus()) {
        char* written = textnorm_normalize_sentence(s.c_str());
        benchmark::DoNotOptimize(written);
        textnorm_free_string(written);
    }
}

void addRules(int count) {
    textnorm_clear_rules();
    for (int i = 0; i < count; ++i) {
        std::string spoken = "custom phrase number " + std::to_string(i);
        std::string written = "Phrase" + std::to_string(i);
        textnorm_add_rule(spoken.c_str(), written.c_str());
    }
}

void BM_NormalizeSentence(benchmark::State& state) {
    addRules(static_cast<int>(state.range(0)));
    for (auto _ : state) normalizeCorpus();
    // Seconds per word (printed with an SI prefix: "u" is microseconds).
    state.counters["per_word"] =
        benchmark::Counter(kWords, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    textnorm_clear_rules();
}
BENCHMARK(BM_NormalizeSentence)->Arg(0)->Arg(500)->Unit(benchmark::kMillisecond);

// One short dictation sentence through the two spoken-to-written calls: the cost a caller pays per utterance.
void BM_ShortSentence(benchmark::State& state) {
    const char* sentence = "Call me at five five five one two three four at twenty past four.";
    const bool whole = state.range(0) == 0;
    for (auto _ : state) {
        char* written = whole ? textnorm_normalize(sentence) : textnorm_normalize_sentence(sentence);
        benchmark::DoNotOptimize(written);
        textnorm_free_string(written);
    }
    state.SetLabel(whole ? "textnorm_normalize" : "textnorm_normalize_sentence");
}
BENCHMARK(BM_ShortSentence)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The corpus repeated into one text of `bytes` bytes; the sentence call must stay linear in its length.
std::string largeInput(std::size_t bytes) {
    std::string text;
    for (std::size_t i = 0; text.size() < bytes; ++i) {
        if (!text.empty()) text += ' ';
        text += corpus()[i % corpus().size()];
    }
    text.resize(bytes);
    return text;
}

// Arguments: kilobytes, and 1 for the sentence call or 0 for the whole-expression call.
void BM_LargeInput(benchmark::State& state) {
    const std::string text = largeInput(static_cast<std::size_t>(state.range(0)) * 1024);
    const bool whole = state.range(1) == 0;
    for (auto _ : state) {
        char* written = whole ? textnorm_normalize(text.c_str()) : textnorm_normalize_sentence(text.c_str());
        benchmark::DoNotOptimize(written);
        textnorm_free_string(written);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_LargeInput)
    ->Args({25, 1})
    ->Args({50, 1})
    ->Args({100, 1})
    ->Args({100, 0})
    ->Unit(benchmark::kMillisecond);

// Median microseconds per word over `rounds` passes.
double ourMicrosecondsPerWord(int rules, int rounds) {
    addRules(rules);
    normalizeCorpus();
    std::vector<double> times;
    for (int r = 0; r < rounds; ++r) {
        auto start = std::chrono::steady_clock::now();
        normalizeCorpus();
        times.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() / kWords);
    }
    textnorm_clear_rules();
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

std::filesystem::path peerModules() {
    const char* root = std::getenv("QUENDEL_BENCH_PEERS");
    std::filesystem::path base = root ? root : std::filesystem::path(std::getenv("HOME") ? std::getenv("HOME") : "") / ".cache/quendel-bench";
    return base / "TextNormalisation" / "node_modules";
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The peer's median microseconds per word over `rounds` passes, or a negative value when it could not run.
double peerMicrosecondsPerWord(const std::filesystem::path& modules, const std::filesystem::path& corpusFile, int rounds) {
    std::string command = "NODE_PATH='" + modules.string() + "' node '" PEER_SCRIPT "' '" + corpusFile.string() + "' " +
                          std::to_string(rounds);
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    std::string output;
    std::array<char, 256> buffer{};
    while (pipe && std::fgets(buffer.data(), buffer.size(), pipe.get())) output += buffer.data();
    auto at = output.find("\"microsecondsPerWord\":");
    if (at == std::string::npos) {
        std::printf("peer failed: %s\n", output.c_str());
        return -1;
    }
    return std::strtod(output.c_str() + at + 22, nullptr);
}

// Each figure is taken in pairs run back to back, and the ratio is the median of the pairs' ratios, so that a
// shared machine whose speed drifts still compares like with like.
void compare(int pairs, int rounds) {
    std::vector<double> none, rules, ruleRatios;
    for (int p = 0; p < pairs; ++p) {
        none.push_back(ourMicrosecondsPerWord(0, rounds));
        rules.push_back(ourMicrosecondsPerWord(500, rounds));
        ruleRatios.push_back(rules.back() / none.back());
    }
    std::printf("\nours, no rules:   %.3f us/word\nours, 500 rules:  %.3f us/word  (ratio to no rules %.2f)\n",
                median(none), median(rules), median(ruleRatios));

    std::filesystem::path modules = peerModules();
    if (std::system("command -v node >/dev/null 2>&1") != 0 || !std::filesystem::exists(modules / "words-to-numbers")) {
        std::printf("peer skipped: node or words-to-numbers not found (%s); run scripts/install-deps\n",
                    modules.c_str());
        return;
    }
    std::filesystem::path file = std::filesystem::temp_directory_path() / "textnorm-bench-corpus.txt";
    {
        std::ofstream out(file);
        for (const auto& s : corpus()) out << s << '\n';
    }
    std::vector<double> ours, peer, ratios;
    for (int p = 0; p < pairs; ++p) {
        ours.push_back(ourMicrosecondsPerWord(0, rounds));
        double theirs = peerMicrosecondsPerWord(modules, file, rounds);
        if (theirs <= 0) break;
        peer.push_back(theirs);
        ratios.push_back(ours.back() / theirs);
    }
    std::filesystem::remove(file);
    if (ratios.empty()) return;
    std::printf("words-to-numbers 1.5.1 (node, cardinals only): %.3f us/word\nratio ours/peer: %.2f (ours %.3f in "
                "the same pairs)\n",
                median(peer), median(ratios), median(ours));
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    compare(7, 5);
    return 0;
}
