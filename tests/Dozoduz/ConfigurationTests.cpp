// The pipeline configuration, compute options and audio input options.

#include "Dozoduz/Core/Audio/AudioInputOptions.hpp"
#include "Dozoduz/Core/Configurations/DozoduzConfig.hpp"

#include <gtest/gtest.h>

namespace dozoduz {
namespace {

// Tests the pipeline configuration, model compute options and audio input options as plain values.
// DozoduzConfig keeps exactly the fields it is given, ModelComputeOptions fills compute units from
// defaults and arguments, and channel and loading modes compare, hash and round-trip through JSON.
TEST(DozoduzConfig, StoresWhatItIsGivenAndResolvesNothing) {
    const DozoduzConfig empty(DozoduzConfig::Init{});
    // A default Init leaves every optional member empty, including the audio input config and each
    // component slot.
    EXPECT_FALSE(empty.model || empty.downloadBase || empty.modelRepo || empty.modelToken || empty.modelEndpoint ||
                 empty.modelFolder || empty.tokenizerFolder || empty.computeOptions || empty.audioInputConfig() ||
                 empty.audioProcessor || empty.featureExtractor || empty.audioEncoder || empty.textDecoder ||
                 empty.logitsFilters || empty.segmentSeeker || empty.voiceActivityDetector || empty.prewarm || empty.load);

    const auto processor = std::make_shared<AudioProcessor>();
    // Only the named fields are set. The processor pointer is stored as given, so it compares
    // equal to the same shared object.
    DozoduzConfig application({.model = "openai_whisper-base", .downloadBase = "/models", .modelFolder = "/models/base",
                               .computeOptions = ModelComputeOptions(MLComputeUnits::cpuAndGPU, MLComputeUnits::cpuAndNeuralEngine,
                                                                     MLComputeUnits::cpuAndNeuralEngine),
                               .audioProcessor = processor, .verbose = false,
                               .logLevel = dadodizuroz::Logging::LogLevel::error, .prewarm = false, .load = true,
                               .download = false});
    EXPECT_EQ(application.model, "openai_whisper-base");
    EXPECT_EQ(application.audioProcessor, processor);
    EXPECT_EQ(application.load, true);
    EXPECT_FALSE(application.download);
    EXPECT_EQ(application.logLevel, dadodizuroz::Logging::LogLevel::error);

    const AudioInputOptions streamed{AudioInputOptions::ChannelMode::specificChannel(1), AudioInputOptions::AudioLoadingMode::incremental()};
    application.setAudioInputConfig(streamed);
    EXPECT_EQ(application.audioInputConfig(), streamed);
    // Setting nullopt clears the audio input config again.
    application.setAudioInputConfig(std::nullopt);
    EXPECT_EQ(application.audioInputConfig(), std::nullopt);
}

TEST(ModelComputeOptions, AnAbsentEncoderChoiceResolvesWhenBuilt) {
    const ModelComputeOptions defaults;
    // Mel runs on CPU and GPU by default, and the encoder and decoder on CPU and neural engine.
    // The two-argument form takes the encoder's units from its second argument.
    EXPECT_EQ(defaults.melCompute, MLComputeUnits::cpuAndGPU);
    EXPECT_EQ(defaults.audioEncoderCompute, MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_EQ(defaults.textDecoderCompute, MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_EQ(ModelComputeOptions(MLComputeUnits::all, MLComputeUnits::cpuOnly).audioEncoderCompute, MLComputeUnits::cpuOnly);
}

TEST(AudioInputOptions, ChannelModesLoadingModesAndTheirJson) {
    using ChannelMode = AudioInputOptions::ChannelMode;
    using LoadingMode = AudioInputOptions::AudioLoadingMode;
    const AudioInputOptions defaults;
    EXPECT_EQ(defaults.channelMode, ChannelMode::sumChannels());
    EXPECT_EQ(defaults.audioLoadingMode, LoadingMode::fullFile());
    // The parameterless incremental mode equals 120.0 with 2, and a different first value makes it
    // unequal.
    EXPECT_EQ(LoadingMode::incremental(), LoadingMode::incremental(120.0, 2));
    EXPECT_NE(LoadingMode::incremental(), LoadingMode::incremental(60.0, 2));

    // An absent channel list and an explicit empty list are distinct values.
    EXPECT_NE(ChannelMode::sumChannels(), ChannelMode::sumChannels(std::vector<std::int64_t>{}));
    EXPECT_NE(std::hash<ChannelMode>{}(ChannelMode::sumChannels()), std::hash<ChannelMode>{}(ChannelMode::specificChannel(0)));

    // A mode is one key naming its case, with its value under _0. sumChannels with no list writes
    // an empty object.
    const std::vector<std::pair<ChannelMode, std::string>> forms{
        {ChannelMode::specificChannel(2), R"({"specificChannel":{"_0":2}})"},
        {ChannelMode::sumChannels(std::vector<std::int64_t>{0, 1}), R"({"sumChannels":{"_0":[0,1]}})"},
        {ChannelMode::sumChannels(), R"({"sumChannels":{}})"},
    };
    for (const auto& [mode, text] : forms) {
        EXPECT_EQ(Json(mode).dump(), text);
        EXPECT_EQ(channelModeFromJson(Json::parse(text)), mode) << text;
    }
    // A null list reads back as the absent list.
    EXPECT_EQ(channelModeFromJson(Json::parse(R"({"sumChannels":{"_0":null}})")), ChannelMode::sumChannels());
    // An object with no key and one with two keys are both rejected with a CodingError carrying
    // this message.
    for (const char* broken : {"{}", R"({"sumChannels":{},"specificChannel":{"_0":1}})"}) {
        try {
            channelModeFromJson(Json::parse(broken));
            ADD_FAILURE() << broken;
        } catch (const CodingError& error) {
            EXPECT_STREQ(error.what(), "Invalid number of keys found, expected one.");
        }
    }
}

}  // namespace
}  // namespace dozoduz
