/*
 * Tests CoherePipeline end to end on tiny generated models whose decoder plays back a scripted
 * table of tokens. It also tests the static helpers: attention masks, repetition penalty,
 * no-repeat n-grams, detokenising with byte fallback, merging token streams, scaling encoder
 * frames and parsing vocab.json. CoherePipelineTest writes each repository into a fresh numbered
 * subfolder, loads it as v1 when growingMask is set and v2 otherwise, and run() feeds silent
 * English audio to transcribeLong or transcribe. Marker values in a script make the decoder emit
 * something it observed, such as its valid encoder frames, so the decoded text shows what the
 * pipeline fed it.
 */
#include "../SentencePieceMark.hpp"
#include "Dorive/ASR/Cohere/CohereAsrError.hpp"
#include "Dorive/ASR/Cohere/CohereCacheExternalDecoder.hpp"
#include "Dorive/ASR/Cohere/CoherePipeline.hpp"
#include "Platform/ML/Float16.hpp"
#include "support/Mutations.hpp"
#include "support/TemporaryFolder.hpp"
#include "support/TinyCohereModels.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

using namespace dorive;
namespace fs = std::filesystem;
using testsupport::TinyCohereOptions;
using Decoder = CohereCacheExternalDecoder;
using platform::ml::MLMultiArrayDataType;

namespace {

using asrtest::mark;

// Control tokens, byte-fallback pieces including the malformed "<0xZZ>" and an empty piece, and
// numbered words at ids 2000+n ("a"), 3000+n ("e") and 40–60 ("t"). An id a marker emits therefore
// decodes to a readable number.
std::map<int, std::string> cohereVocabulary() {
    std::map<int, std::string> pieces{{0, "<unk>"}, {1, "<|nospeech|>"}, {3, "<|endoftext|>"}, {4, "<|startoftranscript|>"},
                                      {5, "<|pnc|>"}, {62, "<|en|>"}, {20, mark + "Hello"}, {21, ","}, {22, mark + "world"},
                                      {30, "<0xE2>"}, {31, "<0x82>"}, {32, "<0xAC>"}, {33, "<0xFF>"}, {34, "<0xZZ>"},
                                      {35, ""}};
    for (int n = 0; n <= 120; ++n) pieces[2000 + n] = mark + "a" + std::to_string(n);
    for (int n = 0; n <= 438; ++n) pieces[3000 + n] = mark + "e" + std::to_string(n);
    for (int n = 40; n <= 60; ++n) pieces[n] = mark + "t" + std::to_string(n);
    return pieces;
}

// Generation starts at step 9 (the step feeding the last prompt token): entries 9, 10, ... are the tokens.
std::vector<double> cohereScript(const std::vector<double>& tokens) {
    std::vector<double> table(9, 0.0);
    table.insert(table.end(), tokens.begin(), tokens.end());
    return table;
}

class CoherePipelineTest : public ::testing::Test {
protected:
    CoherePipeline::LoadedModels write(const TinyCohereOptions& options) {
        // A new subfolder for each call (set0, set1, ...) keeps a repository with other options
        // from overwriting one that is already loaded.
        const fs::path set = folder.path() / ("set" + std::to_string(sets++));
        testsupport::writeCohereRepository(set, cohereVocabulary(), options);
        // The same folder serves as all three model locations.
        return CoherePipeline::loadModels(set, set, set,
                                          options.growingMask ? CoherePipeline::DecoderVariant::v1 : CoherePipeline::DecoderVariant::v2,
                                          platform::ml::MLComputeUnits::all);
    }
    CoherePipeline::TranscriptionResult run(const CoherePipeline::LoadedModels& models, std::size_t samples,
                                            bool longForm = true, std::int64_t maxNewTokens = 108,
                                            float penalty = 1.1f, std::int64_t ngram = 3) {
        const std::vector<float> audio(samples, 0.0f);
        // The audio is all zeros; every token comes from the script, not from the signal.
        return longForm ? engine.transcribeLong(audio, models, CohereAsrConfig::Language::english, maxNewTokens, penalty, ngram)
                        : engine.transcribe(audio, models, CohereAsrConfig::Language::english, maxNewTokens, penalty, ngram);
    }

    testsupport::TemporaryFolder folder;
    int sets = 0;
    CoherePipeline engine{std::make_shared<CohereMelSpectrogram>(CohereMelSpectrogram::Config{})};
};

TEST_F(CoherePipelineTest, LongAudioIsDecodedInOverlappingWindows) {
    TinyCohereOptions options;
    // The first generated token reports the window's valid encoder frames, and 3 ("<|endoftext|>")
    // then ends the window.
    options.table = cohereScript({testsupport::cohereValidFramesMarker, 3});  // each window says its valid encoder frames
    const auto models = write(options);
    struct Case {
        std::size_t samples;
        bool longForm;
        std::string text;
    };
    // The numbers imply windows of 560,000 samples starting every 480,000. For 560,001 samples,
    // the second window holds 80,001 samples, or 500 mel frames, and ceil(500 × 438 / 3500) = 63.
    // For 1,040,001 samples, the windows start at 0, 480,000 and 960,000.
    const std::vector<Case> cases{
        {160, true, "e1"},
        {16000, true, "e13"},  // 100 frames: ceil(100 x 438 / 3500)
        {560000, true, "e438"},
        {560001, true, "e438 e63"},  // the second window holds 80,001 samples
        {640000, false, "e438"},     // 40 s in one pass: the first 35 s
        {640000, true, "e438 e126"},
        {1040001, true, "e438 e438 e63"},
    };
    for (const auto& c : cases) EXPECT_EQ(run(models, c.samples, c.longForm).text, c.text) << c.samples;
    const auto result = run(models, 560001);
    // Ids 3438 and 3063 are "e438" and "e63" in the test vocabulary.
    EXPECT_EQ(result.tokenIds, (std::vector<std::int64_t>{3438, 3063}));
    // The total time covers at least the encoder and decoder time together.
    EXPECT_GE(result.totalSeconds, result.encoderSeconds + result.decoderSeconds);
    try {
        // 159 samples give no valid mel frame, which must be an invalidInput error instead of an
        // empty result.
        run(models, 159);
        ADD_FAILURE() << "decoded audio without a frame";
    } catch (const CohereAsrError& error) {
        EXPECT_EQ(error.errorDescription(), "Invalid input: Audio too short to extract mel features");
    }
}

TEST_F(CoherePipelineTest, CachesAreHandedBackAndMasksFollowTheVariant) {
    for (const bool growing : {false, true}) {
        for (const bool float32 : {false, true}) {
            TinyCohereOptions options;
            options.growingMask = growing;
            options.cacheFloat32 = float32;
            // Logits are half precision whenever the cache is float16.
            options.halfLogits = !float32;
            // The step count lives in the cache: a cache not handed back would repeat entry 0.
            options.table = cohereScript({20, 21, 22, testsupport::cohereAttendedMarker, testsupport::cohereFedTokenMarker, 3});
            const auto models = write(options);
            // cacheType reports the element type of the decoder's cache, which must follow the
            // option.
            EXPECT_EQ(Decoder::cacheType(*models.decoder), float32 ? MLMultiArrayDataType::float32 : MLMultiArrayDataType::float16);
            // Step 12 attends positions 0 ... 12; step 13 is fed the token step 12 chose.
            EXPECT_EQ(run(models, 16000).text, "Hello, world a13 a13") << growing << float32;
        }
    }
}

TEST_F(CoherePipelineTest, TheTokenBudgetAndTheScoreRules) {
    TinyCohereOptions options;
    options.table = cohereScript({50});  // never ends
    const auto models = write(options);
    // A budget of 108 yields 99 tokens and a budget of 0 still yields one. Budgets of -10 and
    // below, down to the int64 minimum, yield none.
    EXPECT_EQ(run(models, 16000, true, 108, 1.0f, 0).tokenIds.size(), 99u);
    EXPECT_EQ(run(models, 16000, true, 0, 1.0f, 0).tokenIds, std::vector<std::int64_t>{50});
    EXPECT_TRUE(run(models, 16000, true, -10, 1.0f, 0).tokenIds.empty());
    EXPECT_TRUE(run(models, 16000, true, -11, 1.0f, 0).tokenIds.empty());
    EXPECT_TRUE(run(models, 16000, true, std::numeric_limits<std::int64_t>::min(), 1.0f, 0).tokenIds.empty());
    // No repeated trigram: the third 50 in a row is banned once "50 50" has been followed by 50; 49 wins the tie.
    EXPECT_EQ(run(models, 16000, true, 4, 1.1f, 3).tokenIds, (std::vector<std::int64_t>{50, 50, 50, 49, 50}));

    TinyCohereOptions ends;
    ends.table = cohereScript({3});
    // A script that ends at once gives no tokens, since the end token is not kept.
    EXPECT_TRUE(run(write(ends), 16000).tokenIds.empty());
}

TEST_F(CoherePipelineTest, MalformedDecodersAreErrors) {
    TinyCohereOptions short_;
    short_.table = cohereScript({50, 3});
    // One cache layer gets another shape, and the run must fail with decodingFailed instead of
    // reading a wrong-sized cache.
    short_.shortCacheLayer = 3;
    try {
        run(write(short_), 16000);
        ADD_FAILURE() << "took a cache of another shape";
    } catch (const CohereAsrError& error) {
        EXPECT_EQ(error.kind(), CohereAsrError::Kind::decodingFailed);
    }

    const fs::path set = folder.path() / "no-caches";
    TinyCohereOptions plain;
    plain.table = cohereScript({50});
    // Without caches, the v2 decoder is rejected at load time with its path and the first missing
    // cache input.
    plain.withCaches = false;
    testsupport::writeCohereRepository(set, cohereVocabulary(), plain);
    const fs::path decoder = set / "cohere_decoder_cache_external_v2.mlmodelc";
    try {
        CoherePipeline::loadModels(set, set, set, CoherePipeline::DecoderVariant::v2, platform::ml::MLComputeUnits::cpuOnly);
        ADD_FAILURE() << "loaded a decoder without caches";
    } catch (const CohereAsrError& error) {
        EXPECT_EQ(error.errorDescription(),
                  "Decoding failed: Decoder at " + decoder.string() + " is not cache-external (missing k_cache_0).");
    }
    try {
        // v1 looks for a decoder file without the _v2 suffix, which this repository lacks.
        CoherePipeline::loadModels(set, set, set, CoherePipeline::DecoderVariant::v1, platform::ml::MLComputeUnits::cpuOnly);
        ADD_FAILURE() << "loaded a missing v1 decoder";
    } catch (const CohereAsrError& error) {
        EXPECT_EQ(error.text(), "Decoder not found at " + (set / "cohere_decoder_cache_external.mlmodelc").string() +
                                    " (variant: v1).");
    }
}

TEST(CohereDecoderHelpersTest, MasksAndScoreRules) {
    auto values = [](const platform::ml::MLMultiArray& array) {
        std::vector<float> out;
        for (std::int64_t i = 0; i < array.count(); ++i) out.push_back(array[i].floatValue());
        return out;
    };
    for (const auto type : {MLMultiArrayDataType::float16, MLMultiArrayDataType::float32, MLMultiArrayDataType::float64}) {
        // Cross-attention: the first n positions are 0 and the rest -10000. Zero valid frames mask
        // everything, and more valid frames than positions mask nothing.
        EXPECT_EQ(values(*Decoder::buildCrossAttentionMask(4, 2, type)), (std::vector<float>{0, 0, -10000, -10000}));
        EXPECT_EQ(values(*Decoder::buildCrossAttentionMask(3, 0, type)), (std::vector<float>{-10000, -10000, -10000}));
        EXPECT_EQ(values(*Decoder::buildCrossAttentionMask(3, 7, type)), (std::vector<float>{0, 0, 0}));
        // With growing=true the self-attention mask always has 108 positions; step 0 opens only
        // position 0 and step 107 opens all 108. With growing=false its length is step + 1, all
        // open.
        const auto first = values(*Decoder::buildSelfAttentionMask(0, true, type));
        EXPECT_EQ(first.size(), 108u);
        EXPECT_EQ(first[0], 0.0f);
        EXPECT_EQ(first[1], -10000.0f);
        const auto last = values(*Decoder::buildSelfAttentionMask(107, true, type));
        EXPECT_EQ(std::count(last.begin(), last.end(), 0.0f), 108);
        EXPECT_EQ(values(*Decoder::buildSelfAttentionMask(4, false, type)), std::vector<float>(5, 0.0f));
    }

    struct Penalty {
        std::vector<float> scores;
        std::vector<std::int64_t> history;
        float penalty;
        std::vector<float> expected;
    };
    // Worked case: id 0 is positive, so 3 / 2 = 1.5; id 1 is negative, so -3 × 2 = -6; 0 stays 0;
    // id 3 is unseen and stays 5. Ids 99 and -1 are out of range, and the repeated 0 is penalised
    // only once.
    for (const auto& c : std::vector<Penalty>{
             {{3, -3, 0, 5}, {0, 1, 2, 0, 0, 99, -1}, 2.0f, {1.5f, -6, 0, 5}},
             {{3, -3}, {0, 1}, 1.0f, {3, -3}},
             {{3, -3}, {}, 2.0f, {3, -3}},
         }) {
        auto scores = c.scores;
        Decoder::applyRepetitionPenalty(scores, c.history, c.penalty);
        EXPECT_EQ(scores, c.expected);
    }

    constexpr float banned = -1.0e9f;
    struct Ngram {
        std::vector<std::int64_t> history;
        std::int64_t n;
        std::vector<float> expected;  // scores start at 1
    };
    // Each case bans the tokens that followed the last n-1 history tokens earlier. "1 2" was
    // followed by 3, so 3 is banned. With n = 1 every seen id (0, 4) is banned and 70 is out of
    // range. With n = 0 nothing is banned, and in "2 2 2 2" with n = 2, 2 is banned.
    for (const auto& c : std::vector<Ngram>{
             {{1, 2, 3, 4, 1, 2}, 3, {1, 1, 1, banned, 1}},  // "1 2" was followed by 3
             {{1, 2}, 3, {1, 1, 1, 1, 1}},
             {{4, 0, 70}, 1, {banned, 1, 1, 1, banned}},
             {{1, 1, 1}, 0, {1, 1, 1, 1, 1}},
             {{2, 2, 2, 2}, 2, {1, 1, banned, 1, 1}},
         }) {
        std::vector<float> scores(5, 1.0f);
        Decoder::applyNoRepeatNgram(scores, c.history, c.n);
        EXPECT_EQ(scores, c.expected);
    }
}

TEST(CohereTextTest, DetokenisingAndMerging) {
    const auto pieces = cohereVocabulary();
    const std::map<std::int64_t, std::string> vocab(pieces.begin(), pieces.end());
    struct Case {
        std::vector<std::int64_t> ids;
        std::string text;
    };
    // Control tokens, unknown ids and empty pieces are dropped. The word mark becomes a space,
    // trimmed at the start. Byte pieces join into UTF-8, and an invalid or cut byte run becomes
    // one U+FFFD. "<0xZZ>" is not a byte and stays as literal text.
    for (const auto& c : std::vector<Case>{
             {{}, ""},
             {{0, 1, 2, 3, 4, 62, 20, 21, 22, 999999, 35}, "Hello, world"},
             {{20, 30, 31, 32}, "Hello\u20AC"},
             {{33, 22}, "\uFFFD world"},
             {{30, 31, 20}, "\uFFFD" + std::string(" Hello")},  // a cut sequence, flushed before the next piece
             {{34}, "<0xZZ>"},
         }) {
        EXPECT_EQ(CoherePipeline::convertTokensToText(c.ids, vocab), c.text);
    }
    // Accepts exactly two hex digits of either case inside "<0x" and ">"; a missing bracket, a
    // third digit, a space or a sign all fail.
    EXPECT_EQ(CoherePipeline::parseByteFallback("<0xaB>"), std::optional<std::uint8_t>(0xAB));
    for (const std::string bad : {"<0xAB", "<0xABC>", "<0x G>", "0xAB>", "<0x-1>"}) EXPECT_FALSE(CoherePipeline::parseByteFallback(bad));

    // With 4 as the fourth argument, a shared run of four tokens is kept only once. The shared run
    // of three in the next case is too short, so the streams are concatenated.
    EXPECT_EQ(CoherePipeline::mergeTokenStreams({1, 2, 5, 6, 7, 8}, {5, 6, 7, 8, 9, 10}, 32, 4),
              (std::vector<std::int64_t>{1, 2, 5, 6, 7, 8, 9, 10}));
    EXPECT_EQ(CoherePipeline::mergeTokenStreams({6, 7, 8}, {6, 7, 8, 9}, 32, 4), (std::vector<std::int64_t>{6, 7, 8, 6, 7, 8, 9}));

    // Valid encoder frames scale mel frames by 438 / 3500 and round up: 1000 gives ceil(125.1) =
    // 126. Zero still gives 1, and the result is capped by the second argument (100).
    EXPECT_EQ(CoherePipeline::encoderValidFrames(3500, 438, 3500, 438), 438);
    EXPECT_EQ(CoherePipeline::encoderValidFrames(1000, 438, 3500, 438), 126);
    EXPECT_EQ(CoherePipeline::encoderValidFrames(0, 438, 3500, 438), 1);
    EXPECT_EQ(CoherePipeline::encoderValidFrames(3500, 100, 3500, 438), 100);
}

TEST(CohereVocabularyTest, ObjectOfTextsUnderDecimalIds) {
    testsupport::TemporaryFolder folder;
    auto write = [&](const std::string& text) { std::ofstream(folder.path() / "vocab.json", std::ios::binary) << text; };
    // Keys must be decimal integers with an optional sign, so "+7" becomes 7, "-2" is kept, and
    // the non-numeric "abc" is skipped.
    write(R"({"abc": "x", "+7": "seven", "-2": "minus", "12": "twelve"})");
    EXPECT_EQ(CoherePipeline::loadVocabulary(folder.path()),
              (std::map<std::int64_t, std::string>{{-2, "minus"}, {7, "seven"}, {12, "twelve"}}));
    // A top level that is not an object, or a value that is not a string, fails with the same
    // "Invalid vocab.json format" error.
    for (const std::string bad : {R"(["a", "b"])", R"({"1": 2})", R"("text")"}) {
        write(bad);
        try {
            CoherePipeline::loadVocabulary(folder.path());
            ADD_FAILURE() << bad;
        } catch (const CohereAsrError& error) {
            EXPECT_EQ(error.errorDescription(), "Model not found: Invalid vocab.json format");
        }
    }
    const std::string original = R"({"0": "<unk>", "20": "\u2581Hello", "30": "<0xE2>", "+7": "x", "abc": "y"})";
    // Every mutated vocab.json is loaded, and at least one must be rejected with an error instead
    // of crashing the loader.
    const auto outcome = testsupport::runMutations({"Cohere vocab.json", 11, 300}, original, [&](const std::string& text) {
        write(text);
        CoherePipeline::loadVocabulary(folder.path());
    });
    EXPECT_GT(outcome.rejected, 0);
}

}  // namespace
