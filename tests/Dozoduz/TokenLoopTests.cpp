// One window from samples to timed words through the three scripted bundles: the forced prompt, the token
// loop with its filters, sampler and cache bookkeeping, the result and its verdict, segments and word timings.
#include "Dozoduz/Core/Text/SegmentSeeker.hpp"
#include "Dozoduz/Core/Text/TokenSampler.hpp"
#include "Dozoduz/Utilities/TextUtilities.hpp"
#include "Dozoduz/Utilities/WhisperError.hpp"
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

constexpr std::int64_t sot = 50258, en = 50259, de = 50261, transcribe = 50359, eot = 50257, t0 = 50364;
constexpr std::int64_t noTimestamps = 50363, startOfPrevious = 50361;
std::int64_t ts(double seconds) { return t0 + static_cast<std::int64_t>(std::lround(seconds / 0.02)); }

std::int64_t id(const std::string& text) {
    const auto ids = dozoduztest::multilingualTokenizer()->encode(text);
    EXPECT_EQ(ids.size(), 1u) << text;
    return ids.front();
}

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
        // Tag 2: the same text, with the first token unlikely (two strong candidates share the mass).
        models.at(2, 3, ScriptedStep{id(" Hello"), 3});
        // Tag 3: one word repeated until the length limit.
        for (std::int64_t p = 3; p < 224; ++p) models.at(3, p, ScriptedStep{id(" la")});
        // Tag 4: step 2 predicts a timestamp of its own, which replaces the forced <|0.00|>.
        models.at(4, 2, ScriptedStep{ts(1.0)});
        scriptTokens(models, 4, 3, {id(" Hi"), ts(1.5), eot});
        // Tag 5: the first sampled token ends the window.
        models.at(5, 3, ScriptedStep{eot});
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

}  // namespace
}  // namespace dozoduz
