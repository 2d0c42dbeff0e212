// The boosting step outside the model calls: every term spotted over the utterance's CTC matrix, then the
// transcript rescored against it (term-centric pass, CTC comparisons and the spotter rescue). The matrix is
// scripted from the spoken words (one letter per frame, 0.08 s a frame), the way the CTC head would give it.
// Counter "audioFraction" = seconds of work per second of audio.

#include "Dorive/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyRescorer.hpp"
#include "Dorive/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/ContextBiasingConstants.hpp"
#include "Platform/Files/Files.hpp"
#include "support/TinyCtcModels.hpp"

#include <benchmark/benchmark.h>

#include <random>

namespace {

namespace fs = std::filesystem;
using namespace dorive;

// The blank is the last of the 29 rows that oneHotCodeRows builds (blank + 1), and each frame
// lasts 0.08 s.
constexpr int blank = 28;
constexpr double frameDuration = 0.08;

std::string randomWord(std::mt19937& random, int minLength, int maxLength) {
    std::string word;
    // The modulo gives a length between minLength and maxLength inclusive; for 6 and 11 that is
    // random() % 6 + 6.
    const int length = minLength + static_cast<int>(random() % static_cast<unsigned>(maxLength - minLength + 1));
    for (int i = 0; i < length; ++i) word += static_cast<char>('a' + random() % 26);
    return word;
}

struct Scenario {
    // A fresh folder for the tokenizer, removed by the destructor together with everything inside
    // it.
    fs::path folder = platform::files::makeUniqueDirectory("vocabulary-boosting-bench-");
    std::optional<VocabularyRescorer> rescorer;
    std::string text;
    std::vector<VocabularyRescorer::WordTiming> words;
    CtcKeywordSpotter::LogProbs logProbs;
    double seconds = 0;

    Scenario(double audioSeconds, int termCount) {
        std::mt19937 random(7);
        testsupport::writeBpeTokenizer(folder, testsupport::letterVocabulary(), {});
        CustomVocabularyContext vocabulary;
        for (int t = 0; t < termCount; ++t) {
            const std::string term = randomWord(random, 6, 11);
            std::vector<std::int64_t> ids;
            for (const int code : testsupport::spell(term, 0)) ids.push_back(code);
            vocabulary.terms.emplace_back(term, 10.0f, std::nullopt, std::nullopt, ids);
        }
        // Mostly ordinary words; every twentieth a term misrecognised by one letter.
        const auto rows = testsupport::oneHotCodeRows(blank + 1, blank);
        std::vector<std::vector<float>> logits;
        const auto frames = static_cast<std::size_t>(audioSeconds / frameDuration);
        // Words are added until the requested frame count is reached, so the last word may run
        // past it; 60 s asks for 750 frames.
        for (int w = 0; logits.size() < frames; ++w) {
            std::string spoken = w % 20 == 19 ? vocabulary.terms[random() % vocabulary.terms.size()].text : randomWord(random, 2, 7);
            std::string recognised = spoken;
            // The middle letter is swapped for 'a', or for 'e' when it already is 'a': "planet"
            // becomes "plaaet". The transcript then holds the wrong word while the matrix spells
            // the right one.
            if (w % 20 == 19) recognised[recognised.size() / 2] = recognised[recognised.size() / 2] == 'a' ? 'e' : 'a';
            const double start = static_cast<double>(logits.size()) * frameDuration;
            // The matrix is built from the spoken word, so it shows what was really said.
            for (const int code : testsupport::spell(spoken, 1)) logits.push_back(rows[static_cast<std::size_t>(code)]);
            words.push_back({recognised, start, static_cast<double>(logits.size()) * frameDuration, std::nullopt});
            text += (text.empty() ? "" : " ") + recognised;
        }
        logProbs = CtcKeywordSpotter::applyLogSoftmax(logits, blank, 1.0f, 0.0f);
        // The length is taken from the frames actually built, which can be slightly more than
        // audioSeconds.
        seconds = static_cast<double>(logProbs.size()) * frameDuration;
        rescorer.emplace(VocabularyRescorer::create(CtcKeywordSpotter(CtcModels{}, blank), vocabulary,
                                                    VocabularyRescorer::Config{}, folder));
    }
    ~Scenario() {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
};

void boost(benchmark::State& state) {
    const Scenario scenario(static_cast<double>(state.range(0)), static_cast<int>(state.range(1)));
    const auto& r = *scenario.rescorer;
    // The size settings are chosen from the term count, the second benchmark argument.
    const auto size = ContextBiasingConstants::rescorerConfig(state.range(1));
    std::size_t replaced = 0;
    for (auto _ : state) {
        const auto spotted = r.spotter.spotKeywordsFromLogProbs(scenario.logProbs, frameDuration, r.vocabulary, std::nullopt);
        benchmark::DoNotOptimize(spotted.detections.data());
        const auto output = r.rescoreWithConstrainedCTCTermCentric(scenario.text, scenario.words, scenario.logProbs,
                                                                   frameDuration, size.cbw, 0.5, size.minSimilarity, nullptr);
        replaced = output.replacements.size();
    }
    state.counters["audioFraction"] =
        benchmark::Counter(scenario.seconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    // The number of replacements made in the last iteration, as a check that the rescue actually
    // fires.
    state.counters["replacements"] = static_cast<double>(replaced);
}

// Covers 60 s and 600 s of audio, each with 10 and with 100 terms.
BENCHMARK(boost)->ArgNames({"seconds", "terms"})->Args({60, 10})->Args({60, 100})->Args({600, 10})->Args({600, 100})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
