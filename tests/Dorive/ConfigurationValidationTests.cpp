// Settings that come from callers or model files are checked where they come in, with a text naming the field.
#include "Dorive/ASR/Parakeet/SlidingWindow/SlidingWindowAsrConfig.hpp"
#include "Dorive/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtConfig.hpp"
#include "Dorive/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtDecoderV3.hpp"
#include "Dorive/ASR/Parakeet/Streaming/Nemotron/NemotronStreamingConfig.hpp"
#include "Dorive/Diarizer/DiarizerTimeline.hpp"
#include "Dorive/Diarizer/DiarizerTimelineConfig.hpp"
#include "Dorive/Shared/ASRError.hpp"
#include "Dorive/Shared/Download/DownloadTypes.hpp"
#include "Dorive/VAD/VadManager.hpp"
#include "Platform/Concurrency/InvalidValueError.hpp"
#include "Platform/Numerics/MelFilterbank.hpp"
#include "support/FileWriting.hpp"
#include "support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

namespace dorive {
namespace {

// Starts from the Sortformer defaults, which pass validation in the first test, and applies one
// edit. Each case then differs from a valid configuration only in the field it sets.
DiarizerTimelineConfig timelineWith(const std::function<void(DiarizerTimelineConfig&)>& edit) {
    auto config = DiarizerTimelineConfig::sortformerDefault();
    edit(config);
    return config;
}

// Same pattern for a default-constructed TdtConfig.
TdtConfig tdtWith(const std::function<void(TdtConfig&)>& edit) {
    TdtConfig config;
    edit(config);
    return config;
}

using platform::numerics::MelFilterbankOptions;

// Same pattern for default MelFilterbankOptions.
MelFilterbankOptions melWith(const std::function<void(MelFilterbankOptions&)>& edit) {
    MelFilterbankOptions options;
    edit(options);
    return options;
}

// A VadConfig that differs from the default only in its threshold.
VadConfig vadWith(float threshold) {
    VadConfig config;
    config.defaultThreshold = threshold;
    return config;
}

TEST(ConfigurationValidation, DefaultsAndTheAllowedBoundariesPass) {
    EXPECT_NO_THROW(DiarizerTimelineConfig().validate());
    EXPECT_NO_THROW(DiarizerTimelineConfig::sortformerDefault().validate());
    // Zero stored frames is the lower bound; -1 fails below with "at least 0".
    EXPECT_NO_THROW(timelineWith([](auto& c) { c.maxStoredFrames = 0; }).validate());
    // The smallest positive normal float passes, so the rule is only "greater than zero"; 0,
    // negatives and NaN fail below.
    EXPECT_NO_THROW(timelineWith([](auto& c) { c.frameDurationSeconds = std::numeric_limits<float>::min(); }).validate());
    EXPECT_NO_THROW(VadConfig::defaultConfig().validate());
    EXPECT_NO_THROW(vadWith(0).validate());
    EXPECT_NO_THROW(vadWith(1).validate());
    EXPECT_NO_THROW(DownloadConfig::defaultConfig().validate());
    // A timeout of 0.001 s is positive and so passes. A stall window of 0 is allowed; the NaN case
    // below shows it is the third argument.
    EXPECT_NO_THROW(DownloadConfig(0.001, 0, 0, 1));  // the stall watchdog off
    EXPECT_NO_THROW(NemotronStreamingConfig().validate());
    // Every chunk-size preset gives a valid configuration.
    for (auto size : {NemotronChunkSize::ms560, NemotronChunkSize::ms1120, NemotronChunkSize::ms2240}) {
        EXPECT_NO_THROW(NemotronStreamingConfig::forChunkSize(size).validate());
    }
    EXPECT_NO_THROW(TdtConfig::defaultConfig().validate());
    // Decoding with no duration classes, a one-symbol step or no boundary search is defined behaviour.
    EXPECT_NO_THROW(tdtWith([](auto& c) {
                        c.durationBins = {};
                        c.maxSymbolsPerStep = 0;
                        c.boundarySearchFrames = 0;
                    }).validate());
    EXPECT_NO_THROW(MelFilterbankOptions().validate());
    // An empty band range and a single-sample transform give triangles of no width, not a failure.
    EXPECT_NO_THROW(platform::numerics::melFilterbank(melWith([](auto& o) {
        o.fftSize = 1;
        o.fMin = o.fMax = 0;
    })));
}

// Each case builds or validates one bad setting. It must throw platform::InvalidValueError whose
// text names the type, the field, the rule and the offending value, matched character for
// character.
TEST(ConfigurationValidation, BadValuesFailNamingTheFieldAndTheValue) {
    const float nan = std::nanf("");
    // The expected texts also fix how values are printed: NaN as "nan", infinity as "inf", and the
    // float -0.08f as "-0.08". The durationBins cases name the index of the bad entry, such as [2]
    // for -2 in {0, 1, -2}.
    const struct {
        std::function<void()> make;
        std::string text;
    } cases[] = {
        {[] { timelineWith([](auto& c) { c.numSpeakers = 0; }).validate(); },
         "DiarizerTimelineConfig.numSpeakers must be at least 1, not 0"},
        {[] { timelineWith([](auto& c) { c.frameDurationSeconds = 0; }).validate(); },
         "DiarizerTimelineConfig.frameDurationSeconds must be a positive number of seconds, not 0"},
        {[nan] { timelineWith([nan](auto& c) { c.frameDurationSeconds = nan; }).validate(); },
         "DiarizerTimelineConfig.frameDurationSeconds must be a positive number of seconds, not nan"},
        {[] { timelineWith([](auto& c) { c.frameDurationSeconds = -0.08f; }).validate(); },
         "DiarizerTimelineConfig.frameDurationSeconds must be a positive number of seconds, not -0.08"},
        {[] { timelineWith([](auto& c) { c.maxStoredFrames = -1; }).validate(); },
         "DiarizerTimelineConfig.maxStoredFrames must be at least 0, not -1"},
        // The timeline checks its settings when it is built.
        {[] { DiarizerTimeline(timelineWith([](auto& c) { c.frameDurationSeconds = 0; })); },
         "DiarizerTimelineConfig.frameDurationSeconds must be a positive number of seconds, not 0"},
        {[] { vadWith(1.5f).validate(); }, "VadConfig.defaultThreshold must be within [0, 1], not 1.5"},
        {[] { vadWith(-0.01f).validate(); }, "VadConfig.defaultThreshold must be within [0, 1], not -0.01"},
        {[nan] { vadWith(nan).validate(); }, "VadConfig.defaultThreshold must be within [0, 1], not nan"},
        // So does the detector.
        {[] { VadManager(true, vadWith(2)); }, "VadConfig.defaultThreshold must be within [0, 1], not 2"},
        {[] { DownloadConfig(0, 1, 120, 4); }, "DownloadConfig.timeout must be a positive number of seconds, not 0"},
        {[] { DownloadConfig(-5, 1, 120, 4); }, "DownloadConfig.timeout must be a positive number of seconds, not -5"},
        {[] { DownloadConfig(std::numeric_limits<double>::infinity(), 1, 120, 4); },
         "DownloadConfig.timeout must be a positive number of seconds, not inf"},
        {[] { DownloadConfig(30, 1, std::nan(""), 4); }, "DownloadConfig.stallWindow must be a number of seconds, not nan"},
        {[] { tdtWith([](auto& c) { c.durationBins = {0, 1, -2}; }).validate(); },
         "TdtConfig.durationBins[2] must be at least 0, not -2"},
        {[] { tdtWith([](auto& c) { c.boundarySearchFrames = -1; }).validate(); },
         "TdtConfig.boundarySearchFrames must be at least 0, not -1"},
        // The decoder checks the settings it is given, and so does the sliding-window configuration.
        {[] {
             ASRConfig config;
             config.tdtConfig.durationBins = {-1};
             TdtDecoderV3 decoder(config);
         },
         "TdtConfig.durationBins[0] must be at least 0, not -1"},
        {[] {
             SlidingWindowAsrConfig::defaultConfig()
                 .applyingTdtConfig(tdtWith([](auto& c) { c.boundarySearchFrames = -20; }))
                 .validate();
         },
         "TdtConfig.boundarySearchFrames must be at least 0, not -20"},
        {[] { melWith([](auto& o) { o.sampleRate = 0; }).validate(); },
         "MelFilterbankOptions.sampleRate must be a positive number of hertz, not 0"},
        {[] { melWith([](auto& o) { o.sampleRate = std::numeric_limits<double>::infinity(); }).validate(); },
         "MelFilterbankOptions.sampleRate must be a positive number of hertz, not inf"},
        {[] { melWith([](auto& o) { o.fftSize = 0; }).validate(); },
         "MelFilterbankOptions.fftSize must be at least 1, not 0"},
        {[] { melWith([](auto& o) { o.fMin = -1; }).validate(); },
         "MelFilterbankOptions.fMin must be a finite frequency of at least 0, not -1"},
        {[] { melWith([](auto& o) { o.fMax = std::nan(""); }).validate(); },
         "MelFilterbankOptions.fMax must be a finite frequency of at least fMin, not nan"},
        {[] { melWith([](auto& o) { o.fMin = 400; o.fMax = 300; }).validate(); },
         "MelFilterbankOptions.fMax must be a finite frequency of at least fMin, not 300"},
        // The filterbank checks its options before sizing anything from them.
        {[] { platform::numerics::melFilterbank(melWith([](auto& o) { o.fftSize = 0; })); },
         "MelFilterbankOptions.fftSize must be at least 1, not 0"},
    };
    // A case that returns normally is reported with its text. An exception of any other type is
    // not caught here, so it escapes the test body and gtest records a failure.
    for (const auto& c : cases) {
        try {
            c.make();
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const platform::InvalidValueError& error) {
            // Comparing the whole message makes a change in wording, field name or number
            // formatting fail the test.
            EXPECT_EQ(std::string(error.what()), c.text);
        }
    }
}

// A model's metadata.json gives the streaming geometry; one no chunk can run with fails as it is read, before
// anything is sized from it.
TEST(ConfigurationValidation, NemotronMetadataWithAnUnusableGeometryFailsWhereItIsRead) {
    testsupport::TemporaryFolder folder;
    // Writes the JSON as metadata.json in the temporary folder and reads it back. Fields the JSON
    // leaves out keep their defaults, which is why the pre_encode_cache messages quote
    // total_mel_frames 121 although the JSON never sets it.
    const auto read = [&](const std::string& json) {
        const auto file = folder / "metadata.json";
        testsupport::writeFileText(file, json);
        return NemotronStreamingConfig::fromFile(file);
    };
    // The cases mark the bounds. chunk_mel_frames must lie between 1 and 1000000, and
    // pre_encode_cache must be at least 0 and below total_mel_frames, so 121 against the default
    // 121 fails. Zero or negative decoder layer or hidden sizes all give the same "decoder state
    // sizes" text.
    const struct {
        std::string json;
        std::string text;
    } cases[] = {
        {R"({"chunk_mel_frames": -5})", "chunk_mel_frames -5"},
        {R"({"chunk_mel_frames": 0})", "chunk_mel_frames 0"},
        {R"({"chunk_mel_frames": 1000001, "total_mel_frames": 1000010})", "chunk_mel_frames 1000001"},
        {R"({"pre_encode_cache": 121})", "pre_encode_cache 121 with total_mel_frames 121"},
        {R"({"pre_encode_cache": -1})", "pre_encode_cache -1 with total_mel_frames 121"},
        {R"({"decoder_layers": 0})", "decoder state sizes"},
        {R"({"decoder_hidden": -640})", "decoder state sizes"},
    };
    for (const auto& c : cases) {
        try {
            read(c.json);
            ADD_FAILURE() << "accepted: " << c.json;
        } catch (const ASRError& error) {
            // ASRError puts "ASR processing failed: " before its message, and the reader adds
            // "Invalid Nemotron streaming geometry: " before the offending field and value.
            EXPECT_EQ(std::string(error.what()), "ASR processing failed: Invalid Nemotron streaming geometry: " + c.text)
                << c.json;
        }
    }
    // The upper bound itself is accepted: 1000000 chunk frames with a total of 1000009 are read,
    // while 1000001 fails above.
    const auto widest = read(R"({"chunk_mel_frames": 1000000, "total_mel_frames": 1000009})");
    EXPECT_EQ(widest.chunkMelFrames, 1000000);
    // A pre-encode cache of 0 passes even when the total is a single frame, since 0 is still below
    // the total.
    EXPECT_EQ(read(R"({"pre_encode_cache": 0, "total_mel_frames": 1})").preEncodeCache, 0);
}

}  // namespace
}  // namespace dorive
