/*
 * Drives the LuxTTS synthesizer end to end against fixture models written to a temporary
 * repository, and compares each run with a reference computed in the test itself. The expected
 * helper redoes every stage in plain code: level and cut the prompt, take its mel, size the
 * generated span, spread tokens over frames, add seeded noise, then copy the vocoder's scaled and
 * clipped output. Further cases pin the frame and token limits with their exact refusal texts, the
 * quiet-prompt gain, seeds, shortened vocoder output, stage-named model failures, and runs against
 * randomly damaged model files.
 */
#include "Dorive/Shared/ModelNames.hpp"
#include "Dorive/TTS/LuxTts/LuxTtsMelExtractor.hpp"
#include "Dorive/TTS/LuxTts/LuxTtsModelStore.hpp"
#include "Dorive/TTS/LuxTts/LuxTtsNoise.hpp"
#include "Dorive/TTS/LuxTts/LuxTtsSynthesizer.hpp"
#include "LuxTtsFixtures.hpp"
#include "support/Mutations.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>

using namespace dorive;
using luxttstest::luxTtsFailure;
using platform::ml::MLComputeUnits;

namespace {

// Ids cycle through 1 to 26 starting at first, so letterIds(3, 25) is 25, 26, 1; no id is ever 0.
std::vector<std::int64_t> letterIds(std::size_t count, std::int64_t first = 1) {
    std::vector<std::int64_t> list(count);
    for (std::size_t i = 0; i < count; ++i) list[i] = (first - 1 + static_cast<std::int64_t>(i)) % 26 + 1;
    return list;
}

// What the fixture models make of an input, worked out from the engine's description: prompt levelled and
// cut, tokens spread over the frames, the solver landing on noise + velocity, the vocoder's scaled copy.
struct ExpectedSynthesis {
    std::vector<float> samples;
    // m is the prompt's mel frame count, generated the frames asked of the solver, features their
    // sum, and bucket the vocoder size that generated selects.
    std::int64_t m = 0, generated = 0, features = 0;
    int bucket = 0;
};

ExpectedSynthesis expected(const std::vector<std::int64_t>& promptIds, const std::vector<std::int64_t>& textIds,
                           std::vector<float> prompt, float speed, std::uint64_t seed, bool shortVocoder = false) {
    // Only the first 120000 samples count, the five seconds the long-prompt test relies on.
    if (prompt.size() > 120000) prompt.resize(120000);
    double squares = 0;
    for (const float s : prompt) squares += static_cast<double>(s) * s;
    const double rms = std::sqrt(squares / static_cast<double>(prompt.size()));
    // A prompt quieter than RMS 0.1 is scaled up to exactly 0.1 before the mel is taken, and the
    // output is scaled back down by the same ratio at the end.
    if (rms < 0.1) {
        for (float& s : prompt) s = static_cast<float>(s * (0.1 / rms));
    }
    const auto mel = LuxTtsMelExtractor().extract(prompt);
    ExpectedSynthesis result;
    result.m = static_cast<std::int64_t>(mel.size());
    const auto p = static_cast<std::int64_t>(promptIds.size());
    const auto t = p + static_cast<std::int64_t>(textIds.size());
    // This is ceil(m / p × text / speed): 281 frames with 40 prompt and 60 text tokens at speed 1
    // give ceil(421.5) = 422.
    result.generated = static_cast<std::int64_t>(std::ceil(static_cast<double>(result.m) / static_cast<double>(p) *
                                                           static_cast<double>(textIds.size()) / speed));
    result.features = result.m + result.generated;
    // Up to 282 generated frames the small vocoder bucket is used, otherwise the 555 one, so 422
    // selects 555 and 211 selects 282.
    result.bucket = result.generated <= 282 ? 282 : 555;
    std::vector<std::int64_t> all = promptIds;
    all.insert(all.end(), textIds.begin(), textIds.end());
    double voice = 0;
    // The voice term sums every mel value times 0.1 and divides by 1024 × 100, giving one constant
    // that is added to every band.
    for (const auto& frame : mel) voice += std::accumulate(frame.begin(), frame.end(), 0.0) * 0.1;
    voice /= 1024.0 * 100.0;
    // There is one noise value per feature frame and band, prompt frames included. Generated frame
    // j reads row m + j, so the prompt's part of the stream is skipped rather than redrawn.
    const auto noise = LuxTtsNoise::gaussian(seed, static_cast<std::size_t>(result.features * 100));
    // This is the integer share of frames per token. Frames at or beyond t × perToken fall into
    // the pad slot t, matching tokensIndex.
    const std::int64_t perToken = result.features / t;
    const int L = result.bucket;
    // Bands are band-major with the bucket length L as stride, hence d * L + j. Columns past
    // generated keep log(1e-7), the fill for unused frames.
    std::vector<double> bands(static_cast<std::size_t>(100 * L), std::log(1e-7F));
    for (std::int64_t j = 0; j < result.generated; ++j) {
        const std::int64_t frame = result.m + j;
        const std::int64_t slot = frame < t * perToken ? frame / perToken : t;
        for (int d = 0; d < 100; ++d) {
            const float row = slot < t ? luxttstest::embedding(all[static_cast<std::size_t>(slot)], false, d)
                                       : luxttstest::embedding(0, true, d);
            bands[static_cast<std::size_t>(d * L + j)] = 10.0 * (noise[static_cast<std::size_t>(frame * 100 + d)] + row + voice);
        }
    }
    // A short vocoder returns only 100 × L samples. Otherwise the output is cut to (generated − 1)
    // × 512 samples, e.g. 421 × 512 = 215552 for 422 frames.
    const std::int64_t available = shortVocoder ? 100 * L : 512 * L;
    const std::int64_t kept = std::min(available, (result.generated - 1) * 512);
    for (std::int64_t k = 0; k < kept; ++k) {
        // Sample k reuses band values cyclically over the 100 × L grid, scaled and clipped to full
        // scale. A raised quiet prompt has its output multiplied by rms / 0.1.
        const double sample = std::clamp(luxttstest::vocoderScale * bands[static_cast<std::size_t>(k % (100 * L))], -1.0, 1.0);
        result.samples.push_back(static_cast<float>(rms < 0.1 ? sample * rms / 0.1 : sample));
    }
    return result;
}

// Tracks the largest absolute gap and where it occurs. A NaN in actual fails the !(… <= worst)
// test and is recorded as infinite, so it can never pass the 2e-4 bound.
void expectClose(const std::vector<float>& actual, const std::vector<float>& wanted, const std::string& label) {
    ASSERT_EQ(actual.size(), wanted.size()) << label;
    float worst = 0;
    std::size_t at = 0;
    for (std::size_t i = 0; i < actual.size(); ++i) {
        if (!(std::fabs(actual[i] - wanted[i]) <= worst)) {
            worst = std::isnan(actual[i]) ? INFINITY : std::fabs(actual[i] - wanted[i]);
            at = i;
        }
    }
    EXPECT_LT(worst, 2e-4F) << label << ": sample " << at << " is " << actual[at] << ", expected " << wanted[at];
}

class LuxTtsSynthesizerTest : public hubtest::HubTest {
protected:
    // Writes the fixture repository into the test folder, then opens it with the gpu variant on
    // CPU only and loads it.
    std::shared_ptr<LuxTtsModelStore> loadedStore(const luxttstest::RepositoryOptions& options = {}) {
        luxttstest::writeRepository(folder.path() / "luxtts", options);
        auto store = std::make_shared<LuxTtsModelStore>(folder.path(), "gpu", MLComputeUnits::cpuOnly);
        store->loadIfNeeded();
        return store;
    }
};

}  // namespace

TEST_F(LuxTtsSynthesizerTest, FollowsThePipelineThroughTheModels) {
    const LuxTtsSynthesizer synthesizer(loadedStore());
    const auto prompt = luxttstest::tone(72000, 0.2F);
    struct Case {
        float speed;
        std::int64_t generated, features;
        int bucket;
    };
    // A 72000-sample prompt gives 281 mel frames. Speed 2 halves the generated span to 211, which
    // drops the run into the 282 bucket.
    for (const auto& c : std::vector<Case>{{1.0F, 422, 703, 555}, {2.0F, 211, 492, 282}}) {
        hubtest::LogCapture log;
        const auto result = synthesizer.synthesize(letterIds(40), letterIds(60, 5), prompt, c.speed, 7);
        const auto wanted = expected(letterIds(40), letterIds(60, 5), prompt, c.speed, 7);
        EXPECT_EQ(result.sampleRate, 48000);
        EXPECT_EQ(result.promptFrames, 281);
        EXPECT_EQ(result.generatedFrames, c.generated);
        EXPECT_EQ(result.featuresLength, c.features);
        EXPECT_EQ(wanted.bucket, c.bucket);
        // Output length is (generated − 1) × 512 samples whichever bucket is used.
        EXPECT_EQ(result.samples.size(), static_cast<std::size_t>((c.generated - 1) * 512));
        expectClose(result.samples, wanted.samples, "speed " + std::to_string(c.speed));
        EXPECT_TRUE(log.has("LuxTTS synth: prompt 281 frames, generated " + std::to_string(c.generated) +
                            " frames (bucket " + std::to_string(c.bucket) + "), " +
                            std::to_string(result.samples.size()) + " samples @48kHz"));
    }
    // Some samples of the fixture exceed full scale and are clipped.
    const auto loud = synthesizer.synthesize(letterIds(40), letterIds(60, 5), prompt, 1.0F, 7).samples;
    // The fixture's scale drives some values past ±1, so the clamp must be reached at least once.
    EXPECT_TRUE(std::any_of(loud.begin(), loud.end(), [](float s) { return std::fabs(s) == 1.0F; }));
}

TEST_F(LuxTtsSynthesizerTest, QuietPromptIsRaisedAndTheOutputLoweredAgain) {
    const LuxTtsSynthesizer synthesizer(loadedStore());
    // Amplitude 0.05 puts this prompt below the 0.1 RMS target.
    const auto quiet = luxttstest::tone(72000, 0.05F);
    const auto result = synthesizer.synthesize(letterIds(40), letterIds(60), quiet, 2.0F, 11);
    expectClose(result.samples, expected(letterIds(40), letterIds(60), quiet, 2.0F, 11).samples, "quiet");

    // The same prompt already at the target level: twice the output of the quiet one.
    double squares = 0;
    for (const float s : quiet) squares += static_cast<double>(s) * s;
    const double gain = 0.1 / std::sqrt(squares / static_cast<double>(quiet.size()));
    std::vector<float> levelled(quiet);
    for (float& s : levelled) s = static_cast<float>(s * gain);
    // Levelling the prompt beforehand skips the internal raise and its matching output cut.
    // Dividing this output by gain must therefore reproduce the quiet run.
    auto halved = synthesizer.synthesize(letterIds(40), letterIds(60), levelled, 2.0F, 11).samples;
    for (float& s : halved) s = static_cast<float>(s / gain);
    expectClose(result.samples, halved, "levelled");
}

TEST_F(LuxTtsSynthesizerTest, LongPromptIsCutToFiveSeconds) {
    const LuxTtsSynthesizer synthesizer(loadedStore());
    auto prompt = luxttstest::tone(144000, 0.2F);
    // The part past five seconds would be silent: if it counted, the level and the mel would change.
    std::fill(prompt.begin() + 120000, prompt.end(), 0.0F);
    const auto cut = synthesizer.synthesize(letterIds(10), letterIds(3), prompt, 1.0F, 3);
    // This is the frame count of the first 120000 samples, not of all 144000.
    EXPECT_EQ(cut.promptFrames, 469);
    const auto head = synthesizer.synthesize(letterIds(10), letterIds(3), std::vector<float>(prompt.begin(), prompt.begin() + 120000), 1.0F, 3);
    EXPECT_EQ(cut.samples, head.samples);
}

TEST_F(LuxTtsSynthesizerTest, LimitsOfTokensFramesAndVocoders) {
    const LuxTtsSynthesizer synthesizer(loadedStore());
    struct Case {
        std::size_t promptSamples, promptTokens, textTokens;
        float speed;
        std::int64_t generated;  // 0: refused with the text below
        int bucket;
        std::string refusal;
    };
    // For the token limit, 255 tokens plus the pad slot fill 256 rows and one more is refused; 281
    // / 100 × 155 = 435.55 rounds up to 436. A one-frame prompt with one text token yields a
    // single generated frame, which is too short, while two frames suffice. 282 generated frames
    // still use the small bucket, 283 the large one, and 556 exceeds 555. The long prompt reaches
    // 469 + 704 = 1173 features, over 1024.
    const std::vector<Case> cases = {
        {72000, 100, 155, 1.0F, 436, 555, ""},
        {72000, 100, 156, 1.0F, 0, 0, "LuxTTS input exceeds the fixed CoreML shape bucket: prompt + text tokens 256 + pad slot > 256"},
        {512, 1, 1, 1.0F, 2, 282, ""},
        {256, 1, 1, 1.0F, 0, 0, "LuxTTS tokenizer failure: estimated only 1 generated frames \u2014 text too short"},
        {36096, 1, 2, 1.0F, 282, 282, ""},
        {72448, 1, 1, 1.0F, 283, 555, ""},
        {71168, 1, 2, 1.0F, 0, 0, "LuxTTS input exceeds the fixed CoreML shape bucket: generated frames 556 exceed the largest vocoder bucket (555)"},
        {144000, 40, 60, 1.0F, 0, 0, "LuxTTS input exceeds the fixed CoreML shape bucket: features length 1173 > 1024 frames (shorter text or shorter prompt required)"},
        {72000, 40, 60, 1e-30F, 0, 0, "LuxTTS input exceeds the fixed CoreML shape bucket: features length 4.214999986633911e+32 > 1024 frames (shorter text or shorter prompt required)"},
        {72000, 40, 60, 0.0F, 0, 0, "LuxTTS prompt audio invalid: speed must be > 0 (got 0.0)"},
        {72000, 40, 60, -1.5F, 0, 0, "LuxTTS prompt audio invalid: speed must be > 0 (got -1.5)"},
        {72000, 40, 60, std::numeric_limits<float>::quiet_NaN(), 0, 0, "LuxTTS prompt audio invalid: speed must be > 0 (got nan)"},
        {100, 1, 1, 1.0F, 0, 0, "LuxTTS prompt audio invalid: prompt too short for one mel frame"},
        {72000, 0, 5, 1.0F, 0, 0, "LuxTTS tokenizer failure: prompt produced no tokens"},
        {72000, 5, 0, 1.0F, 0, 0, "LuxTTS tokenizer failure: text produced no tokens"},
        {0, 5, 5, 1.0F, 0, 0, "LuxTTS prompt audio invalid: no samples"},
    };
    for (const auto& c : cases) {
        const std::string label = std::to_string(c.promptSamples) + " samples, " + std::to_string(c.promptTokens) + "+" +
                                  std::to_string(c.textTokens) + " tokens, speed " + std::to_string(c.speed);
        const auto call = [&] {
            return synthesizer.synthesize(letterIds(c.promptTokens), letterIds(c.textTokens), luxttstest::tone(c.promptSamples, 0.2F),
                                          c.speed, 1);
        };
        if (c.generated == 0) {
            // Refused cases compare the full message, numbers included.
            EXPECT_EQ(std::string(luxTtsFailure(call).what()), c.refusal) << label;
            continue;
        }
        const auto result = call();
        EXPECT_EQ(result.generatedFrames, c.generated) << label;
        EXPECT_EQ(result.samples.size(), static_cast<std::size_t>((c.generated - 1) * 512)) << label;
        EXPECT_EQ(expected(letterIds(c.promptTokens), letterIds(c.textTokens), luxttstest::tone(c.promptSamples, 0.2F), c.speed, 1).bucket,
                  c.bucket);
    }
}

TEST_F(LuxTtsSynthesizerTest, UnusableInputsAreRefused) {
    const LuxTtsSynthesizer synthesizer(loadedStore());
    const auto prompt = luxttstest::tone(72000, 0.2F);
    // An all-zero prompt has no level that can be raised, so it is refused.
    const auto silent = luxTtsFailure([&] { synthesizer.synthesize(letterIds(5), letterIds(5), std::vector<float>(72000, 0.0F), 1.0F, 1); });
    EXPECT_EQ(silent.text(), "prompt audio is silent");
    for (const float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
        auto poisoned = prompt;
        poisoned[1000] = bad;
        const auto error = luxTtsFailure([&] { synthesizer.synthesize(letterIds(5), letterIds(5), poisoned, 1.0F, 1); });
        EXPECT_EQ(error.kind(), LuxTtsError::Kind::invalidPromptAudio);
        EXPECT_EQ(error.text(), "prompt audio holds a sample that is not a finite number");
    }
    auto wide = letterIds(5);
    // 2^40 fits int64 but not the encoder's 32-bit input; the message prints the id in decimal.
    wide[2] = std::int64_t{1} << 40;
    const auto id = luxTtsFailure([&] { synthesizer.synthesize(letterIds(5), wide, prompt, 1.0F, 1); });
    EXPECT_EQ(id.kind(), LuxTtsError::Kind::tokenizerFailed);
    EXPECT_EQ(id.text(), "token id 1099511627776 does not fit the text encoder's 32-bit input");

    // More tokens than frames: every token would get less than one frame.
    const auto degenerate = luxTtsFailure([&] { synthesizer.synthesize(letterIds(5), letterIds(100), luxttstest::tone(2560, 0.2F), 100.0F, 1); });
    EXPECT_EQ(degenerate.kind(), LuxTtsError::Kind::degenerateDuration);
    // 2560 samples give 10 frames, and ceil(10 / 5 × 100 / 100) = 2 generated frames make 12
    // frames for 105 tokens.
    EXPECT_EQ(degenerate.featuresLength(), 12);
    EXPECT_EQ(degenerate.tokensCount(), 105);
}

TEST_F(LuxTtsSynthesizerTest, SeedsReproduceAndZeroIsReplaced) {
    const LuxTtsSynthesizer synthesizer(loadedStore());
    const auto prompt = luxttstest::tone(24000, 0.2F);
    const auto run = [&](std::uint64_t seed) { return synthesizer.synthesize(letterIds(8), letterIds(8), prompt, 1.0F, seed).samples; };
    EXPECT_EQ(run(42), run(42));
    EXPECT_NE(run(42), run(43));
    // Seed 0 yields exactly the run of this replacement seed.
    EXPECT_EQ(run(0), run(0xDEADBEEFCAFEBABEULL));
}

TEST_F(LuxTtsSynthesizerTest, ShortVocoderOutputKeepsTheFrameCounts) {
    luxttstest::RepositoryOptions options;
    options.shortVocoders = true;
    const LuxTtsSynthesizer synthesizer(loadedStore(options));
    const auto prompt = luxttstest::tone(72000, 0.2F);
    const auto result = synthesizer.synthesize(letterIds(40), letterIds(60), prompt, 1.0F, 5);
    EXPECT_EQ(result.generatedFrames, 422);
    EXPECT_EQ(result.featuresLength, 703);
    EXPECT_EQ(result.samples.size(), 55500u);
    expectClose(result.samples, expected(letterIds(40), letterIds(60), prompt, 1.0F, 5, true).samples, "short");
}

TEST_F(LuxTtsSynthesizerTest, ModelFailuresNameTheirStage) {
    const auto prompt = luxttstest::tone(24000, 0.2F);
    // 17 rows are the 8 prompt tokens, the 8 text tokens and the pad slot. The flat layout hands
    // back the whole 256 × 100 bucket as a single row, which the reader refuses.
    for (const auto& [layout, message] : std::vector<std::pair<luxttstest::EncoderOutput, std::string>>{
             {luxttstest::EncoderOutput::flat,
              "LuxTTS inference failed at TextEncoder: unexpected output layout: shape [1, 25600] strides [25600, 1] dtype "
              "65568 for 17\u00d7100 read"},
             {luxttstest::EncoderOutput::missing, "LuxTTS inference failed at TextEncoder: no token_embeds"}}) {
        // Each layout needs a fresh repository, so the previous one is deleted first.
        std::filesystem::remove_all(folder.path() / "luxtts");
        luxttstest::RepositoryOptions options;
        options.encoderOutput = layout;
        const LuxTtsSynthesizer synthesizer(loadedStore(options));
        EXPECT_EQ(std::string(luxTtsFailure([&] { synthesizer.synthesize(letterIds(8), letterIds(8), prompt, 1.0F, 1); }).what()), message);
    }

    // Unloaded under the synthesizer: the next model fetch says so.
    auto store = loadedStore();
    const LuxTtsSynthesizer synthesizer(store);
    // The synthesizer keeps the store it was given, so unloading the store afterwards makes the
    // next synthesis fail with notInitialized instead of reloading.
    store->unload();
    EXPECT_EQ(luxTtsFailure([&] { synthesizer.synthesize(letterIds(8), letterIds(8), prompt, 1.0F, 1); }).kind(),
              LuxTtsError::Kind::notInitialized);
}

TEST_F(LuxTtsSynthesizerTest, DamagedModelsGiveSpeechOrTheEngineError) {
    luxttstest::writeRepository(folder.path() / "luxtts");
    const auto prompt = luxttstest::tone(24000, 0.2F);
    unsigned seed = 100;
    for (const std::string& bundle : {ModelNames::LuxTts::textEncoderFile("gpu"), ModelNames::LuxTts::fmDecoderFile("gpu"),
                                      ModelNames::LuxTts::vocoder282File}) {
        const std::filesystem::path file = folder.path() / "luxtts" / bundle / "model.onnx";
        // Each model file gets fifty mutations from its own seed, and every run must finish or
        // throw LuxTtsError. At least one mutation of each file must be refused.
        const auto outcome = testsupport::runFileMutations({.name = bundle, .seed = seed++, .count = 50}, file, [&] {
            auto store = std::make_shared<LuxTtsModelStore>(folder.path(), "gpu", MLComputeUnits::cpuOnly);
            store->loadIfNeeded();
            LuxTtsSynthesizer(store).synthesize(letterIds(6), letterIds(6), prompt, 1.0F, 1);
        }, testsupport::isOneOf<LuxTtsError>);
        EXPECT_GT(outcome.rejected, 0) << bundle;
    }
}
