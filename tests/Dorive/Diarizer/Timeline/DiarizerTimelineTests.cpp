/*
 * Drives DiarizerTimeline through addPredictions with flat, frame-major per-slot probabilities:
 * each frame holds numSpeakers values, split into finalized frames and tentative look-ahead
 * frames. The tests check the segments each update returns, the segments stored on each slot's
 * speaker record, and the per-frame lookups. They also cover misaligned input errors, speaker
 * placement, resets and snapshots. A randomized test checks that streaming in arbitrary chunks
 * ends with the same finalized result as one whole build. The helpers reduce segments to (start,
 * end, activity) tuples so the expected values can be written compactly.
 */
#include "Dorive/Diarizer/DiarizerTimeline.hpp"
#include "Platform/Concurrency/InvalidValueError.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>
#include <algorithm>
#include <functional>
#include <tuple>

using namespace dorive;

namespace {

// A NaN prediction ends an open run and can never start one.
constexpr float nan_ = std::numeric_limits<float>::quiet_NaN();

// With one slot, each prediction value is exactly one frame, so the vector index is the frame
// number.
DiarizerTimelineConfig oneSlot() {
    auto config = DiarizerTimelineConfig::sortformerDefault();
    config.numSpeakers = 1;
    return config;
}

using Span = std::tuple<std::int64_t, std::int64_t, float>;  // start, end, activity

// Drops the slot, id and finalized flag; only the frame range and the mean activity are compared.
std::vector<Span> spans(const std::vector<DiarizerSegment>& segments) {
    std::vector<Span> out;
    for (const auto& s : segments) out.emplace_back(s.startFrame, s.endFrame, s.activity);
    return out;
}

// ASSERT on the size stops the test before the loop could index past either vector. Activity is a
// mean of floats, so it is compared with a tolerance, and the index is streamed to say which
// segment differs.
void expectSpans(const std::vector<DiarizerSegment>& segments, const std::vector<Span>& expected) {
    const auto got = spans(segments);
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(std::get<0>(got[i]), std::get<0>(expected[i])) << i;
        EXPECT_EQ(std::get<1>(got[i]), std::get<1>(expected[i])) << i;
        EXPECT_NEAR(std::get<2>(got[i]), std::get<2>(expected[i]), 1e-6) << i;
    }
}

}  // namespace

// One slot, one update: the hysteresis, padding, minimum-length and merge rules.
TEST(DiarizerTimeline, SegmentationRulesOfOneUpdate) {
    // Each case runs one addPredictions call on a fresh one-slot timeline, with a config tweak,
    // and lists the spans expected in the finalized list and in the tentative list.
    struct Case {
        const char* name;
        std::function<void(DiarizerTimelineConfig&)> configure;
        std::vector<float> finalized;
        std::vector<float> tentative;
        std::vector<Span> finalizedSpans;
        std::vector<Span> tentativeSpans;
    };
    // No-op tweak: the case runs on the default thresholds and rules.
    const auto none = [](DiarizerTimelineConfig&) {};
    // In the first case, frames 1 and 2 (0.7, 0.8) give [1,3) with mean 0.75, and the tentative
    // frames 4 and 5 give [4,6). In the onset case, 0.5 at frame 0 doesn't start a run but 0.5 at
    // frame 2 keeps it open, giving [1,3) with (0.6+0.5)/2 = 0.55. Pads turn the run [2,3) into
    // [1,5). In the merge case, [0,1) and [3,4) join across a 2-frame gap into [0,4), and the mean
    // (0.6+1.0)/2 = 0.8 skips the gap frames. In the logit case, 0.5+1e-7 is just above 0.5, and
    // the reported activity is its log-odds.
    const std::vector<Case> cases = {
        {"finalized and trailing tentative", none, {0.2f, 0.7f, 0.8f, 0.3f}, {0.6f, 0.6f}, {{1, 3, 0.75f}},
         {{4, 6, 0.6f}}},
        {"onset needs strictly above, offset keeps at equality", none, {0.5f, 0.6f, 0.5f, 0.49f, 0.1f}, {},
         {{1, 3, 0.55f}}, {}},
        {"NaN ends a run and never starts one", none, {0.9f, nan_, nan_, 0.9f, 0.0f}, {}, {{0, 1, 0.9f}, {3, 4, 0.9f}},
         {}},
        {"a short run is dropped", [](auto& c) { c.minFramesOn = 3; }, {0.9f, 0.9f, 0.1f, 0.1f}, {}, {}, {}},
        {"a long enough run is kept", [](auto& c) { c.minFramesOn = 2; }, {0.9f, 0.9f, 0.1f, 0.1f}, {},
         {{0, 2, 0.9f}}, {}},
        {"pads widen the run", [](auto& c) { c.onsetPadFrames = 1; c.offsetPadFrames = 2; },
         {0.1f, 0.1f, 0.8f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f}, {}, {{1, 5, 0.8f}}, {}},
        {"a padded end too close to the chunk end stays pending", [](auto& c) { c.onsetPadFrames = 1; c.offsetPadFrames = 2; },
         {0.1f, 0.1f, 0.8f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f}, {}, {}, {{1, 5, 0.8f}}},
        {"a gap within minFramesOff merges, activity over speech frames only", [](auto& c) { c.minFramesOff = 2; },
         {0.6f, 0.1f, 0.1f, 1.0f, 0.1f, 0.1f, 0.1f, 0.1f}, {}, {{0, 4, 0.8f}}, {}},
        {"a wider gap does not", [](auto& c) { c.minFramesOff = 1; },
         {0.6f, 0.1f, 0.1f, 1.0f, 0.1f, 0.1f, 0.1f}, {}, {{0, 1, 0.6f}, {3, 4, 1.0f}}, {}},
        {"pending at the chunk end is reported as tentative", [](auto& c) { c.minFramesOff = 1; }, {0.7f, 0.3f}, {},
         {}, {{0, 1, 0.7f}}},
        {"a dropped run after a merge keeps the pending segment",
         [](auto& c) { c.minFramesOff = 3; c.minFramesOn = 2; }, {0.9f, 0.9f, 0.1f, 0.9f, 0.1f}, {}, {},
         {{0, 2, 0.9f}}},
        {"a trailing run shorter than minFramesOn is not reported", [](auto& c) { c.minFramesOn = 3; }, {},
         {0.1f, 0.9f, 0.9f}, {}, {}},
        {"logit activities", [](auto& c) { c.activityType = DiarizerActivityType::logits; }, {0.5f, 0.5f + 1e-7f, 0.1f},
         {}, {{1, 2, std::log((0.5f + 1e-7f) / (1 - (0.5f + 1e-7f)))}}, {}},
    };
    // A fresh config and timeline per case keeps one case's open runs from leaking into the next;
    // SCOPED_TRACE tags any failure with the case name.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto config = oneSlot();
        c.configure(config);
        DiarizerTimeline timeline(config);
        const auto update = timeline.addPredictions(c.finalized, c.tentative);
        expectSpans(update.finalizedSegments, c.finalizedSpans);
        expectSpans(update.tentativeSegments, c.tentativeSpans);
        // Each reported segment's flag must agree with the list it was reported in.
        for (const auto& s : update.finalizedSegments) EXPECT_TRUE(s.isFinalized);
        for (const auto& s : update.tentativeSegments) EXPECT_FALSE(s.isFinalized);
    }
}

// With minFramesOff = 1, the run [0,1) followed by one low frame at the chunk end can't be decided
// yet, so it stays pending. The next chunk's frame settles it.
TEST(DiarizerTimeline, PendingSegmentsAcrossChunks) {
    auto config = oneSlot();
    config.minFramesOff = 1;
    {
        DiarizerTimeline timeline(config);
        timeline.addPredictions({0.7f, 0.3f}, {});
        // Frame 2 is low too, so the 2-frame gap exceeds minFramesOff and the pending run is
        // finalized as [0,1).
        const auto update = timeline.addPredictions({0.2f}, {});
        expectSpans(update.finalizedSegments, {{0, 1, 0.7f}});
        EXPECT_TRUE(update.tentativeSegments.empty());
        // The finalized segment was also stored on the slot's speaker record, which the timeline
        // created itself.
        EXPECT_EQ(timeline.speakers().at(0)->finalizedSegmentCount(), 1);
    }
    {
        DiarizerTimeline timeline(config);
        timeline.addPredictions({0.7f, 0.3f}, {});
        // Frame 2 speaks again, so the 1-frame gap merges: [0,3) with activity (0.7+0.9)/2 = 0.8.
        // It stays open, so it is reported as tentative.
        auto update = timeline.addPredictions({0.9f}, {});
        EXPECT_TRUE(update.finalizedSegments.empty());
        expectSpans(update.tentativeSegments, {{0, 3, 0.8f}});  // the new run extends the pending segment
        // An update with no frames at all re-reports what is pending or open.
        update = timeline.addPredictions({}, {});
        expectSpans(update.tentativeSegments, {{0, 3, 0.8f}});
        EXPECT_EQ(timeline.speakers().at(0)->tentativeSegmentCount(), 1);  // the previous tentative ones were replaced
    }
}

// Two slots at 0.1 s per frame. Two silent frames come first, so the second chunk covers absolute
// frames 2 to 4 and its tentative frame is 5. Slot 0 speaks at frame 2, slot 1 at frame 3, and
// slot 1 again in the tentative frame.
TEST(DiarizerTimeline, SlotsAreReportedInOrderWithAbsoluteFrames) {
    auto config = DiarizerTimelineConfig::defaultConfig(2, 0.1f);
    DiarizerTimeline timeline(config);
    timeline.addPredictions({0.0f, 0.0f, 0.0f, 0.0f}, {});
    const auto update = timeline.addPredictions({0.9f, 0.0f, 0.0f, 0.9f, 0.0f, 0.0f}, {0.0f, 0.9f});
    ASSERT_EQ(update.finalizedSegments.size(), 2u);
    // Segment equality ignores the flag and the activity (see the value tests), so these lines
    // check only slot and frame range. The 0.1f argument is the frame duration, not an activity.
    EXPECT_EQ(update.finalizedSegments[0], DiarizerSegment(0, 2, 3, true, 0.1f));
    EXPECT_EQ(update.finalizedSegments[1], DiarizerSegment(1, 3, 4, true, 0.1f));
    ASSERT_EQ(update.tentativeSegments.size(), 1u);
    EXPECT_EQ(update.tentativeSegments[0], DiarizerSegment(1, 5, 6, false, 0.1f));
    // The chunk result's frame indices count from its own start, so chunk frame 1 is absolute
    // frame 3, and tentative frame 0 is absolute frame 5.
    EXPECT_EQ(update.chunkResult.startFrame, 2);
    EXPECT_EQ(update.chunkResult.tentativeStartFrame(), 5);
    EXPECT_EQ(update.chunkResult.probability(1, 1, 2), 0.9f);
    EXPECT_EQ(update.chunkResult.tentativeProbability(1, 0, 2), 0.9f);
    // Frame 3 lies past this 3-frame chunk, slot 2 is past two slots, and negative indices are
    // invalid. Chunk lookups return 0 for all of these, while timeline lookups return NaN.
    for (auto [speaker, frame] : {std::pair{0, 3}, {2, 0}, {-1, 0}, {0, -1}}) {
        EXPECT_EQ(update.chunkResult.probability(speaker, frame, 2), 0.0f);
        EXPECT_EQ(update.chunkResult.tentativeProbability(speaker, frame, 2), 0.0f);
    }
    // 2 + 3 finalized frames and 1 tentative frame make 6 frames, which at 0.1 s each is 0.6 s.
    EXPECT_EQ(timeline.numFinalizedFrames(), 5);
    EXPECT_EQ(timeline.numTentativeFrames(), 1);
    EXPECT_FLOAT_EQ(timeline.duration(), 0.6f);
}

// Each failing call must throw before changing anything: afterwards the state is still the one
// left by the first call.
TEST(DiarizerTimeline, MisalignedPredictionsChangeNothing) {
    DiarizerTimeline timeline(DiarizerTimelineConfig::defaultConfig(2, 0.08f));
    timeline.addPredictions({0.9f, 0.1f}, {0.9f, 0.1f});
    try {
        // 7 values don't divide into 2 slots. The throw comes before the well-formed tentative
        // part is applied, too.
        timeline.addPredictions(std::vector<float>(7, 0.9f), std::vector<float>(3, 0.9f));
        FAIL();
    } catch (const DiarizerTimelineError& error) {
        EXPECT_EQ(error.kind(), DiarizerTimelineError::Kind::misalignedFinalizedPredictions);
        EXPECT_EQ(std::string(error.what()),
                  "The number of finalized predictions (7) isn't a multiple of the speaker count (2).");
    }
    try {
        // A single tentative value doesn't fill one frame of two slots; count() reports the
        // offending value count.
        timeline.rebuild({}, {0.1f}, false, true);
        FAIL();
    } catch (const DiarizerTimelineError& error) {
        EXPECT_EQ(error.kind(), DiarizerTimelineError::Kind::misalignedTentativePredictions);
        EXPECT_EQ(error.count(), 1);
    }
    EXPECT_THROW(DiarizerTimeline(std::vector<float>(3), DiarizerTimelineConfig::defaultConfig(2, 0.08f), true),
                 DiarizerTimelineError);
    // Still one finalized frame, the first tentative frame, and the slot-0 tentative segment
    // opened by its 0.9.
    EXPECT_EQ(timeline.numFinalizedFrames(), 1);
    EXPECT_EQ(timeline.tentativePredictions(), (std::vector<float>{0.9f, 0.1f}));
    EXPECT_EQ(timeline.speakers().at(0)->tentativeSegmentCount(), 1);
    EXPECT_TRUE(timeline.withLock([&] { return true; }));  // the lock was released
}

// maxStoredFrames = 2 keeps only the newest two finalized frames, but the frame count and absolute
// numbering keep growing. After frames 0.1 to 0.5 (frames 0 to 3), only frames 2 and 3 are stored.
// The tentative frames then follow at 4 and 5.
TEST(DiarizerTimeline, StoredHistoryAndLookups) {
    auto config = oneSlot();
    config.maxStoredFrames = 2;
    DiarizerTimeline timeline(config);
    timeline.addPredictions({0.1f, 0.2f, 0.3f}, {0.4f});
    timeline.addPredictions({0.5f}, {0.6f, 0.7f});
    EXPECT_EQ(timeline.finalizedPredictions(), (std::vector<float>{0.3f, 0.5f}));
    EXPECT_EQ(timeline.numFinalizedFrames(), 4);
    EXPECT_EQ(timeline.probability(0, 3), 0.5f);
    EXPECT_EQ(timeline.probability(0, 2), 0.3f);
    EXPECT_EQ(timeline.tentativeProbability(0, 4), 0.6f);
    EXPECT_EQ(timeline.tentativeProbability(0, 5), 0.7f);
    // NaN for an evicted frame (1), a frame not yet finalized (4), an absent slot, negative
    // indices, and the int64 minimum, which must not overflow any offset arithmetic.
    for (auto [speaker, frame] : {std::pair<std::int64_t, std::int64_t>{0, 1}, {0, 4}, {1, 3}, {-1, 3}, {0, -1},
                                  {0, std::numeric_limits<std::int64_t>::min()}}) {
        EXPECT_TRUE(std::isnan(timeline.probability(speaker, frame))) << speaker << "," << frame;
    }
    // Tentative lookups reject frame 3, which is already finalized, and frame 6, which is past the
    // tentative frames.
    for (auto [speaker, frame] : {std::pair<std::int64_t, std::int64_t>{0, 3}, {0, 6}, {1, 4}, {-1, 4}, {0, -4}}) {
        EXPECT_TRUE(std::isnan(timeline.tentativeProbability(speaker, frame))) << speaker << "," << frame;
    }

    // With zero stored frames, nothing is kept but frames are still counted; finalize() turns the
    // tentative frame into a third finalized one.
    config.maxStoredFrames = 0;
    DiarizerTimeline none(config);
    none.addPredictions({0.9f, 0.9f}, {0.9f});
    none.finalize();
    EXPECT_TRUE(none.finalizedPredictions().empty());
    EXPECT_EQ(none.numFinalizedFrames(), 3);
    for (std::int64_t frame = 0; frame < 4; ++frame) EXPECT_TRUE(std::isnan(none.probability(0, frame)));

    // A negative limit is rejected, while reset() makes the optional limit unlimited. Zero slots
    // is rejected as well.
    config.maxStoredFrames = -1;
    EXPECT_THROW(DiarizerTimeline{config}, platform::InvalidValueError);
    config.maxStoredFrames.reset();
    config.numSpeakers = 0;
    EXPECT_THROW(DiarizerTimeline{config}, platform::InvalidValueError);
}

// finalize() adopts the tentative frames: 4 + 2 = 6 finalized frames, or 6 × 0.08 = 0.48 s. It
// moves the tentative segment [4,6) into the finalized list.
TEST(DiarizerTimeline, FinalizeMovesTentativeHistory) {
    DiarizerTimeline timeline(oneSlot());
    timeline.addPredictions({0.2f, 0.7f, 0.8f, 0.3f}, {0.6f, 0.6f});
    timeline.finalize();
    EXPECT_EQ(timeline.numFinalizedFrames(), 6);
    EXPECT_TRUE(timeline.tentativePredictions().empty());
    const auto speaker = timeline.speakers().at(0);
    EXPECT_EQ(speaker->tentativeSegmentCount(), 0);
    const auto finalized = speaker->finalizedSegments();
    expectSpans(finalized, {{1, 3, 0.75f}, {4, 6, 0.6f}});
    EXPECT_FALSE(finalized[1].isFinalized);  // moved with its fields
    EXPECT_FLOAT_EQ(timeline.finalizedDuration(), 0.48f);
}

// With storeSegments off, updates still report segments, but the timeline creates no speaker
// records of its own. Even a record placed by hand collects no segments.
TEST(DiarizerTimeline, WithoutStoredSegmentsOnlyPlacedSpeakersExist) {
    auto config = oneSlot();
    config.storeSegments = false;
    DiarizerTimeline timeline(config);
    const auto update = timeline.addPredictions({0.9f, 0.1f}, {});
    EXPECT_EQ(update.finalizedSegments.size(), 1u);
    EXPECT_TRUE(timeline.speakers().empty());
    EXPECT_FALSE(timeline.hasSegments());
    ASSERT_TRUE(timeline.upsertSpeaker("Ann", std::nullopt));
    timeline.addPredictions({0.9f, 0.1f}, {});
    EXPECT_FALSE(timeline.speakers().at(0)->hasSegments());
}

// The default preset has four slots. With no index given, upsertSpeaker takes the first free slot
// (2 here); an index outside 0 to 3 yields null.
TEST(DiarizerTimeline, SpeakerPlacementAndRemoval) {
    DiarizerTimeline timeline(DiarizerTimelineConfig::sortformerDefault());
    ASSERT_TRUE(timeline.upsertSpeaker("A", 0));
    ASSERT_TRUE(timeline.upsertSpeaker("B", 1));
    const auto third = timeline.upsertSpeaker("C", std::nullopt);
    ASSERT_TRUE(third);
    EXPECT_EQ(third->index(), 2);
    EXPECT_EQ(timeline.upsertSpeaker(std::nullopt, 0)->description(), "Speaker 0");  // renaming clears the name
    EXPECT_FALSE(timeline.upsertSpeaker("E", 4));
    EXPECT_FALSE(timeline.upsertSpeaker("E", -1));
    ASSERT_TRUE(timeline.upsertSpeaker("D", std::nullopt));
    EXPECT_FALSE(timeline.upsertSpeaker("E", std::nullopt));  // all four taken
    EXPECT_EQ(timeline.speakers().size(), 4u);

    // removeSpeaker returns the record it took out, and null for an empty or out-of-range slot.
    EXPECT_EQ(timeline.removeSpeaker(2, false), third);
    EXPECT_FALSE(timeline.removeSpeaker(2, false));
    EXPECT_FALSE(timeline.removeSpeaker(7, true));
}

TEST(DiarizerTimeline, PlacingARecordCanTakeTheCurrentSegment) {
    DiarizerTimeline timeline(oneSlot());
    timeline.addPredictions({0.9f, 0.9f}, {});  // slot 0 is speaking
    const auto occupant = timeline.speakers().at(0);
    // The incoming record claims index 5 before placement; placing it at slot 0 reassigns its
    // index.
    auto incoming = std::make_shared<DiarizerSpeaker>(platform::Uuid::random(), 5, "New");
    // With the transfer flag, the slot's open run moves to the new record as its tentative
    // segment, and the previous occupant is left with no segments.
    ASSERT_EQ(timeline.upsertSpeaker(incoming, 0, true), incoming);
    EXPECT_EQ(incoming->index(), 0);
    EXPECT_EQ(incoming->tentativeSegmentCount(), 1);
    EXPECT_EQ(occupant->segmentCount(), 0);
    EXPECT_EQ(timeline.speakers().at(0), incoming);

    // Without the transfer the slot's open run is dropped: the next chunk starts afresh.
    auto other = std::make_shared<DiarizerSpeaker>(platform::Uuid::random(), 0);
    timeline.upsertSpeaker(other, 0, false);
    const auto update = timeline.addPredictions({0.1f}, {});
    EXPECT_TRUE(update.finalizedSegments.empty());
    EXPECT_TRUE(update.tentativeSegments.empty());

    // Removing an empty slot with clearing still forgets the slot's open run.
    timeline.addPredictions({0.9f}, {});
    EXPECT_TRUE(timeline.removeSpeaker(0, false));
    // The slot is already empty, so there is nothing to return, yet the clearing flag still drops
    // the open run, as the next line shows.
    EXPECT_FALSE(timeline.removeSpeaker(0, true));
    EXPECT_TRUE(timeline.addPredictions({0.1f}, {}).finalizedSegments.empty());
}

// Both slots speak in frame 0. Only slot 1 gets a name, so the predicate keeps that record alone,
// with its segments cleared and the frame count back at 0.
TEST(DiarizerTimeline, ResetsKeepSpeakersOnRequest) {
    DiarizerTimeline timeline(DiarizerTimelineConfig::defaultConfig(2, 0.08f));
    timeline.addPredictions({0.9f, 0.9f, 0.1f, 0.1f}, {0.9f, 0.1f});
    timeline.speakers().at(1)->rename("Named");
    timeline.resetKeepingSpeakersWhere([](const DiarizerSpeaker& speaker) { return speaker.name().has_value(); });
    EXPECT_EQ(timeline.numFrames(), 0);
    ASSERT_EQ(timeline.speakers().size(), 1u);
    EXPECT_FALSE(timeline.speakers().at(1)->hasSegments());
    // reset(true) keeps every remaining record, while reset(false) drops them all.
    timeline.reset(true);
    EXPECT_EQ(timeline.speakers().size(), 1u);
    timeline.reset(false);
    EXPECT_TRUE(timeline.speakers().empty());
}

TEST(DiarizerTimeline, SnapshotsRollBackAndRestore) {
    DiarizerTimeline timeline(DiarizerTimelineConfig::defaultConfig(2, 0.08f));
    timeline.addPredictions({0.9f, 0.1f, 0.1f, 0.1f}, {});
    timeline.speakers().at(0)->rename("Keep");
    // The snapshot holds 2 frames and slot 0's segment, named "Keep"; slot 1 has no record yet.
    const auto snapshot = timeline.takeSnapshot();

    timeline.addPredictions({0.1f, 0.9f, 0.1f, 0.1f}, {});
    timeline.speakers().at(0)->rename("Changed");
    // Rolling back with true restores frames and segments, but current names stay and records
    // placed after the snapshot stay as they are.
    timeline.rollback(snapshot, true);
    EXPECT_EQ(timeline.numFinalizedFrames(), 2);
    EXPECT_EQ(timeline.speakers().at(0)->name(), "Changed");
    EXPECT_EQ(timeline.speakers().at(1)->segmentCount(), 1);  // placed after the snapshot: kept as it is

    // With false, names come back from the snapshot, and records that didn't exist then are
    // removed.
    timeline.rollback(snapshot, false);
    EXPECT_EQ(timeline.speakers().at(0)->name(), "Keep");
    EXPECT_FALSE(timeline.speakers().contains(1));
    // The scratches came back too: the same chunk gives the same segments again.
    const auto again = timeline.addPredictions({0.1f, 0.9f, 0.1f, 0.1f}, {});
    expectSpans(again.finalizedSegments, {{2, 3, 0.9f}});

    // A timeline built from a config plus snapshot gets copies of the speaker records with fresh
    // ids.
    const DiarizerTimeline restored(DiarizerTimeline::ConfiguredSnapshot{timeline.config(), snapshot});
    EXPECT_EQ(restored.numFinalizedFrames(), 2);
    EXPECT_EQ(restored.speakers().at(0)->name(), "Keep");
    EXPECT_NE(restored.speakers().at(0)->id(), timeline.speakers().at(0)->id());
    auto noSegments = timeline.config();
    noSegments.storeSegments = false;
    // Without stored segments, no speaker records are restored; a snapshot taken with 2 slots
    // doesn't fit a 3-slot config.
    EXPECT_TRUE(DiarizerTimeline(snapshot, noSegments).speakers().empty());
    EXPECT_THROW(DiarizerTimeline(snapshot, DiarizerTimelineConfig::defaultConfig(3, 0.08f)),
                 platform::InvalidValueError);
}

// Streaming in random chunk splits, each with a look-ahead of the next frames as tentative predictions, ends
// after finalize() with the finalized segments of one complete rebuild.
TEST(DiarizerTimeline, RandomChunkSplitsMatchOneCompleteRebuild) {
    // A fixed seed makes all 40 rounds reproducible. Each round varies the pads, minimum lengths
    // and activity type.
    std::mt19937 random(33);
    for (int round = 0; round < 40; ++round) {
        auto config = DiarizerTimelineConfig::defaultConfig(3, 0.08f);
        config.onsetThreshold = 0.55f;
        config.offsetThreshold = 0.45f;
        config.onsetPadFrames = round % 3;
        config.offsetPadFrames = round % 2;
        config.minFramesOn = round % 4;
        config.minFramesOff = round % 5;
        config.activityType = round % 2 ? DiarizerActivityType::logits : DiarizerActivityType::sigmoids;
        const std::int64_t frames = 40 + static_cast<std::int64_t>(random() % 200);
        std::vector<float> predictions;
        std::uniform_real_distribution<float> noise(0.0f, 1.0f);
        std::vector<float> level(3, 0.0f);
        for (std::int64_t f = 0; f < frames; ++f) {
            for (int s = 0; s < 3; ++s) {
                // Each slot's level jumps between 0.1 and 0.9 with chance 1/7 per frame. Uniform
                // noise of ±0.15, clamped to [0, 1], makes values cross the thresholds near the
                // jumps.
                if (random() % 7 == 0) level[s] = noise(random) < 0.5f ? 0.1f : 0.9f;
                predictions.push_back(std::clamp(level[s] + (noise(random) - 0.5f) * 0.3f, 0.0f, 1.0f));
            }
        }
        // The last `tail` frames stay tentative; every chunk before looks ahead into the frames after it.
        const std::int64_t tail = std::min<std::int64_t>(frames, random() % 5);
        const std::int64_t body = frames - tail;
        DiarizerTimeline streamed(config);
        const auto slice = [&](std::int64_t from, std::int64_t count) {
            return std::vector<float>(predictions.begin() + from * 3, predictions.begin() + (from + count) * 3);
        };
        std::int64_t at = 0;
        // do-while runs at least one call, even when body is 0. take may be 0, so empty chunks are
        // exercised too.
        do {
            const std::int64_t take = std::min<std::int64_t>(body - at, random() % 9);
            // The last chunk looks ahead exactly into the tail, so the stream's final tentative
            // frames match the whole build's.
            const std::int64_t lookAhead =
                at + take == body ? tail : std::min<std::int64_t>(frames - at - take, random() % 5);
            streamed.addPredictions(slice(at, take), slice(at + take, lookAhead));
            at += take;
        } while (at < body);
        streamed.finalize();

        // The whole build gets all body frames as finalized and the tail as tentative in one
        // construction.
        const DiarizerTimeline whole(slice(0, body), slice(body, tail), config, true);
        EXPECT_EQ(streamed.finalizedPredictions(), whole.finalizedPredictions());
        // A slot with no record counts as an empty segment list, since a slot that never speaks
        // may get no record.
        const auto finalizedOf = [](const DiarizerTimeline& timeline, std::int64_t slot) {
            const auto speakers = timeline.speakers();
            const auto it = speakers.find(slot);
            return it == speakers.end() ? std::vector<DiarizerSegment>{} : it->second->finalizedSegments();
        };
        for (std::int64_t slot = 0; slot < 3; ++slot) {
            const auto x = finalizedOf(streamed, slot);
            const auto y = finalizedOf(whole, slot);
            ASSERT_EQ(x.size(), y.size()) << "round " << round << " slot " << slot;
            for (std::size_t i = 0; i < x.size(); ++i) {
                // EXPECT_EQ ignores activity, so activity is compared separately, allowing for
                // float sums taken in a different order.
                EXPECT_EQ(x[i], y[i]);
                EXPECT_NEAR(x[i].activity, y[i].activity, 1e-5);
            }
        }
    }
}
