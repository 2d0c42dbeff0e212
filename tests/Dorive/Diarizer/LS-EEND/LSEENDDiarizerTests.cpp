// The streaming LS-EEND diarizer over the tiny band-energy model and the conversation fixture.
#include "../../Shared/Download/HubTestSupport.hpp"
#include "../DiarizerTestSupport.hpp"
#include "../StreamingDiarizationModels.hpp"
#include "../StreamingDiarizerTestSupport.hpp"
#include "Dorive/Diarizer/LS-EEND/LSEENDDiarizer.hpp"
#include "Dorive/Diarizer/LS-EEND/LSEENDError.hpp"
#include "Dorive/Shared/AudioConverter.hpp"
#include "Platform/Concurrency/InvalidValueError.hpp"
#include "Platform/ML/MLModelError.hpp"
#include "support/Mutations.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <iostream>
#include <map>
#include <random>
#include <stdexcept>

using namespace dorive;
using diarizationtest::conversationExcerpt;
using diarizationtest::LSEENDModelGeometry;
using platform::ml::MLComputeUnits;
namespace fs = std::filesystem;

namespace {

DiarizerTimelineConfig merging() {
    auto config = DiarizerTimelineConfig::defaultConfig(1, 0.1f);
    config.setMinDurationOff(0.5f);
    return config;
}

class LSEENDDiarizerTest : public hubtest::HubTest {
protected:
    std::shared_ptr<LSEENDModel> local(const LSEENDModelGeometry& geometry = {}) {
        const auto name = "ls" + std::to_string(geometry.chunkSize);
        const auto bundle = testsupport::writeCompiledBundle(folder / "local", name, diarizationtest::lseendModel(geometry));
        return std::make_shared<LSEENDModel>(bundle, MLComputeUnits::cpuOnly);
    }
    testsupport::ScopedEnvironment dataHome{"XDG_DATA_HOME", (folder / "data").string()};
};

}  // namespace

TEST_F(LSEENDDiarizerTest, WithoutAModelNothingRuns) {
    LSEENDDiarizer diarizer(merging());
    EXPECT_FALSE(diarizer.isAvailable());
    EXPECT_FALSE(diarizer.targetSampleRate());
    EXPECT_FALSE(diarizer.numSpeakers());
    EXPECT_EQ(diarizer.timeline()->config().numSpeakers, 1);
    EXPECT_NO_THROW(diarizer.addAudio({}));
    const auto notInitialized = [](auto&& call) {
        try {
            call();
        } catch (const LSEENDError& error) {
            return error.kind() == LSEENDError::Kind::notInitialized;
        }
        return false;
    };
    EXPECT_TRUE(notInitialized([&] { diarizer.addAudio(std::vector<float>(10)); }));
    EXPECT_TRUE(notInitialized([&] { diarizer.process(); }));
    EXPECT_TRUE(notInitialized([&] { diarizer.finalizeSession(); }));
    EXPECT_TRUE(notInitialized([&] { diarizer.processComplete(std::vector<float>(10), std::nullopt, std::nullopt, true); }));
    EXPECT_TRUE(notInitialized([&] { diarizer.enrollSpeaker(std::vector<float>(10), std::nullopt, "A", false); }));

    // Installing a model takes its slots and frame duration, whatever the caller gave.
    diarizer.initialize(local());
    EXPECT_TRUE(diarizer.isAvailable());
    EXPECT_EQ(diarizer.targetSampleRate(), 8000);
    EXPECT_EQ(diarizer.numSpeakers(), 4);
    EXPECT_DOUBLE_EQ(*diarizer.modelFrameHz(), 1.0 / static_cast<double>(0.1f));
    EXPECT_EQ(diarizer.timeline()->config().numSpeakers, 4);
    EXPECT_EQ(diarizer.timeline()->config().minFramesOff, 5);
}

TEST_F(LSEENDDiarizerTest, RecordedChunksDropTheWarmUpFramesOnce) {
    LSEENDModelGeometry geometry;
    geometry.chunkSize = 10;
    LSEENDDiarizer diarizer(local(geometry));
    // One audio chunk of 8000 samples with its context needs 8048 more samples than the queue starts with.
    EXPECT_FALSE(diarizer.process(std::vector<float>(8000, 0.01f), 8000.0));
    EXPECT_EQ(diarizer.timeline()->numFrames(), 0);
    auto update = diarizer.process(std::vector<float>(48, 0.01f), 8000.0);
    ASSERT_TRUE(update);
    EXPECT_EQ(update->chunkResult.finalizedFrameCount, 8);
    EXPECT_EQ(update->chunkResult.tentativeFrameCount, 0);
    update = diarizer.process(std::vector<float>(8000, 0.01f), 8000.0);
    ASSERT_TRUE(update);
    EXPECT_EQ(update->chunkResult.finalizedFrameCount, 10);
    EXPECT_EQ(diarizer.numFramesProcessed(), 18);

    diarizer.reset();
    EXPECT_EQ(diarizer.numFramesProcessed(), 0);
    update = diarizer.process(std::vector<float>(8048, 0.01f), 8000.0);
    ASSERT_TRUE(update);
    EXPECT_EQ(update->chunkResult.finalizedFrameCount, 8);

    // Closing drains the look-ahead with silence; a second close does nothing.
    const auto closing = diarizer.finalizeSession();
    ASSERT_TRUE(closing);
    EXPECT_GT(diarizer.numFramesProcessed(), 8);
    EXPECT_EQ(diarizer.timeline()->numTentativeFrames(), 0);
    const auto frames = diarizer.numFramesProcessed();
    EXPECT_FALSE(diarizer.finalizeSession());
    EXPECT_EQ(diarizer.numFramesProcessed(), frames);
}

TEST_F(LSEENDDiarizerTest, ConversationFromTheHub) {
    const fs::path hub = folder / "hub";
    testsupport::writeCompiledBundle(hub / "optimized/dih3/500ms", "ls_eend_dih3_500ms", diarizationtest::lseendModel());
    server.serveHubRepository("Vornhall/ls-eend-coreml", hub);
    LSEENDDiarizer diarizer(merging());
    diarizer.initialize(ModelNames::LSEEND::Variant::dihard3, ModelNames::LSEEND::StepSize::step500ms);
    EXPECT_TRUE(fs::exists(folder / "data/Dorive/Models/ls-eend/dih3/optimized/dih3/500ms/ls_eend_dih3_500ms.mlmodelc"));

    // Streamed in 160 ms pieces at 16 kHz (one resampler for the whole stream), then closed.
    const auto& samples = testsupport::conversation().samples;
    for (std::size_t at = 0; at < samples.size(); at += 2560) {
        diarizer.process(std::span(samples).subspan(at, std::min<std::size_t>(2560, samples.size() - at)), 16000.0);
    }
    diarizer.finalizeSession();
    const auto der = diarizationtest::conversationDER(*diarizer.timeline());
    std::cout << "LS-EEND conversation DER " << der.der << " (miss " << der.miss << " s, false alarm "
              << der.falseAlarm << " s, confusion " << der.confusion << " s)" << std::endl;
    EXPECT_LE(der.der, 0.10);
    EXPECT_TRUE(diarizationtest::oneToOne(der));

    // The same recording as an 8 kHz file in one call, with progress in model-rate samples.
    std::int64_t lastChunks = 0;
    const auto timeline = diarizer.processCompleteAudioFileURL(
        diarizationtest::conversationAt(8000), false, true, [&](std::int64_t done, std::int64_t total, std::int64_t chunks) {
            EXPECT_LE(done, total);
            EXPECT_EQ(done, chunks * 4000);
            lastChunks = chunks;
        });
    EXPECT_GT(lastChunks, 100);
    const auto fileDer = diarizationtest::conversationDER(*timeline);
    EXPECT_LE(fileDer.der, 0.10);
    EXPECT_TRUE(diarizationtest::oneToOne(fileDer));

    diarizer.cleanup();
    EXPECT_FALSE(diarizer.isAvailable());
    EXPECT_FALSE(diarizer.targetSampleRate());
    EXPECT_TRUE(diarizer.timeline()->hasSegments());  // still readable
}

TEST_F(LSEENDDiarizerTest, PiecesAt44kHzGiveTheSegmentsOfOneConvertedPiece) {
    // One resampler carries the stream across pieces of any size: the seams leave no trace in the segments.
    const auto audio44 = diarizationtest::conversationSamplesAt(44100);
    const auto finalizedBySlot = [](const DiarizerTimeline& timeline) {
        std::map<std::int64_t, std::vector<DiarizerSegment>> out;
        for (const auto& [slot, speaker] : timeline.speakers()) out[slot] = speaker->finalizedSegments();
        return out;
    };
    const auto model = local();
    LSEENDDiarizer streamed(model, merging());
    std::mt19937 random(441);
    for (std::size_t at = 0; at < audio44.size();) {
        const std::size_t piece = std::min<std::size_t>(audio44.size() - at, 200 + random() % 9000);
        streamed.process(std::span(audio44).subspan(at, piece), 44100.0);
        at += piece;
    }
    streamed.finalizeSession();
    const auto a = finalizedBySlot(*streamed.timeline());

    LSEENDDiarizer whole(model, merging());
    whole.process(AudioConverter(8000.0).resample(audio44, 44100.0), 8000.0);
    whole.finalizeSession();
    EXPECT_EQ(streamed.numFramesProcessed(), whole.numFramesProcessed());
    EXPECT_EQ(a, finalizedBySlot(*whole.timeline()));
    EXPECT_EQ(a.size(), 3u);
}

TEST_F(LSEENDDiarizerTest, EnrolmentPrefersFreeSlotsAndRollsBackWhenRefused) {
    LSEENDDiarizer diarizer(local(), merging());
    // The voice of B lights slot 1. (Samples end in a pause: a run still going at the end stays tentative.)
    const auto bea = diarizer.enrollSpeaker(conversationExcerpt(6.0, 11.5), 16000.0, "Bea", false);
    ASSERT_TRUE(bea);
    EXPECT_EQ(bea->index(), 1);
    EXPECT_FALSE(diarizer.timeline()->hasSegments());
    EXPECT_EQ(diarizer.numFramesProcessed(), 0);

    // Right after an enrolment, a complete run keeps the enrolled speakers.
    auto timeline = diarizer.processComplete(conversationExcerpt(0.0, 12.0), 16000.0, std::nullopt, true);
    ASSERT_TRUE(timeline->speakers().contains(1));
    EXPECT_EQ(timeline->speakers().at(1)->name(), "Bea");
    EXPECT_TRUE(timeline->speakers().at(1)->hasSegments());

    // Mid session: the same voice under another name is refused and nothing changes.
    const auto framesBefore = diarizer.numFramesProcessed();
    const auto segmentsBefore = timeline->speakers().at(1)->finalizedSegments();
    EXPECT_FALSE(diarizer.enrollSpeaker(conversationExcerpt(39.2, 43.3), 16000.0, "Other", false));
    EXPECT_EQ(diarizer.numFramesProcessed(), framesBefore);
    EXPECT_EQ(diarizer.timeline()->speakers().at(1)->finalizedSegments(), segmentsBefore);
    EXPECT_EQ(bea->name(), "Bea");
    // With overwriting, the named slot takes the new name and the timeline starts over.
    const auto renamed = diarizer.enrollSpeaker(conversationExcerpt(39.2, 43.3), 16000.0, "Other", true);
    ASSERT_EQ(renamed, bea);
    EXPECT_EQ(bea->name(), "Other");
    EXPECT_FALSE(diarizer.timeline()->hasSegments());

    // The next recorded chunk drops the warm-up frames again: 5 - 2 frames.
    const auto update = diarizer.process(std::vector<float>(4048, 0.0f), 8000.0);
    ASSERT_TRUE(update);
    EXPECT_EQ(update->chunkResult.finalizedFrameCount, 3);

    // Without a name, a sample that lights C's taken slot and B's free one goes to B's slot, although C speaks
    // longer in it.
    diarizer.reset();
    diarizer.timeline()->upsertSpeaker(std::nullopt, 2);
    const auto unnamed = diarizer.enrollSpeaker(conversationExcerpt(25.3, 28.3), 16000.0, std::nullopt, false);
    ASSERT_TRUE(unnamed);
    EXPECT_EQ(unnamed->index(), 1);

    // Silence lights nothing: nothing is enrolled.
    EXPECT_FALSE(diarizer.enrollSpeaker(std::vector<float>(16000, 0.0f), 8000.0, "Nobody", false));

    // A complete run after diarizing does not keep speakers unless asked.
    unnamed->rename("Bo");
    diarizer.processComplete(conversationExcerpt(0.0, 12.0), 16000.0, std::nullopt, true);
    EXPECT_EQ(diarizer.timeline()->speakers().at(1)->name(), "Bo");
    timeline = diarizer.processComplete(conversationExcerpt(0.0, 12.0), 16000.0, std::nullopt, true);
    EXPECT_FALSE(timeline->speakers().at(1)->name());
}

TEST_F(LSEENDDiarizerTest, DamagedModelsGiveSegmentsOrTheirErrors) {
    const auto bundle = testsupport::writeCompiledBundle(folder / "damaged", "ls", diarizationtest::lseendModel());
    const auto audio = conversationExcerpt(0.0, 3.0);
    // Besides the model's and the runtime's errors, the decoding errors of the "config" document the model
    // carries in its metadata pass through as they are.
    const auto outcome = testsupport::runFileMutations({.name = "LS-EEND model", .seed = 120, .count = 120}, bundle / "model.onnx", [&] {
        LSEENDDiarizer diarizer(merging());
        diarizer.initialize(std::make_shared<LSEENDModel>(bundle, MLComputeUnits::cpuOnly));
        diarizer.processComplete(audio, 16000.0, std::nullopt, true);
    }, testsupport::isOneOf<LSEENDError, platform::ml::MLModelError, nlohmann::json::exception,
                               platform::InvalidValueError>);
    EXPECT_GT(outcome.rejected, 0);
}
