// The streaming Sortformer diarizer over the tiny band-energy model and the conversation fixture.
#include "../../Shared/Download/HubTestSupport.hpp"
#include "../DiarizerTestSupport.hpp"
#include "../StreamingDiarizationModels.hpp"
#include "../StreamingDiarizerTestSupport.hpp"
#include "Dorive/Diarizer/Sortformer/SortformerDiarizer.hpp"
#include "Dorive/Diarizer/Sortformer/SortformerError.hpp"
#include "Dorive/Shared/AudioConverter.hpp"
#include "Platform/Concurrency/CancellationError.hpp"
#include "Platform/ML/MLModelError.hpp"
#include "support/Mutations.hpp"
#include "support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <random>

using namespace dorive;
using diarizationtest::conversationExcerpt;
using diarizationtest::LogLines;

namespace {

// Every speaker's finalized segments, by slot.
std::map<std::int64_t, std::vector<DiarizerSegment>> finalizedBySlot(const DiarizerTimeline& timeline) {
    std::map<std::int64_t, std::vector<DiarizerSegment>> out;
    for (const auto& [slot, speaker] : timeline.speakers()) out[slot] = speaker->finalizedSegments();
    return out;
}

// Counts log lines that begin with the prefix, for checks that a warning appears exactly once.
std::size_t linesStartingWith(const LogLines& log, const std::string& prefix) {
    const auto lines = log.all();
    return static_cast<std::size_t>(
        std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(prefix); }));
}

class SortformerDiarizerTest : public ::testing::Test {
protected:
    // One bundle is written per suite and shared by all tests. The folder is held by pointer so it
    // outlives each test and is deleted in TearDownTestSuite.
    static void SetUpTestSuite() {
        bundles_ = new testsupport::TemporaryFolder;
        bundle_ = testsupport::writeCompiledBundle(bundles_->path(), "Sortformer_v2.1",
                                                   diarizationtest::streamingSortformerModel());
    }
    static void TearDownTestSuite() {
        delete bundles_;
        bundles_ = nullptr;
    }
    // Loads a fresh set of models from the shared bundle on every call.
    static SortformerModels models() {
        return SortformerModels::load(SortformerConfig::defaultConfig(), bundle_, platform::ml::MLComputeUnits::cpuOnly);
    }
    // Gaps in a turn shorter than half a second belong to the turn.
    static DiarizerTimelineConfig conversationTimeline() {
        auto config = DiarizerTimelineConfig::sortformerDefault();
        config.setMinDurationOff(0.5f);
        return config;
    }
    std::shared_ptr<SortformerDiarizer> ready(const DiarizerTimelineConfig& timeline = conversationTimeline()) {
        auto diarizer = std::make_shared<SortformerDiarizer>(SortformerConfig::defaultConfig(), timeline);
        diarizer->initialize(models());
        return diarizer;
    }

    static inline testsupport::TemporaryFolder* bundles_ = nullptr;
    static inline std::filesystem::path bundle_;
};

}  // namespace

TEST_F(SortformerDiarizerTest, WithoutAModelOnlyAudioIsAccepted) {
    SortformerDiarizer diarizer;
    EXPECT_FALSE(diarizer.isAvailable());
    EXPECT_EQ(diarizer.targetSampleRate(), 16000);
    // 0.08 s frames are 12.5 per second.
    EXPECT_EQ(diarizer.modelFrameHz(), 1.0 / 0.08f);
    EXPECT_EQ(diarizer.numSpeakers(), 4);
    // Audio is buffered without a model. Only the calls below that run inference need one.
    diarizer.addAudio(std::vector<float>(20000, 0.1f));
    const auto notInitialized = [](auto&& call) {
        try {
            call();
        } catch (const SortformerError& error) {
            return error.kind() == SortformerError::Kind::notInitialized;
        }
        return false;
    };
    EXPECT_TRUE(notInitialized([&] { diarizer.process(); }));
    EXPECT_TRUE(notInitialized([&] { diarizer.process(std::vector<float>(10, 0.0f), std::nullopt); }));
    EXPECT_TRUE(notInitialized([&] { diarizer.finalizeSession(); }));
    EXPECT_TRUE(notInitialized([&] { diarizer.processComplete(std::vector<float>(10), std::nullopt, std::nullopt, true); }));
    EXPECT_TRUE(notInitialized([&] { diarizer.enrollSpeaker(std::vector<float>(10), std::nullopt, "A", false); }));
    // Empty audio returns no speaker without throwing, even without a model.
    EXPECT_FALSE(diarizer.enrollSpeaker({}, std::nullopt, "A", false));  // empty audio needs no model

    // Loading from a path installs the model; a configuration other than the model's is reported, and kept.
    LogLines log;
    SortformerDiarizer efficient(SortformerConfig::efficientV2_1());
    efficient.initialize(bundle_, platform::ml::MLComputeUnits::cpuOnly);
    EXPECT_TRUE(efficient.isAvailable());
    // The efficient config differs from the bundle's, which is logged once while the requested
    // config stays in effect.
    EXPECT_EQ(linesStartingWith(log, "Sortformer config mismatch"), 1u);
    EXPECT_EQ(efficient.config(), SortformerConfig::efficientV2_1());

    auto twoSlots = DiarizerTimelineConfig::sortformerDefault();
    twoSlots.numSpeakers = 2;
    twoSlots.onsetThreshold = 0.7f;
    const SortformerDiarizer forced(SortformerConfig::defaultConfig(), twoSlots);
    // The slot count is forced to the model's 4, while the other timeline settings, like the onset
    // threshold, are kept.
    EXPECT_EQ(forced.timeline()->config().numSpeakers, 4);
    EXPECT_EQ(forced.timeline()->config().onsetThreshold, 0.7f);
}

TEST_F(SortformerDiarizerTest, MelFramesFollowTheHopAndChunksWaitForTheirLookAhead) {
    // The first chunk (48 core + 56 look-ahead frames) needs frame 103, emitted at 200 + 103 x 160 real samples.
    auto diarizer = ready();
    const auto audio = conversationExcerpt(0.0, 2.0);
    diarizer->addAudio(std::span(audio).first(16679));
    EXPECT_FALSE(diarizer->process());
    EXPECT_EQ(diarizer->timeline()->numFrames(), 0);
    // The 16680th sample completes mel frame 103, so the first chunk runs.
    const auto update = diarizer->process(std::span(audio).subspan(16679, 1), std::nullopt);
    ASSERT_TRUE(update);
    EXPECT_EQ(update->chunkResult.startFrame, 0);
    // 48 core mel frames make 48 / 8 = 6 finalized frames, and the 56 look-ahead mel frames make 7
    // tentative ones.
    EXPECT_EQ(update->chunkResult.finalizedFrameCount, 6);
    EXPECT_EQ(update->chunkResult.tentativeFrameCount, 7);
    EXPECT_EQ(diarizer->numFramesProcessed(), 6);

    // A large append runs every chunk it completes in one update, starting where the last one stopped.
    const auto more = diarizer->process(conversationExcerpt(2.0, 6.0), std::nullopt);
    ASSERT_TRUE(more);
    EXPECT_EQ(more->chunkResult.startFrame, 6);
    // Every chunk finalizes 6 frames, so a multi-chunk update finalizes a multiple of 6.
    EXPECT_EQ(more->chunkResult.finalizedFrameCount % 6, 0);
    EXPECT_GT(more->chunkResult.finalizedFrameCount, 6);

    // Closing the input: (n + 112) / 160 + 1 mel frames, every one of them covered by an output frame.
    struct Case {
        std::size_t samples;
        std::int64_t frames;
    };
    // Worked through (n + 112) / 160 + 1 and ceil(/8): 16000 → 101 → 13, 15248 → 97 → 13, 15247 →
    // 96 → 12, 200 → 2 → 1.
    for (const auto c : {Case{16000, 13}, Case{15248, 13}, Case{15247, 12}, Case{200, 1}}) {
        diarizer->reset();
        diarizer->addAudio(std::vector<float>(c.samples, 0.01f));
        diarizer->finalizeSession();
        EXPECT_EQ(diarizer->numFramesProcessed(), c.frames) << c.samples;
        EXPECT_EQ(diarizer->timeline()->numFinalizedFrames(), c.frames) << c.samples;
        EXPECT_EQ(diarizer->timeline()->numTentativeFrames(), 0);
    }
}

TEST_F(SortformerDiarizerTest, FinalizingClosesTheSessionOnce) {
    auto diarizer = ready();
    // Finalizing with no audio yields no update.
    EXPECT_FALSE(diarizer->finalizeSession());  // no audio: nothing, but the timeline is finalized
    diarizer->reset();
    diarizer->addAudio(conversationExcerpt(0.5, 3.0));
    const auto first = diarizer->finalizeSession();
    ASSERT_TRUE(first);
    // A second finalize yields nothing more.
    EXPECT_FALSE(diarizer->finalizeSession());
    const auto frames = diarizer->numFramesProcessed();

    LogLines log;
    diarizer->addAudio(conversationExcerpt(3.0, 4.0));
    diarizer->addAudio(conversationExcerpt(4.0, 5.0));
    // Three appends after finalization are all dropped, and the warning is logged only once.
    EXPECT_FALSE(diarizer->process(conversationExcerpt(5.0, 6.0), std::nullopt));
    EXPECT_EQ(diarizer->numFramesProcessed(), frames);
    EXPECT_EQ(linesStartingWith(log, "Audio added after finalizeSession is ignored"), 1u);

    diarizer->reset();
    EXPECT_EQ(diarizer->numFramesProcessed(), 0);
    EXPECT_EQ(diarizer->timeline()->numFrames(), 0);
    EXPECT_TRUE(diarizer->timeline()->speakers().empty());
    EXPECT_TRUE(diarizer->isAvailable());
    diarizer->addAudio(conversationExcerpt(0.0, 3.0));
    EXPECT_TRUE(diarizer->process());  // accepted again after the reset
    // Still 1: audio accepted after the reset raises no new warning.
    EXPECT_EQ(linesStartingWith(log, "Audio added after finalizeSession is ignored"), 1u);

    diarizer->cleanup();
    EXPECT_FALSE(diarizer->isAvailable());
    // After cleanup the models are gone, so processing throws.
    EXPECT_THROW(diarizer->process(), SortformerError);
}

// The mend of the session's end: a recording shorter than one chunk with its look-ahead keeps its speech.
TEST_F(SortformerDiarizerTest, AShortRecordingKeepsItsSpeech) {
    const auto audio = conversationExcerpt(1.0, 1.8);  // speaker A talking
    // The default timeline, without the 0.5 s gap merging.
    auto diarizer = ready(DiarizerTimelineConfig::sortformerDefault());
    diarizer->addAudio(audio);
    EXPECT_FALSE(diarizer->process());
    ASSERT_TRUE(diarizer->finalizeSession());
    // 0.8 s are 12800 samples, (12800 + 112) / 160 + 1 = 81 mel frames and ceil(81 / 8) = 11
    // frames.
    EXPECT_EQ(diarizer->numFramesProcessed(), 11);  // 81 mel frames
    const auto speech = diarizer->timeline()->speakers();
    ASSERT_TRUE(speech.contains(0));
    EXPECT_GE(speech.at(0)->finalizedSpeechDuration(), 0.4f);
    EXPECT_FALSE(speech.contains(1));

    const auto whole = diarizer->processComplete(audio, std::nullopt, false, true);
    EXPECT_EQ(diarizer->numFramesProcessed(), 11);
    // A whole-recording run on the same audio gives the same frame count and slot 0 segments as
    // streaming plus finalize.
    EXPECT_EQ(finalizedBySlot(*whole).at(0), speech.at(0)->finalizedSegments());
}

TEST_F(SortformerDiarizerTest, PiecesAt44kHzGiveTheSegmentsOfOneConvertedPiece) {
    const auto audio44 = diarizationtest::conversationSamplesAt(44100);
    auto streamed = ready();
    // Seeded pieces of 200 to 9199 samples, so the split is the same on every run.
    std::mt19937 random(44);
    for (std::size_t at = 0; at < audio44.size();) {
        const std::size_t piece = std::min<std::size_t>(audio44.size() - at, 200 + random() % 9000);
        streamed->process(std::span(audio44).subspan(at, piece), 44100.0);
        at += piece;
    }
    streamed->finalizeSession();

    // The same audio converted to 16 kHz in one piece, as the reference.
    const auto converted = AudioConverter(16000.0).resample(audio44, 44100.0);
    auto whole = ready();
    whole->process(converted, std::nullopt);
    whole->finalizeSession();
    EXPECT_EQ(streamed->numFramesProcessed(), whole->numFramesProcessed());
    const auto a = finalizedBySlot(*streamed->timeline());
    const auto b = finalizedBySlot(*whole->timeline());
    EXPECT_EQ(a, b);
    EXPECT_EQ(a.size(), 3u);
}

TEST_F(SortformerDiarizerTest, ConversationStreamedIn160msPieces) {
    auto diarizer = ready();
    const auto& samples = testsupport::conversation().samples;
    std::size_t updates = 0;
    // 2560 samples are 160 ms at 16 kHz.
    for (std::size_t at = 0; at < samples.size(); at += 2560) {
        const auto piece = std::span(samples).subspan(at, std::min<std::size_t>(2560, samples.size() - at));
        if (diarizer->process(piece, std::nullopt)) ++updates;
    }
    diarizer->finalizeSession();
    EXPECT_GT(updates, 100u);
    const auto der = diarizationtest::conversationDER(*diarizer->timeline());
    std::cout << "streaming Sortformer conversation DER " << der.der << " (miss " << der.miss << " s, false alarm "
              << der.falseAlarm << " s, confusion " << der.confusion << " s)" << std::endl;
    EXPECT_LE(der.der, 0.10);
    EXPECT_TRUE(diarizationtest::oneToOne(der));
    // All of the recording has frames, none past it.
    EXPECT_EQ(diarizer->numFramesProcessed(), static_cast<std::int64_t>(std::ceil(
                                                  ((samples.size() + 112) / 160 + 1) / 8.0)));
}

TEST_F(SortformerDiarizerTest, WholeRecordingsFromSamplesAndFiles) {
    auto diarizer = ready();
    const auto& samples = testsupport::conversation().samples;
    std::int64_t calls = 0;
    std::int64_t lastProcessed = 0;
    const auto timeline = diarizer->processComplete(samples, 16000.0, std::nullopt, false,
                                                    [&](std::int64_t processed, std::int64_t total, std::int64_t chunks) {
                                                        EXPECT_LE(processed, total);
                                                        EXPECT_GE(processed, lastProcessed);
                                                        EXPECT_EQ(total, static_cast<std::int64_t>(samples.size()));
                                                        EXPECT_EQ(chunks, ++calls);
                                                        lastProcessed = processed;
                                                    });
    // The result is the diarizer's own timeline, not a copy.
    EXPECT_EQ(timeline, diarizer->timeline());
    EXPECT_GT(calls, 100);
    EXPECT_EQ(lastProcessed, static_cast<std::int64_t>(samples.size()));
    EXPECT_LE(diarizationtest::conversationDER(*timeline).der, 0.10);

    // An 8 kHz file is converted to the model's rate first.
    const auto fromFile = diarizer->processCompleteAudioFileURL(diarizationtest::conversationAt(8000), false, true);
    const auto der = diarizationtest::conversationDER(*fromFile);
    // The 8 kHz file is held to a looser DER bound than the 16 kHz samples.
    EXPECT_LE(der.der, 0.15);
    EXPECT_TRUE(diarizationtest::oneToOne(der));

    std::stop_source stop;
    stop.request_stop();
    // An already stopped token makes the whole-recording run throw CancellationError.
    EXPECT_THROW(diarizer->processComplete(samples, std::nullopt, false, true, {}, stop.get_token()),
                 platform::CancellationError);
}

TEST_F(SortformerDiarizerTest, EnrolmentNamesTheSlotTheVoiceLightsUp) {
    auto diarizer = ready();
    LogLines log;
    // 0.6 s is too short, which is refused and logged with the 1.04 s minimum.
    EXPECT_FALSE(diarizer->enrollSpeaker(conversationExcerpt(6.0, 6.6), std::nullopt, "Bea", false));
    EXPECT_TRUE(log.has("Failed to enroll speaker named 'Bea': not enough audio was provided. Please provide at "
                        "least 1.04 seconds of speech."));
    // 2 s of silence is refused as having no speech.
    EXPECT_FALSE(diarizer->enrollSpeaker(std::vector<float>(32000, 0.0f), std::nullopt, std::nullopt, false));
    EXPECT_TRUE(log.has("Failed to enroll speaker (no name) because no speech detected"));

    // 4.5 s of the speaker at 6 s lights slot 1, which receives the name.
    const auto bea = diarizer->enrollSpeaker(conversationExcerpt(6.0, 10.5), std::nullopt, "Bea", false);
    ASSERT_TRUE(bea);
    EXPECT_EQ(bea->index(), 1);
    EXPECT_EQ(bea->name(), "Bea");
    // Enrolment leaves no segments and no processed frames, but keeps the voice in the FIFO and
    // speaker cache.
    EXPECT_FALSE(diarizer->timeline()->hasSegments());
    EXPECT_EQ(diarizer->timeline()->speakers().size(), 1u);  // only the enrolled one stays
    EXPECT_EQ(diarizer->numFramesProcessed(), 0);
    EXPECT_GT(diarizer->state().fifoLength + diarizer->state().spkcacheLength, 0);  // the voice stays in memory

    // The same voice under another name: refused unless overwriting is allowed.
    EXPECT_FALSE(diarizer->enrollSpeaker(conversationExcerpt(39.2, 42.2), std::nullopt, "Other", false));
    EXPECT_EQ(bea->name(), "Bea");
    // With overwriting allowed, the same voice renames the existing speaker and returns the same
    // object.
    const auto renamed = diarizer->enrollSpeaker(conversationExcerpt(39.2, 42.2), std::nullopt, "Other", true);
    ASSERT_EQ(renamed, bea);
    EXPECT_EQ(bea->name(), "Other");

    // Nothing streamed since the enrolment: a complete run keeps the enrolled speaker in its slot.
    auto timeline = diarizer->processComplete(testsupport::conversation().samples, std::nullopt, std::nullopt, true);
    ASSERT_TRUE(timeline->speakers().contains(1));
    EXPECT_EQ(timeline->speakers().at(1)->name(), "Other");
    EXPECT_TRUE(timeline->speakers().at(1)->hasSegments());

    // After streaming, it does not; and dropped speakers leave no names behind.
    diarizer->addAudio(conversationExcerpt(0.0, 2.0));
    // Once audio has been streamed since the enrolment, the enrolled name is gone from slot 1.
    timeline = diarizer->processComplete(testsupport::conversation().samples, std::nullopt, std::nullopt, true);
    ASSERT_TRUE(timeline->speakers().contains(1));
    EXPECT_FALSE(timeline->speakers().at(1)->name());

    // Kept on request, dropped on request.
    ASSERT_TRUE(diarizer->enrollSpeaker(conversationExcerpt(0.6, 4.6), std::nullopt, "Ann", false));
    diarizer->addAudio(conversationExcerpt(0.0, 2.0));
    // The third argument true keeps "Ann" on slot 0, and false drops the name.
    timeline = diarizer->processComplete(conversationExcerpt(0.0, 20.0), std::nullopt, true, true);
    EXPECT_EQ(timeline->speakers().at(0)->name(), "Ann");
    timeline = diarizer->processComplete(conversationExcerpt(0.0, 20.0), std::nullopt, false, true);
    EXPECT_FALSE(timeline->speakers().at(0)->name());
}

TEST_F(SortformerDiarizerTest, DamagedModelsGiveSegmentsOrTheirErrors) {
    testsupport::TemporaryFolder damaged;
    const auto bundle = testsupport::writeCompiledBundle(damaged.path(), "Sortformer_v2.1",
                                                         diarizationtest::streamingSortformerModel());
    const auto audio = conversationExcerpt(1.0, 3.0);
    // 120 damaged copies of model.onnx (seed 130), each expected to give segments or one of the
    // two listed error types, and at least one must be rejected.
    const auto outcome = testsupport::runFileMutations({.name = "Sortformer model", .seed = 130, .count = 120}, bundle / "model.onnx", [&] {
        SortformerDiarizer diarizer(SortformerConfig::defaultConfig(), DiarizerTimelineConfig::sortformerDefault());
        diarizer.initialize(SortformerModels::load(SortformerConfig::defaultConfig(), bundle, platform::ml::MLComputeUnits::cpuOnly));
        diarizer.processComplete(audio, std::nullopt, std::nullopt, true);
    }, testsupport::isOneOf<SortformerError, platform::ml::MLModelError>);
    EXPECT_GT(outcome.rejected, 0);
}
