// One window from samples to timed words through the three scripted bundles: the forced prompt, the token
// loop with its filters, sampler and cache bookkeeping, the result and its verdict, segments and word timings.
#include "DadodizUroz/External/Hub/Extensions.hpp"
#include "Dozoduz/Core/Models/Constants.hpp"
#include "Dozoduz/Core/Text/SegmentSeeker.hpp"
#include "Dozoduz/Core/Text/TokenSampler.hpp"
#include "Dozoduz/Utilities/TextUtilities.hpp"
#include "Dozoduz/Utilities/WhisperError.hpp"
#include "Platform/Concurrency/CancellationError.hpp"
#include "DozoduzTestSupport.hpp"
#include "WhisperInferenceFixture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

namespace dozoduz {
namespace {

using dozoduztest::LoadedWhisperModels;
using testsupport::ScriptedStep;
using testsupport::ScriptedWhisperModels;
using ::testing::ElementsAre;
using namespace dozoduztest::tokens;

// log p of the favoured id at temperature 0 when `others` ids sit at the floor 0.
float favouredLogProb(float margin, double others) {
    return static_cast<float>(margin - std::log(std::exp(static_cast<double>(margin)) + others));
}

GreedyTokenSampler greedy(float temperature = 0, DecodingOptions options = {}) {
    return GreedyTokenSampler(platform::ml::Float16(temperature), eot, std::move(options), [] { return 0.5; });
}

// Scripts the sampled tokens of a tag from cache position `from` on, one per step, with alignment peaks.
void scriptTokens(ScriptedWhisperModels& models, std::int64_t tag, std::int64_t from, const std::vector<std::int64_t>& tokens,
                  const std::vector<std::int64_t>& peaks = {}) {
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        ScriptedStep step{tokens[i]};
        if (i < peaks.size()) step.peakFrame = peaks[i];
        models.at(tag, from + static_cast<std::int64_t>(i), step);
    }
}

std::shared_ptr<DecodingInputsType> prefilled(TextDecoder& decoder, const DecodingOptions& options) {
    return decoder.prefillDecoderInputs(decoder.prepareDecoderInputs({sot}), options);
}

class OneWindow : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ScriptedWhisperModels models;
        // Tag 1: <|0.00|> Hello world. <|2.40|> <|2.40|> Again <|5.00|> end.
        scriptTokens(models, 1, 3, {id(" Hello"), id(" world"), id("."), ts(2.4), ts(2.4), id(" Again"), ts(5.0), eot},
                     {100, 150, 160, 170, 170, 200, 250, 260});
        // Tag 7: the same after a previous-text prompt of two tokens (every position three later).
        scriptTokens(models, 7, 6, {id(" Hello"), id(" world"), id("."), ts(2.4), ts(2.4), id(" Again"), ts(5.0), eot},
                     {100, 150, 160, 170, 170, 200, 250, 260});
        // Tag 2: the same text, with the first token unlikely (two strong candidates share the mass).
        models.at(2, 3, ScriptedStep{id(" Hello"), 9});  // log p about -2.0
        // Tag 3: one word repeated until the length limit.
        for (std::int64_t p = 3; p < 224; ++p) models.at(3, p, ScriptedStep{id(" la")});
        // Tag 4: step 2 predicts a timestamp of its own, which replaces the forced <|0.00|>.
        models.at(4, 2, ScriptedStep{ts(1.0)});
        scriptTokens(models, 4, 3, {id(" Hi"), ts(1.5), eot});
        // Tag 5: the first sampled token ends the window.
        models.at(5, 3, ScriptedStep{eot});
        // Tag 6: the language step favours German.
        models.at(6, 0, ScriptedStep{de});
        loaded_ = std::make_unique<LoadedWhisperModels>(models);
    }
    static void TearDownTestSuite() { loaded_.reset(); }

    static TextDecoder& decoder() { return *loaded_->textDecoder; }
    static DecodingResult decode(std::int64_t tag, const DecodingOptions& options = {}, TranscriptionCallback callback = nullptr,
                                 std::shared_ptr<DecodingInputsType> inputs = nullptr) {
        if (!inputs) inputs = prefilled(decoder(), options);
        auto sampler = greedy(options.temperature, options);
        return decoder().decodeText(*loaded_->encode(tag), inputs, sampler, options, std::move(callback));
    }

    static std::unique_ptr<LoadedWhisperModels> loaded_;
};
std::unique_ptr<LoadedWhisperModels> OneWindow::loaded_;

TEST_F(OneWindow, DecodesTheScriptedTextWithTimestampsIntoAResult) {
    DecodingOptions options;
    const auto result = decode(1, options);
    const std::vector<std::int64_t> expected{sot,    en,          transcribe, t0,       id(" Hello"), id(" world"), id("."),
                                             ts(2.4), ts(2.4), id(" Again"), ts(5.0), eot};
    EXPECT_EQ(result.tokens, expected);
    ASSERT_EQ(result.tokenLogProbs.size(), expected.size());
    // The first sampled token competes with V - 2 ids at the floor (no-timestamps is suppressed).
    EXPECT_NEAR(result.tokenLogProbs[4].at(id(" Hello")), favouredLogProb(12, 51865 - 2), 1e-3);
    EXPECT_EQ(result.tokenLogProbs[0].at(sot), 0.0f);
    EXPECT_EQ(result.tokenLogProbs.back().at(eot), 0.0f);  // appended by the finalisation
    float sum = 0;
    for (std::size_t i = 0; i < expected.size(); ++i) sum += result.tokenLogProbs[i].at(expected[i]);
    EXPECT_FLOAT_EQ(result.avgLogProb, sum / static_cast<float>(expected.size()));
    EXPECT_EQ(result.text, dozoduztest::multilingualTokenizer()->decode(expected));
    EXPECT_EQ(result.language, "en");
    EXPECT_EQ(result.languageProbs, (std::map<std::string, float>{{"en", 0.0f}}));
    EXPECT_FLOAT_EQ(result.compressionRatio,
                    TextUtilities::compressionRatio(std::vector<std::int64_t>{id(" Hello"), id(" world"), id("."), id(" Again")}));
    EXPECT_EQ(result.temperature, 0.0f);
    EXPECT_FALSE(result.fallback.has_value());
    EXPECT_EQ(result.noSpeechProb, 0.0f);
    ASSERT_TRUE(result.cache.has_value());
    EXPECT_TRUE(result.cache->alignmentWeights != nullptr);
    EXPECT_EQ(result.timings->totalDecodingLoops, 11);  // steps 0..10, the last one ending the loop
    EXPECT_EQ(result.timings->totalKVUpdateRuns, 10);
    EXPECT_THAT(result.tokens, ::testing::Not(::testing::Contains(ScriptedWhisperModels().markerToken())));
}

TEST_F(OneWindow, VerdictRulesInOrder) {
    struct Case {
        const char* name;
        std::int64_t tag;
        DecodingOptions::Init init;
        std::optional<DecodingFallback> expected;
    };
    const std::vector<Case> cases{
        {"first token too unlikely beats every other rule", 2, {.noSpeechThreshold = -1.0f},
         DecodingFallback(true, "firstTokenLogProbThreshold")},
        {"a negative no-speech threshold means silence", 1, {.noSpeechThreshold = -0.5f}, DecodingFallback(false, "silence")},
        {"a repeated word compresses far too well", 3, {}, DecodingFallback(true, "compressionRatioThreshold")},
        {"an average below the threshold", 1, {.logProbThreshold = -0.0001f}, DecodingFallback(true, "logProbThreshold")},
        {"no rule holds", 1, {}, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto result = decode(c.tag, DecodingOptions(c.init));
        EXPECT_EQ(result.fallback, c.expected) << c.name;
    }
}

TEST_F(OneWindow, FirstTokenBelowItsThresholdEndsTheLoopWithoutIt) {
    const auto result = decode(2);
    EXPECT_NEAR(favouredLogProb(9, 51865 - 2), -2.0, 0.01);
    EXPECT_EQ(result.tokens, (std::vector<std::int64_t>{sot, en, transcribe, t0, eot}));
    EXPECT_EQ(result.timings->totalKVUpdateRuns, 3);
}

TEST_F(OneWindow, LengthLimitEndsAt223TokensAndTheEndTokenIsAppended) {
    const auto result = decode(3);
    ASSERT_EQ(result.tokens.size(), 224u);
    EXPECT_EQ(result.tokens[222], id(" la"));
    EXPECT_EQ(result.tokens.back(), eot);
    EXPECT_GT(result.compressionRatio, 2.4f);
}

TEST_F(OneWindow, ModelTimestampReplacesTheForcedZeroTimestamp) {
    dozoduztest::CapturedLog log;
    const auto result = decode(4);
    EXPECT_EQ(result.tokens, (std::vector<std::int64_t>{sot, en, transcribe, ts(1.0), id(" Hi"), ts(1.5), eot}));
    EXPECT_EQ(log.count("Skipping prompt tokenIndex: 3, token: " + std::to_string(ts(1.0)) + ", text: <|1.00|>"), 1u);
    EXPECT_EQ(log.count("Forcing prompt tokenIndex: 2, token: " + std::to_string(transcribe) + ", text: <|transcribe|>"), 1u);
}

TEST_F(OneWindow, EndTokenAtTheFirstSampledPositionEndsAtOnce) {
    const auto result = decode(5);
    EXPECT_EQ(result.tokens, (std::vector<std::int64_t>{sot, en, transcribe, t0, eot}));
    EXPECT_EQ(result.text, dozoduztest::multilingualTokenizer()->decode(result.tokens));
}

TEST_F(OneWindow, SampleLengthZeroRunsNoStep) {
    auto inputs = decoder().prefillDecoderInputs(decoder().prepareDecoderInputs({sot}), std::nullopt);
    const auto result = decode(1, DecodingOptions({.sampleLength = 0}), nullptr, inputs);
    EXPECT_EQ(result.tokens, (std::vector<std::int64_t>{sot, eot}));
    EXPECT_EQ(result.timings->totalDecodingLoops, 0);
    EXPECT_EQ(result.language, "en");
}

TEST_F(OneWindow, LanguageOptionNamesTheResultLanguage) {
    const auto result = decode(1, DecodingOptions({.language = std::string("de")}));
    EXPECT_EQ(result.tokens[1], de);
    EXPECT_EQ(result.language, "de");
    EXPECT_EQ(result.languageProbs, (std::map<std::string, float>{{"de", 0.0f}}));
}

TEST_F(OneWindow, NoMarkerWithSoundCachesAndOneWithABrokenMask) {
    const DecodingOptions options;
    auto inputs = prefilled(decoder(), options);
    auto& sound = dynamic_cast<DecodingInputs&>(*inputs);
    const auto marker = ScriptedWhisperModels().markerToken();
    EXPECT_THAT(decode(1, options, nullptr, inputs).tokens, ::testing::Not(::testing::Contains(marker)));
    // After the window: positions 0..10 open, the update mask one-hot at 10, the cache holding p + 1 at p.
    EXPECT_EQ((*sound.decoderKeyPaddingMask())[10].doubleValue(), 0);
    EXPECT_EQ((*sound.decoderKeyPaddingMask())[11].doubleValue(), -10000);
    EXPECT_EQ((*sound.kvCacheUpdateMask())[10].doubleValue(), 1);
    EXPECT_EQ((*sound.kvCacheUpdateMask())[9].doubleValue(), 0);
    EXPECT_EQ(sound.valueCache()->operator[]({0, 0, 0, 9}).doubleValue(), 10);
    EXPECT_EQ(sound.alignmentWeights()->operator[]({4, 100}).doubleValue(), 1);  // row 4: weights of step 3

    // A reset restores the masks and keeps the cache; a second attempt decodes the same way.
    inputs->reset(224);
    EXPECT_EQ((*sound.decoderKeyPaddingMask())[1].doubleValue(), -10000);
    EXPECT_EQ((*sound.kvCacheUpdateMask())[0].doubleValue(), 1);
    EXPECT_EQ(sound.valueCache()->operator[]({0, 0, 0, 9}).doubleValue(), 10);
    EXPECT_THAT(decode(1, options, nullptr, inputs).tokens, ::testing::Not(::testing::Contains(marker)));

    inputs->reset(224);
    (*sound.decoderKeyPaddingMask())[5] = 0;  // a stale position left open
    EXPECT_THAT(decode(1, options, nullptr, inputs).tokens, ::testing::Contains(marker));
}

TEST_F(OneWindow, CallbackStopsOnlyFromTheLastPromptPositionOn) {
    // False during the forced prompt only: ignored, the window decodes to its end.
    std::atomic<int> calls{0};
    const auto full = decode(1, {}, [&](const TranscriptionProgress& progress) -> std::optional<bool> {
        ++calls;
        return progress.timings.totalKVUpdateRuns > 3;
    });
    EXPECT_EQ(full.tokens.size(), 12u);

    // False from then on: the loop stops once it sees the flag, and the result still ends with the end token.
    // The sampler gives the callback's task time to answer (it runs on the pool, apart from the loop).
    auto stopping = std::make_shared<std::atomic<int>>(0);
    struct PatientSampler : TokenSampling {
        GreedyTokenSampler inner = greedy();
        std::shared_ptr<std::atomic<int>> answered;
        SamplingResult update(const std::vector<std::int64_t>& tokens, const platform::ml::MLMultiArray& logits,
                              const std::vector<float>& logProbs) override {
            if (tokens.size() == 10) {
                for (int i = 0; i < 1000 && answered->load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            return inner.update(tokens, logits, logProbs);
        }
        SamplingResult finalize(const std::vector<std::int64_t>& tokens, const std::vector<float>& logProbs) override {
            return inner.finalize(tokens, logProbs);
        }
    } patient;
    patient.answered = stopping;
    const DecodingOptions options;
    const auto stopped = decoder().decodeText(*loaded_->encode(3), prefilled(decoder(), options), patient, options,
                                              [stopping](const TranscriptionProgress&) -> std::optional<bool> {
                                                  ++*stopping;
                                                  return false;
                                              });
    EXPECT_LT(stopped.tokens.size(), 224u);
    EXPECT_EQ(stopped.tokens.back(), eot);
    // The tasks may still run after the call returned; they hold what they touch.
    for (int i = 0; i < 200 && calls.load() < 10; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(calls.load(), 10);
}

TEST_F(OneWindow, CancellationStopsBeforeTheModelCall) {
    std::stop_source source;
    source.request_stop();
    const DecodingOptions options;
    auto sampler = greedy();
    EXPECT_THROW(decoder().decodeText(*loaded_->encode(1), prefilled(decoder(), options), sampler, options, nullptr,
                                      source.get_token()),
                 platform::CancellationError);
}

TEST_F(OneWindow, SegmentsAndWordTimingsOfTheWindow) {
    const DecodingOptions options({.wordTimestamps = true});
    const auto result = decode(1, options);
    const auto tokenizer = dozoduztest::multilingualTokenizer();
    SegmentSeeker seeker;
    const auto [seek, segments] =
        seeker.findSeekPointAndSegments(result, options, 0, 0, 480000, 16000, t0, 50257, *tokenizer);
    EXPECT_EQ(seek, 80000);
    ASSERT_TRUE(segments.has_value());
    ASSERT_EQ(segments->size(), 2u);
    EXPECT_FLOAT_EQ((*segments)[0].start, 0.0f);
    EXPECT_FLOAT_EQ((*segments)[0].end, 2.4f);
    EXPECT_FLOAT_EQ((*segments)[1].start, 2.4f);
    EXPECT_FLOAT_EQ((*segments)[1].end, 5.0f);
    EXPECT_EQ((*segments)[1].id, 1);

    const auto timed = seeker.addWordTimestamps(*segments, *result.cache->alignmentWeights, *tokenizer, 0, 480000,
                                                Constants::defaultPrependPunctuations, Constants::defaultAppendPunctuations,
                                                0.0f, options, TranscriptionTimings{});
    ASSERT_TRUE(timed.has_value());
    // Each token runs from the previous token's alignment peak to its own; the period joins its word, whose
    // end is then cut to the segment end plus the median (0.7); the second segment takes its word's times.
    ASSERT_EQ(timed->size(), 2u);
    const auto& first = *(*timed)[0].words;
    const auto& second = *(*timed)[1].words;
    ASSERT_EQ(first.size(), 2u);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(first[0].word, " Hello");
    EXPECT_FLOAT_EQ(first[0].start, 0.0f);
    EXPECT_FLOAT_EQ(first[0].end, 2.0f);
    EXPECT_EQ(first[1].word, " world.");
    EXPECT_EQ(first[1].tokens, (std::vector<std::int64_t>{id(" world"), id(".")}));
    EXPECT_FLOAT_EQ(first[1].start, 2.0f);
    EXPECT_FLOAT_EQ(first[1].end, 2.7f);
    EXPECT_FLOAT_EQ(first[0].probability, dadodizuroz::rounded(std::exp(favouredLogProb(12, 51865 - 2)), 2));
    EXPECT_EQ(second[0].word, " Again");
    EXPECT_FLOAT_EQ(second[0].start, 3.4f);
    EXPECT_FLOAT_EQ(second[0].end, 4.0f);
    EXPECT_FLOAT_EQ((*timed)[0].end, 2.4f);
    EXPECT_FLOAT_EQ((*timed)[1].start, 3.4f);
    EXPECT_FLOAT_EQ((*timed)[1].end, 4.0f);
}

TEST_F(OneWindow, WordTimingsReadEachTokensOwnRowAfterAPreviousTextPrompt) {
    // Two previous-text tokens shift every position by three (start of previous, a, b); the words must keep
    // the times of the window decoded without them.
    const DecodingOptions options({.wordTimestamps = true, .promptTokens = std::vector<std::int64_t>{id(" a"), id(" b")}});
    auto inputs = prefilled(decoder(), options);
    EXPECT_EQ(inputs->initialPrompt(), (std::vector<std::int64_t>{startOfPrevious, id(" a"), id(" b"), sot, en, transcribe, t0}));
    const auto shifted = decode(7, options, nullptr, inputs);
    const auto plain = decode(1, DecodingOptions({.wordTimestamps = true}));
    EXPECT_EQ(shifted.tokens, plain.tokens);  // the previous text is cut off

    const auto words = [&](const DecodingResult& result) {
        const auto tokenizer = dozoduztest::multilingualTokenizer();
        SegmentSeeker seeker;
        const auto segments = seeker.findSeekPointAndSegments(result, options, 0, 0, 480000, 16000, t0, 50257, *tokenizer).second;
        const auto timed = seeker.addWordTimestamps(*segments, *result.cache->alignmentWeights, *tokenizer, 0, 480000,
                                                    Constants::defaultPrependPunctuations,
                                                    Constants::defaultAppendPunctuations, 0.0f, options, TranscriptionTimings{});
        std::vector<WordTiming> all;
        for (const auto& segment : *timed) all.insert(all.end(), segment.words->begin(), segment.words->end());
        return all;
    };
    const auto expected = words(plain);
    ASSERT_EQ(expected.size(), 3u);
    EXPECT_EQ(words(shifted), expected);
}

TEST(TextDecoderWithoutAlignmentHeads, DecodesWithoutAlignmentWeights) {
    testsupport::ScriptedWhisperShape shape;
    shape.alignmentHeads = false;
    ScriptedWhisperModels models(shape);
    models.at(1, 3, ScriptedStep{eot});
    LoadedWhisperModels loaded(models);
    EXPECT_FALSE(loaded.textDecoder->supportsWordTimestamps());
    const DecodingOptions options;
    auto sampler = greedy();
    const auto result = loaded.textDecoder->decodeText(*loaded.encode(1), prefilled(*loaded.textDecoder, options), sampler, options);
    EXPECT_EQ(result.tokens, (std::vector<std::int64_t>{sot, en, transcribe, t0, eot}));
    ASSERT_TRUE(result.cache.has_value());
    EXPECT_EQ(result.cache->alignmentWeights, nullptr);
}

}  // namespace
}  // namespace dozoduz
