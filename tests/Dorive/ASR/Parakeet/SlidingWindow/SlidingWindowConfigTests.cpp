// Window geometry, presets, validation messages, the engine settings derived from them, the update record and
// the error texts of the sliding-window engine.

#include "Dorive/ASR/Parakeet/SlidingWindow/SlidingWindowAsrConfig.hpp"
#include "Dorive/ASR/Parakeet/SlidingWindow/SlidingWindowAsrError.hpp"
#include "Dorive/ASR/Parakeet/SlidingWindow/SlidingWindowTranscriptionUpdate.hpp"
#include "Dorive/Shared/ASRError.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace dorive {
namespace {

// Returns an empty string when validate passes; otherwise returns the message and also checks that
// the error kind is invalidConfiguration. Any other exception type escapes and fails the test.
std::string validationMessage(const SlidingWindowAsrConfig& config) {
    try {
        config.validate();
    } catch (const SlidingWindowAsrError& error) {
        EXPECT_EQ(error.kind(), SlidingWindowAsrError::Kind::invalidConfiguration);
        return error.localizedDescription();
    }
    return "";
}

TEST(SlidingWindowConfigTest, PresetsAndCustomGeometry) {
    const auto& standard = SlidingWindowAsrConfig::defaultConfig();
    const auto& streaming = SlidingWindowAsrConfig::streaming();
    // Both presets fill the encoder's limit: 2 + 11 + 2 seconds at 16 kHz is 240000 samples.
    EXPECT_EQ(standard.windowSamples(), 240000);
    EXPECT_EQ(streaming.windowSamples(), 240000);
    EXPECT_NO_THROW(standard.validate());
    EXPECT_NO_THROW(streaming.validate());
    EXPECT_EQ(standard.hypothesisChunkSeconds, 2.0);
    EXPECT_EQ(streaming.hypothesisChunkSeconds, 1.0);
    EXPECT_EQ(standard.confirmationThreshold, 0.85);
    EXPECT_EQ(streaming.confirmationThreshold, 0.80);
    EXPECT_EQ(standard.minContextForConfirmation, 10.0);
    EXPECT_FALSE(standard.tdtConfig);
    EXPECT_FALSE(standard.language);

    struct Row {
        double chunk;
        double hypothesis;
        std::int64_t window;
    };
    // Window = (2 + chunk + 2) × 16000. For example, 1.5 s gives 5.5 × 16000 = 88000. Hypothesis
    // chunks are half the chunk, capped at 1.0: 1.5 gives 0.75, 11 gives 1.0.
    for (const Row& row : {Row{11, 1.0, 240000}, Row{1.5, 0.75, 88000}, Row{11.5, 1.0, 248000}, Row{0.5, 0.25, 72000}}) {
        SCOPED_TRACE(row.chunk);
        // custom does not validate. The 11.5 s row builds a 248000-sample window that validate
        // rejects below.
        const auto custom = SlidingWindowAsrConfig::custom(row.chunk, 0.9);
        // The two-argument constructor takes the threshold first and the chunk second, the reverse
        // of custom.
        EXPECT_EQ(custom, SlidingWindowAsrConfig(0.9, row.chunk));
        EXPECT_EQ(custom.chunkSeconds, row.chunk);
        EXPECT_EQ(custom.hypothesisChunkSeconds, row.hypothesis);
        EXPECT_EQ(custom.leftContextSeconds, 2.0);
        EXPECT_EQ(custom.rightContextSeconds, 2.0);
        EXPECT_EQ(custom.minContextForConfirmation, 10.0);
        EXPECT_EQ(custom.confirmationThreshold, 0.9);
        EXPECT_EQ(custom.windowSamples(), row.window);
    }
    // A NaN chunk still yields the capped hypothesis of 1.0 rather than NaN.
    EXPECT_EQ(SlidingWindowAsrConfig::custom(std::nan(""), 0.9).hypothesisChunkSeconds, 1.0);

    // Each field is truncated on its own: a hundred-thousandth of a second is 0.16 samples, so none.
    SlidingWindowAsrConfig tiny(11.0, 1.0, 0.00001, 0.00001, 10, 0.8);
    // The chunk alone gives 11 × 16000 = 176000, and each context adds 0.
    EXPECT_EQ(tiny.windowSamples(), 176000);
}

TEST(SlidingWindowConfigTest, ValidationRefusesWindowsTheEncoderCannotTakeAndSchedulesThatCannotRun) {
    // Rejection is measured in samples, and the message gives both seconds and samples for the sum
    // and the limit.
    EXPECT_EQ(validationMessage(SlidingWindowAsrConfig::custom(11.5, 0.9)),
              "Invalid configuration: leftContextSeconds + chunkSeconds + rightContextSeconds = 15.5s (248000 samples) "
              "exceeds the model's maximum input of 15.0s (240000 samples at 16 kHz)");
    EXPECT_EQ(validationMessage(SlidingWindowAsrConfig(13, 1, 2, 2, 10, 0.85)),
              "Invalid configuration: leftContextSeconds + chunkSeconds + rightContextSeconds = 17.0s (272000 samples) "
              "exceeds the model's maximum input of 15.0s (240000 samples at 16 kHz)");
    // Exactly 15 s passes, one sample more does not.
    EXPECT_EQ(validationMessage(SlidingWindowAsrConfig(10, 1, 3, 2, 10, 0.85)), "");
    // 10.001 s is 160016 samples, so 3 + 10.001 + 2 reaches 240016, over 240000.
    EXPECT_NE(validationMessage(SlidingWindowAsrConfig(10.001, 1, 3, 2, 10, 0.85)), "");

    const double inf = std::numeric_limits<double>::infinity();
    struct Row {
        SlidingWindowAsrConfig config;
        const char* mentions;
    };
    // Non-finite values are named by field. 1e300 is finite but far too many samples, and it also
    // names chunkSeconds. A chunk with no whole sample, including zero and negative chunks, says
    // "no samples". Negative contexts say "negative".
    for (const Row& row : {Row{{std::nan(""), 1, 2, 2, 10, 0.8}, "chunkSeconds"},
                           Row{{11, 1, inf, 2, 10, 0.8}, "leftContextSeconds"},
                           Row{{11, 1, 2, -inf, 10, 0.8}, "rightContextSeconds"},
                           Row{{1e300, 1, 2, 2, 10, 0.8}, "chunkSeconds"},
                           Row{{0.00001, 1, 2, 2, 10, 0.8}, "no samples"},
                           Row{{0, 1, 2, 2, 10, 0.8}, "no samples"},
                           Row{{-3, 1, 2, 2, 10, 0.8}, "no samples"},
                           Row{{11, 1, -1, 2, 10, 0.8}, "negative"},
                           Row{{11, 1, 2, -0.5, 10, 0.8}, "negative"}}) {
        const auto message = validationMessage(row.config);
        SCOPED_TRACE(message);
        // Every rejection shares this prefix, from the invalidConfiguration error.
        EXPECT_TRUE(message.starts_with("Invalid configuration: "));
        EXPECT_NE(message.find(row.mentions), std::string::npos);
    }
}

TEST(SlidingWindowConfigTest, EngineSettingsCarryTheTdtSettingsAndLanguage) {
    // The preset carries no TDT settings or language, so the derived engine config uses
    // TdtConfig::defaultConfig and these fixed engine values.
    const ASRConfig plain = SlidingWindowAsrConfig::defaultConfig().asrConfig();
    EXPECT_EQ(plain.sampleRate, 16000);
    EXPECT_EQ(plain.tdtConfig, TdtConfig::defaultConfig());
    EXPECT_EQ(plain.tdtConfig.durationBins, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(plain.tdtConfig.blankId, 8192);
    EXPECT_EQ(plain.tdtConfig.maxTokensPerChunk, 150);
    EXPECT_EQ(plain.encoderHiddenSize, 1024);
    EXPECT_EQ(plain.parallelChunkConcurrency, 4);
    EXPECT_TRUE(plain.streamingEnabled);
    EXPECT_EQ(plain.streamingThreshold, 480000);
    EXPECT_FALSE(plain.melChunkContextOverride);
    EXPECT_FALSE(plain.dualDecodeArbitration);
    EXPECT_TRUE(plain.seamGapRepair);
    EXPECT_EQ(plain.seamGapRepairMinGapSeconds, 1.5);

    TdtConfig settings;
    settings.maxSymbolsPerStep = 3;
    settings.durationBins = {0, 2};
    // Each applying call returns an adjusted config, and the preset's own threshold of 0.80
    // survives both.
    const auto tuned = SlidingWindowAsrConfig::streaming().applyingTdtConfig(settings).applyingLanguage(Language::german);
    EXPECT_EQ(tuned.asrConfig().tdtConfig, settings);
    EXPECT_EQ(tuned.language, Language::german);
    EXPECT_EQ(tuned.confirmationThreshold, 0.80);
    // nullopt clears the language instead of keeping the previous one.
    EXPECT_FALSE(tuned.applyingLanguage(std::nullopt).language);
    // Clearing the TDT settings brings back the default TdtConfig in the derived engine config.
    EXPECT_EQ(tuned.applyingTdtConfig(std::nullopt).asrConfig().tdtConfig, TdtConfig::defaultConfig());
}

TEST(SlidingWindowConfigTest, UpdateTokensComeFromTheTimingsOnly) {
    // Token ids alone produce no token strings; tokens() reads only the per-token timings.
    const SlidingWindowTranscriptionUpdate bare("hi", true, 0.9f, {}, {5, 6}, {});
    EXPECT_TRUE(bare.tokens().empty());
    const SlidingWindowTranscriptionUpdate timed("hi there", false, 0.9f, {}, {5, 6},
                                                 {{" hi", 5, 0.0, 0.08, 0.9f}, {" there", 6, 0.08, 0.16, 0.9f}});
    EXPECT_EQ(timed.tokens(), (std::vector<std::string>{" hi", " there"}));
}

TEST(SlidingWindowConfigTest, ErrorTexts) {
    const auto wrapped = std::make_exception_ptr(ASRError::processingFailed("boom"));
    struct Row {
        SlidingWindowAsrError error;
        const char* description;
        const char* printed;
    };
    // The description and what() match. debugDescription is the case name, with its argument in
    // parentheses when there is one. Wrapped errors show the inner error's description.
    for (const Row& row : {
             Row{SlidingWindowAsrError::streamAlreadyExists(AudioSource::system), "A stream already exists for source: system",
                 "streamAlreadyExists(system)"},
             Row{SlidingWindowAsrError::audioBufferProcessingFailed(wrapped),
                 "Audio buffer processing failed: ASR processing failed: boom",
                 "audioBufferProcessingFailed(ASR processing failed: boom)"},
             Row{SlidingWindowAsrError::audioConversionFailed(wrapped), "Audio conversion failed: ASR processing failed: boom",
                 "audioConversionFailed(ASR processing failed: boom)"},
             Row{SlidingWindowAsrError::modelProcessingFailed(wrapped), "Model processing failed: ASR processing failed: boom",
                 "modelProcessingFailed(ASR processing failed: boom)"},
             Row{SlidingWindowAsrError::invalidConfiguration("x"), "Invalid configuration: x", "invalidConfiguration(x)"},
             Row{SlidingWindowAsrError::modelsNotLoaded(), "ASR models have not been loaded", "modelsNotLoaded"},
             Row{SlidingWindowAsrError::bufferOverflow(), "Audio buffer overflow occurred", "bufferOverflow"},
         }) {
        EXPECT_EQ(row.error.localizedDescription(), row.description);
        EXPECT_STREQ(row.error.what(), row.description);
        EXPECT_EQ(row.error.debugDescription(), row.printed);
    }
    // A plain standard exception is described by its what() text.
    EXPECT_EQ(describeError(std::make_exception_ptr(std::runtime_error("plain"))), "plain");
}

}  // namespace
}  // namespace dorive
