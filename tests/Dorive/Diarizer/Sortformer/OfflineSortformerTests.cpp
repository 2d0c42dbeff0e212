// The whole-file Sortformer diarizer: window geometry, slot stitching and the conversation end to end.
#include "../../Shared/Download/HubTestSupport.hpp"
#include "../DiarizerTestSupport.hpp"
#include "../StreamingDiarizationModels.hpp"
#include "../StreamingDiarizerTestSupport.hpp"
#include "Dorive/Diarizer/Sortformer/Offline/OfflineSortformerDiarizer.hpp"
#include "Dorive/Diarizer/Sortformer/Offline/SortformerSpeakerStitcher.hpp"
#include "Dorive/Diarizer/Sortformer/SortformerError.hpp"
#include "Platform/ML/MLModelError.hpp"
#include "support/Mutations.hpp"

#include <gtest/gtest.h>

#include <iostream>

using namespace dorive;
using diarizationtest::LogLines;
using platform::ml::MLComputeUnits;
using testsupport::OnnxBuilder;
using testsupport::OnnxType;
namespace fs = std::filesystem;

namespace {

// Returns the conversation's first `seconds` at 16 kHz: the copy is clamped to the recording's
// length and then padded with zeros to the full length.
std::vector<float> leadingSeconds(double seconds) {
    const auto& samples = testsupport::conversation().samples;
    std::vector<float> out(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(std::min<double>(
                                                                 seconds * 16000, static_cast<double>(samples.size()))));
    out.resize(static_cast<std::size_t>(seconds * 16000), 0.0f);
    return out;
}

std::map<std::int64_t, std::vector<DiarizerSegment>> bySlot(const DiarizerTimeline& timeline) {
    std::map<std::int64_t, std::vector<DiarizerSegment>> out;
    for (const auto& [slot, speaker] : timeline.speakers()) out[slot] = speaker->finalizedSegments();
    return out;
}

class OfflineSortformerTest : public hubtest::HubTest {
protected:
    // Writes the graph as a bundle under folder/local and loads it at fp16 with the given overlap.
    OfflineSortformerModels local(const OnnxBuilder& graph, const std::string& name, std::int64_t overlap = 100) {
        const auto bundle = testsupport::writeCompiledBundle(folder / "local", name, graph);
        return OfflineSortformerModels::load({ModelNames::Sortformer::ModelPrecision::fp16, overlap}, bundle,
                                             MLComputeUnits::cpuOnly);
    }
    // The diarizer's config and its models get the same overlap, so they agree on window geometry.
    std::unique_ptr<OfflineSortformerDiarizer> diarizer(const OnnxBuilder& graph, const std::string& name,
                                                        std::int64_t overlap = 100,
                                                        std::optional<DiarizerTimelineConfig> timeline = std::nullopt) {
        auto made = std::make_unique<OfflineSortformerDiarizer>(
            OfflineSortformerConfig{ModelNames::Sortformer::ModelPrecision::fp16, overlap}, timeline);
        made->initialize(local(graph, name, overlap));
        return made;
    }
    // Gaps shorter than 0.5 s stay inside a speaker's segment.
    static DiarizerTimelineConfig merging() {
        auto config = DiarizerTimelineConfig::sortformerDefault();
        config.setMinDurationOff(0.5f);
        return config;
    }
    // Points the data home into the test folder, which is where the hub download is later found.
    testsupport::ScopedEnvironment dataHome{"XDG_DATA_HOME", (folder / "data").string()};
};

}  // namespace

TEST(SortformerSpeakerStitcher, PermutationsMapWindowSlotsToGlobalSlots) {
    using S = SortformerSpeakerStitcher;
    // alignment(global, window, frames, slots) returns, for each window slot, the global slot
    // whose activity it matches: global slot 0 and window slot 1 are both active, so window slot 1
    // maps to 0 and window slot 0 to 1.
    EXPECT_EQ(S::alignment(std::vector<float>{1, 0, 1, 0}, std::vector<float>{0, 1, 0, 1}, 2, 2),
              (std::vector<std::int64_t>{1, 0}));
    // No global activity gives the identity mapping.
    EXPECT_EQ(S::alignment(std::vector<float>(8, 0.0f), std::vector<float>(8, 1.0f), 2, 4),
              (std::vector<std::int64_t>{0, 1, 2, 3}));
    // Zero frames also give the identity, sized by the slot count.
    EXPECT_EQ(S::alignment({}, {}, 0, 3), (std::vector<std::int64_t>{0, 1, 2}));
    // Two values where 2 frames × 2 slots need four: the identity is returned.
    EXPECT_EQ(S::alignment(std::vector<float>{1, 0}, std::vector<float>{0, 1}, 2, 2), (std::vector<std::int64_t>{0, 1}));
    // Window slot s holds global slot (s + 1) mod 4: the result undoes the rotation.
    std::vector<float> global, window;
    for (int t = 0; t < 8; ++t) {
        for (int s = 0; s < 4; ++s) global.push_back(t % 4 == s ? 1.0f : 0.0f);
        for (int s = 0; s < 4; ++s) window.push_back(t % 4 == (s + 1) % 4 ? 0.9f : 0.1f);
    }
    EXPECT_EQ(S::alignment(global, window, 8, 4), (std::vector<std::int64_t>{1, 2, 3, 0}));
}

TEST_F(OfflineSortformerTest, WindowGeometry) {
    struct Case {
        std::size_t samples;
        std::int64_t overlap;
        std::string log;
    };
    // Output frames are ceil(mel frames / 8), and overlap counts output frames, so a window of
    // 3072 mel frames with overlap 100 hops 3072 − 800 = 2272. For 60 s, 6001 mel frames give 751
    // frames and need starts 0, 2272 and 4544. Overlap 383 of 384 frames hops one frame, so 388
    // frames need 388 − 384 + 1 = 5 windows.
    const std::vector<Case> cases = {
        {480000, 100, "Offline diarization: 1 window(s), 376 frames"},   // 30 s: 3001 mel frames
        {491248, 100, "Offline diarization: 2 window(s), 384 frames"},   // exactly 3072 mel frames
        {960000, 100, "Offline diarization: 3 window(s), 751 frames"},   // 60 s: windows at 0, 2272, 4544
        {960000, 0, "Offline diarization: 2 window(s), 751 frames"},     // windows abut
        {960000, -5, "Offline diarization: 2 window(s), 751 frames"},    // used as 0
        {496000, 500, "Offline diarization: 5 window(s), 388 frames"},   // used as 383: a hop of one frame
    };
    const auto graph = diarizationtest::offlineSortformerModel();
    for (const auto& c : cases) {
        LogLines log;
        auto made = diarizer(graph, "g" + std::to_string(c.overlap), c.overlap);
        const auto timeline = made->processComplete(std::vector<float>(c.samples, 0.001f));
        EXPECT_TRUE(log.has(c.log)) << c.log;
        // The expected frame count is read from the end of the expected log line.
        EXPECT_EQ(timeline->numFinalizedFrames(), std::stoll(c.log.substr(c.log.rfind(", ") + 2)));
        EXPECT_EQ(timeline->numTentativeFrames(), 0);
    }
    auto made = diarizer(graph, "empty");
    LogLines log;
    const auto empty = made->processComplete({});
    EXPECT_EQ(empty->numFrames(), 0);
    // Empty audio gives an empty timeline with the default config for 4 speakers at 0.08 s frames,
    // and nothing is logged.
    EXPECT_EQ(empty->config(), DiarizerTimelineConfig::defaultConfig(4, 0.08f));
    EXPECT_TRUE(made->processComplete({}, 44100.0)->speakers().empty());
    EXPECT_TRUE(log.empty());
}

TEST_F(OfflineSortformerTest, RotatedWindowSlotsAreStitchedBack) {
    const auto audio = leadingSeconds(60.0);  // the third window's slots rotate by one
    auto plain = diarizer(diarizationtest::offlineSortformerModel(false), "plain", 100, merging());
    auto rotating = diarizer(diarizationtest::offlineSortformerModel(true), "rotating", 100, merging());
    const auto expected = bySlot(*plain->processComplete(audio));
    EXPECT_EQ(expected.size(), 3u);
    // With overlap, stitching maps the rotated third window back onto the plain model's slots.
    EXPECT_EQ(bySlot(*rotating->processComplete(audio)), expected);

    // Without overlap nothing is aligned: the second window's voices stay in their rotated slots.
    auto abutting = diarizer(diarizationtest::offlineSortformerModel(true), "abutting", 0, merging());
    const auto unaligned = bySlot(*abutting->processComplete(audio));
    ASSERT_TRUE(unaligned.contains(3));
    // Without overlap the second window starts at mel frame 3072, which is 384 × 0.08 = 30.72 s,
    // so its voices appear in rotated slots from there on.
    EXPECT_GE(unaligned.at(3).front().startTime(), 30.72f);
}

TEST_F(OfflineSortformerTest, ConversationFromTheHubAndFromAFile) {
    const fs::path hub = folder / "hub";
    // The hub layout the config's precision and version look for.
    testsupport::writeCompiledBundle(hub / "v3/fp16", "SortformerOffline_v2.1", diarizationtest::offlineSortformerModel(true));
    server.serveHubRepository("Vornhall/diar-streaming-sortformer-coreml", hub);
    OfflineSortformerDiarizer made(OfflineSortformerConfig::offlineV2_1(), merging());
    EXPECT_FALSE(made.isAvailable());
    // Before any model is installed, processing throws SortformerError.
    EXPECT_THROW(made.processComplete(leadingSeconds(1.0)), SortformerError);
    made.initializeFromHuggingFace(MLComputeUnits::cpuOnly);
    EXPECT_TRUE(made.isAvailable());
    // The downloaded bundle is stored under the redirected data home.
    EXPECT_TRUE(fs::exists(folder / "data/Dorive/Models/sortformer/v3/fp16/SortformerOffline_v2.1.mlmodelc"));

    const auto timeline = made.processComplete(testsupport::conversation().samples, 16000.0);
    const auto der = diarizationtest::conversationDER(*timeline);
    std::cout << "whole-file Sortformer conversation DER " << der.der << " (miss " << der.miss << " s, false alarm "
              << der.falseAlarm << " s, confusion " << der.confusion << " s)" << std::endl;
    EXPECT_LE(der.der, 0.10);
    EXPECT_TRUE(diarizationtest::oneToOne(der));

    // The same conversation read from an 8 kHz file.
    const auto fromFile = made.processCompleteAudioFileURL(diarizationtest::conversationAt(8000));
    EXPECT_TRUE(diarizationtest::oneToOne(diarizationtest::conversationDER(*fromFile)));

    // A second set of models replaces the first.
    made.initialize(local(diarizationtest::offlineSortformerModel(false), "again"));
    EXPECT_TRUE(made.isAvailable());
}

TEST_F(OfflineSortformerTest, OutputsThatDoNotCoverTheWindowFail) {
    OnnxBuilder shortOutput;
    // Cuts mel to 4 channels × 10 frames and transposes them, so speaker_preds holds 10 frames × 4
    // slots = 40 values.
    shortOutput.input("mel", OnnxType::Float32, {1, 128, 3072})
        .input("mel_length", OnnxType::Int32, {1})
        .constant("starts", OnnxType::Int64, {2}, {0, 0})
        .constant("ends", OnnxType::Int64, {2}, {4, 10})
        .constant("axes", OnnxType::Int64, {2}, {1, 2})
        .node("Slice", {"mel", "starts", "ends", "axes"}, {"cut"})
        .node("Transpose", {"cut"}, {"speaker_preds"}, {testsupport::OnnxAttribute::ints("perm", {0, 2, 1})})
        .output("speaker_preds", OnnxType::Float32, {1, 10, 4});
    auto made = diarizer(shortOutput, "short");
    try {
        made->processComplete(leadingSeconds(5.0));
        FAIL();
    } catch (const SortformerError& error) {
        EXPECT_EQ(error.kind(), SortformerError::Kind::inferenceFailed);
        // 5 s are 80000 samples, 501 mel frames and ceil(501 / 8) = 63 frames, which need 63 × 4 =
        // 252 values.
        EXPECT_EQ(error.message(), "speaker_preds holds 40 values, a window of 63 frames needs 252");
    }

    OnnxBuilder renamed;
    renamed.input("mel", OnnxType::Float32, {1, 128, 3072})
        .input("mel_length", OnnxType::Int32, {1})
        .node("Identity", {"mel"}, {"other"})
        .output("other", OnnxType::Float32, {1, 128, 3072});
    auto missing = diarizer(renamed, "renamed");
    try {
        missing->processComplete(leadingSeconds(5.0));
        FAIL();
    } catch (const SortformerError& error) {
        EXPECT_EQ(std::string(error.what()), "Inference failed: Missing speaker_preds");
    }
    // A failed inference leaves the diarizer available.
    EXPECT_TRUE(missing->isAvailable());
}

TEST_F(OfflineSortformerTest, DamagedModelsGiveSegmentsOrTheirErrors) {
    const auto bundle = testsupport::writeCompiledBundle(folder / "damaged", "offline", diarizationtest::offlineSortformerModel(true));
    const auto audio = leadingSeconds(4.0);
    const OfflineSortformerConfig config{ModelNames::Sortformer::ModelPrecision::fp16, 100};
    // Runs the body against 120 damaged copies of model.onnx (seed 150), with SortformerError and
    // MLModelError as the accepted failures, and requires at least one copy to be rejected.
    const auto outcome = testsupport::runFileMutations({.name = "whole-file Sortformer model", .seed = 150, .count = 120},
                                                       bundle / "model.onnx", [&] {
        OfflineSortformerDiarizer made(config, merging());
        made.initialize(OfflineSortformerModels::load(config, bundle, MLComputeUnits::cpuOnly));
        made.processComplete(audio);
    }, testsupport::isOneOf<SortformerError, platform::ml::MLModelError>);
    EXPECT_GT(outcome.rejected, 0);
}
