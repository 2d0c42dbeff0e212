/*
 * Tests the shared ASR value types. It checks the defaults of `ASRConfig` and `TdtConfig` and how
 * the constructor clamps its arguments. It checks the keyed JSON form of `ASRResult` and
 * `TokenTiming`, with their required and optional keys, as well as `rtfx` and `withRescoring`. It
 * also checks how `buildWordTimings` groups marked tokens into words, the `ASRError` description
 * texts, and `parseVocabularyJson` on valid, rejected and randomly damaged input.
 */
#include "../SentencePieceMark.hpp"
#include "Dorive/ASR/Parakeet/SlidingWindow/TDT/Decoder/ASRConfig.hpp"
#include "Dorive/ASR/Shared/ASRResult.hpp"
#include "Dorive/ASR/Shared/Vocabulary.hpp"
#include "Dorive/Shared/ASRError.hpp"
#include "support/Mutations.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace dorive;

namespace {

using asrtest::mark;

TEST(ASRConfigTest, DefaultsAndClamps) {
    const auto& defaults = ASRConfig::defaultConfig();
    EXPECT_EQ(defaults.sampleRate, 16000);
    EXPECT_EQ(defaults.tdtConfig, TdtConfig::defaultConfig());
    EXPECT_EQ(defaults.encoderHiddenSize, 1024);
    EXPECT_EQ(defaults.parallelChunkConcurrency, 4);
    EXPECT_TRUE(defaults.streamingEnabled);
    EXPECT_EQ(defaults.streamingThreshold, 480000);
    EXPECT_FALSE(defaults.melChunkContextOverride.has_value());
    // With no override set, `melChunkContext()` defaults to true.
    EXPECT_TRUE(defaults.melChunkContext());
    EXPECT_FALSE(defaults.dualDecodeArbitration);
    EXPECT_TRUE(defaults.seamGapRepair);
    EXPECT_DOUBLE_EQ(defaults.seamGapRepairMinGapSeconds, 1.5);

    const TdtConfig& tdt = TdtConfig::defaultConfig();
    EXPECT_TRUE(tdt.includeTokenDuration);
    EXPECT_EQ(tdt.maxSymbolsPerStep, 10);
    EXPECT_EQ(tdt.durationBins, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(tdt.blankId, 8192);
    EXPECT_EQ(tdt.boundarySearchFrames, 20);
    EXPECT_EQ(tdt.maxTokensPerChunk, 150);
    EXPECT_EQ(tdt.consecutiveBlankLimit, 5);

    // A worker count of zero or below is raised to 1, and a minimum seam gap of 0.2 s is raised to
    // 0.5 s. These arguments also leave `melChunkContext()` false.
    for (const int workers : {0, -3}) {
        const ASRConfig clamped(16000, TdtConfig::defaultConfig(), 1024, workers, true, 480000, false, false, true, 0.2);
        EXPECT_EQ(clamped.parallelChunkConcurrency, 1);
        EXPECT_DOUBLE_EQ(clamped.seamGapRepairMinGapSeconds, 0.5);
        EXPECT_FALSE(clamped.melChunkContext());
    }
}

TEST(ASRResultTest, KeyedFormKeepsOptionalsOutAndRoundTrips) {
    // The fields in order are text, confidence, duration and processing time, followed by the four
    // optional fields.
    ASRResult bare{"hi", 0.5f, 1.25, 0.5, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
    const nlohmann::ordered_json json = bare;
    std::vector<std::string> keys;
    for (const auto& item : json.items()) keys.push_back(item.key());
    // Optionals that hold no value are left out of the JSON, and `ordered_json` keeps the
    // remaining keys in declaration order.
    EXPECT_EQ(keys, (std::vector<std::string>{"text", "confidence", "duration", "processingTime"}));
    EXPECT_EQ(json.get<ASRResult>(), bare);
    // `rtfx` is duration over processing time, 1.25 / 0.5 = 2.5. A processing time of zero gives
    // infinity.
    EXPECT_FLOAT_EQ(bare.rtfx(), 2.5f);
    EXPECT_TRUE(std::isinf(ASRResult{"", 0, 1, 0, {}, {}, {}, {}}.rtfx()));

    ASRResult full = bare;
    full.tokenTimings = std::vector<TokenTiming>{{" hi", 7, 0.0, 0.08, 0.5f}};
    full.performanceMetrics = ASRPerformanceMetrics{};
    full.ctcDetectedTerms = std::vector<std::string>{"a"};
    full.ctcAppliedTerms = std::vector<std::string>{};
    const nlohmann::ordered_json fullJson = full;
    EXPECT_EQ(fullJson.get<ASRResult>(), full);
    EXPECT_EQ(fullJson["tokenTimings"][0].dump(),
              R"({"token":" hi","tokenId":7,"startTime":0.0,"endTime":0.08,"confidence":0.5})");

    // `duration` and a timing's `confidence` are required keys, so reading JSON without them
    // throws.
    nlohmann::ordered_json missing = json;
    missing.erase("duration");
    EXPECT_THROW(missing.get<ASRResult>(), nlohmann::json::exception);
    nlohmann::ordered_json timing = fullJson["tokenTimings"][0];
    timing.erase("confidence");
    EXPECT_THROW(timing.get<TokenTiming>(), nlohmann::json::exception);
}

TEST(ASRResultTest, RescoringReplacesTextAndTermsOnly) {
    ASRResult result{"old", 0.7f, 2, 1, std::vector<TokenTiming>{{"x", 1, 0, 1, 1}}, std::nullopt,
                     std::vector<std::string>{"d"}, std::vector<std::string>{"a"}};
    // Passing `nullopt` for both term lists clears them, while the token timings and the
    // confidence are copied over unchanged.
    const auto rescored = result.withRescoring("new", std::nullopt, std::nullopt);
    EXPECT_EQ(rescored.text, "new");
    EXPECT_FALSE(rescored.ctcDetectedTerms);
    EXPECT_FALSE(rescored.ctcAppliedTerms);
    EXPECT_EQ(rescored.tokenTimings, result.tokenTimings);
    EXPECT_EQ(rescored.confidence, result.confidence);
}

// A word's start is its first token's start and its end is its last token's end, so "Hello" spans
// 0.0 to 0.4. Tokens such as "<blank>" and "<pad>" join no word. A leading space opens a new word
// just as a mark does, and the space is trimmed from the word. A word that is only whitespace
// after trimming is dropped.
TEST(BuildWordTimingsTest, GroupsTokensIntoWords) {
    struct Case {
        const char* name;
        std::vector<TokenTiming> tokens;
        std::vector<WordTiming> words;
    };
    const std::vector<Case> cases{
        {"empty", {}, {}},
        {"marks open words",
         {{mark + "Hel", 1, 0.0, 0.2, 1}, {"lo", 2, 0.2, 0.4, 1}, {"<blank>", 0, 0.4, 0.5, 1}, {mark + "world", 3, 0.5, 0.9, 1}},
         {{"Hello", 0.0, 0.4}, {"world", 0.5, 0.9}}},
        {"first token without a mark", {{"ab", 1, 0.1, 0.2, 1}, {" cd", 2, 0.3, 0.4, 1}}, {{"ab", 0.1, 0.2}, {"cd", 0.3, 0.4}}},
        // A lone mark opens an empty word; the next unmarked token then starts its own word.
        {"lone mark", {{mark, 1, 0.0, 0.1, 1}, {"x", 2, 0.2, 0.3, 1}, {"<pad>", 3, 0.3, 0.4, 1}}, {{"x", 0.2, 0.3}}},
        {"blank words dropped", {{mark + " ", 1, 0, 1, 1}, {mark + "y\u00A0", 2, 1, 2, 1}}, {{"y", 1, 2}}},
    };
    for (const auto& c : cases) EXPECT_EQ(buildWordTimings(c.tokens), c.words) << c.name;
}

TEST(ASRErrorTest, Descriptions) {
    const std::vector<std::pair<ASRError, std::string>> cases{
        {ASRError::processingFailed("x"), "ASR processing failed: x"},
        {ASRError::unsupportedPlatform("no"), "no"},
        {ASRError::streamingConversionFailed("bad"), "Streaming audio conversion failed: bad"},
        {ASRError::fileAccessFailed("/a/b.wav", "gone"), "Failed to access audio file at /a/b.wav: gone"},
        {ASRError::encoderInstantiationFailed("e"), "Encoder ANE program failed to instantiate: e"},
        {ASRError::notInitialized(), "AsrManager not initialized. Call initialize() first."},
        {ASRError::invalidAudioData(), "Invalid audio data provided. Must be at least 300ms of 16kHz audio."},
        {ASRError::modelLoadFailed(), "Failed to load Parakeet CoreML models."},
        {ASRError::modelCompilationFailed(), "CoreML model compilation failed after recovery attempts."},
    };
    for (const auto& [error, text] : cases) EXPECT_EQ(error.localizedDescription(), text);
}

TEST(VocabularyJsonTest, ArraysAndIntegerKeyedObjects) {
    // An array is numbered from 0. In an object, only keys that are plain integers, optionally
    // with one sign, are kept, so "+6" becomes 6 and "-1" stays -1, while "x", "+-2" and " 3" are
    // skipped.
    EXPECT_EQ(parseVocabularyJson(R"(["a","b","c"])"), (Vocabulary{{0, "a"}, {1, "b"}, {2, "c"}}));
    EXPECT_EQ(parseVocabularyJson(R"({"5":"five","+6":"six","-1":"minus","x":"skip","+-2":"skip"," 3":"skip"})"),
              (Vocabulary{{5, "five"}, {6, "six"}, {-1, "minus"}}));
    EXPECT_EQ(parseVocabularyJson("[]"), Vocabulary{});
    // A non-string value, a scalar or `null` gives `nullopt`, but text that is not JSON throws
    // instead.
    for (const char* rejected : {R"(["a", 1])", R"({"1": 2})", "42", R"("text")", "null"}) {
        EXPECT_EQ(parseVocabularyJson(rejected), std::nullopt) << rejected;
    }
    EXPECT_THROW(parseVocabularyJson("{not json"), nlohmann::json::exception);
}

TEST(VocabularyJsonTest, DamagedFilesFailCleanly) {
    // The source is a 200-entry object vocabulary. Each of its 300 mutations, drawn from seed 13,
    // must finish parsing within 2 s, and a JSON parse exception counts as a clean failure.
    std::string original = R"({"0":"<unk>")";
    for (int id = 1; id < 200; ++id) original += ",\"" + std::to_string(id) + "\":\"" + mark + "w" + std::to_string(id) + "\"";
    original += "}";
    for (const auto& damaged : testsupport::mutationsOf(original, 13, 300)) {
        EXPECT_TRUE(testsupport::finishesWithin(std::chrono::milliseconds(2000), [&] {
            try {
                (void)parseVocabularyJson(damaged);
            } catch (const nlohmann::json::exception&) {
            }
        }));
    }
}

}  // namespace
