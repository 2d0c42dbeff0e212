// Timeline settings, segments and speaker records.
#include "Dorive/Diarizer/DiarizerSpeaker.hpp"
#include "Dorive/Diarizer/DiarizerTimelineConfig.hpp"
#include "Platform/Concurrency/InvalidValueError.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

using namespace dorive;

namespace {

// The constructor takes the frame duration (fixed here at 0.08) before the activity, so the helper
// reorders its last two arguments.
DiarizerSegment seg(std::int64_t slot, std::int64_t start, std::int64_t end, bool finalized = true, float activity = 0) {
    return DiarizerSegment(slot, start, end, finalized, 0.08f, activity);
}

}  // namespace

TEST(DiarizerTimelineConfig, DefaultsPresetsAndSecondsRoundTiesAwayFromZero) {
    // The unset slot count and frame duration fall back to 1 slot and 0.08 s; the explicit logits
    // type and frame limit are kept.
    const DiarizerTimelineConfig absent(std::nullopt, std::nullopt, 0.6f, 0.4f, 1, 2, 3, 4,
                                        DiarizerActivityType::logits, 7, false);
    EXPECT_EQ(absent.numSpeakers, 1);
    EXPECT_FLOAT_EQ(absent.frameDurationSeconds, 0.08f);
    EXPECT_EQ(absent.maxStoredFrames, 7);
    EXPECT_EQ(absent.activityType, DiarizerActivityType::logits);

    const auto sortformer = DiarizerTimelineConfig::sortformerDefault();
    EXPECT_EQ(sortformer, DiarizerTimelineConfig::defaultConfig(4, 0.08f));
    EXPECT_EQ(sortformer.numSpeakers, 4);
    EXPECT_TRUE(sortformer.storeSegments);
    EXPECT_FALSE(sortformer.maxStoredFrames);

    // 0.2 / 0.08 is exactly 2.5 in single precision: ties go away from zero.
    auto config = DiarizerTimelineConfig::withSeconds(std::nullopt, std::nullopt, 0.5f, 0.5f, 0.2f, -0.2f, 0.1f,
                                                      0.119f, DiarizerActivityType::sigmoids, std::nullopt, true);
    // 0.2/0.08 = 2.5 rounds to 3 and -2.5 to -3, while 0.1/0.08 = 1.25 and 0.119/0.08 ≈ 1.49 both
    // round to 1. The seconds getter multiplies back: 3 × 0.08.
    EXPECT_EQ(config.onsetPadFrames, 3);
    EXPECT_EQ(config.offsetPadFrames, -3);
    EXPECT_EQ(config.minFramesOn, 1);
    EXPECT_EQ(config.minFramesOff, 1);
    EXPECT_EQ(config.onsetPadSeconds(), 3.0f * 0.08f);
    config.setMinDurationOff(0.4f);
    // 0.4/0.08 = 5 frames.
    EXPECT_EQ(config.minFramesOff, 5);
    config.frameDurationSeconds = 0;
    // A zero frame duration can't turn seconds into frames. 2e30 s at 1e-10 s per frame is about
    // 2e40 frames, far beyond int64, so it is rejected rather than wrapped.
    EXPECT_THROW(config.setOnsetPadSeconds(1.0f), platform::InvalidValueError);
    EXPECT_THROW(DiarizerSegment::fromTimes(0, 1e30f, 2e30f, true, 1e-10f), platform::InvalidValueError);
}

TEST(DiarizerTimelineConfig, ActivityFunctions) {
    // Sigmoid activities pass through unchanged, and logit activities become log(p/(1-p)). p is
    // first held within [0.000001, 0.999999], so 0 and 1 give finite values, 0.5 gives 0, and NaN
    // stays NaN.
    const auto logits = evaluationFunction(DiarizerActivityType::logits);
    EXPECT_EQ(evaluationFunction(DiarizerActivityType::sigmoids)(0.3f), 0.3f);
    EXPECT_EQ(logits(0.0f), std::log(0.000001f / (1.0f - 0.000001f)));
    EXPECT_EQ(logits(1.0f), std::log(0.999999f / (1.0f - 0.999999f)));
    EXPECT_EQ(logits(0.5f), 0.0f);
    EXPECT_TRUE(std::isnan(logits(std::numeric_limits<float>::quiet_NaN())));
}

TEST(DiarizerSegment, DerivedValuesOverlapAbsorbAndOrder) {
    const auto a = DiarizerSegment::fromTimes(0, 0.2f, 0.4f, false, 0.08f, 0.5f);
    // 0.2/0.08 = 2.5 rounds to frame 3 and 0.4/0.08 = 5, giving 2 frames or 0.16 s.
    EXPECT_EQ(a.startFrame, 3);  // 2.5 rounds up
    EXPECT_EQ(a.endFrame, 5);
    EXPECT_EQ(a.length(), 2);
    EXPECT_FLOAT_EQ(a.duration(), 0.16f);
    EXPECT_EQ(a.speakerLabel(), "Speaker 0");

    // Overlap includes touching ends, [0,5) with [5,9), and ignores the slot; a one-frame gap
    // means no overlap.
    EXPECT_TRUE(seg(0, 0, 5).overlaps(seg(1, 5, 9)));
    EXPECT_FALSE(seg(0, 0, 5).overlaps(seg(1, 6, 9)));

    auto target = seg(2, 0, 5, false, 0.4f);
    const auto id = target.id();
    // absorb widens to the union [0,20) and weights each activity by its own length, 5 and 10, not
    // the gap. The target keeps its id, slot and flag.
    target.absorb(seg(1, 10, 20, true, 0.8f));
    EXPECT_EQ(target.startFrame, 0);
    EXPECT_EQ(target.endFrame, 20);
    EXPECT_FLOAT_EQ(target.activity, (0.4f * 5 + 0.8f * 10) / 15);
    EXPECT_EQ(target.id(), id);
    EXPECT_EQ(target.speakerIndex, 2);
    EXPECT_FALSE(target.isFinalized);
    // Two zero-length segments give zero total weight, so the activity becomes 0 rather than
    // dividing by zero.
    auto empty = seg(0, 3, 3, true, 0.9f);
    empty.absorb(seg(0, 4, 4, true, 0.7f));
    EXPECT_EQ(empty.activity, 0.0f);
    // The extend calls only widen: a smaller end or a later start leaves [3,4) as it is.
    empty.extendEnd(2);
    empty.extendStart(9);
    EXPECT_EQ(empty.startFrame, 3);
    EXPECT_EQ(empty.endFrame, 4);

    // Equality ignores the flag and the activity, and each construction gets a new id.
    EXPECT_EQ(seg(0, 1, 2, true, 0.1f), seg(0, 1, 2, false, 0.9f));
    EXPECT_NE(seg(0, 1, 2).id(), seg(0, 1, 2).id());
    // Order is by start, then end, then slot: [0,5) sorts before [0,6) whatever the slots.
    EXPECT_LT(seg(3, 0, 5), seg(0, 0, 6));
    EXPECT_LT(seg(0, 0, 5), seg(1, 0, 5));
    EXPECT_GE(seg(1, 0, 5), seg(0, 0, 5));
}

TEST(DiarizerSpeaker, DescriptionListsAndConditionalPop) {
    // A record without a name is described by its index, and with no segments lastSegment() is
    // empty.
    DiarizerSpeaker speaker(platform::Uuid::random(), 2);
    EXPECT_EQ(speaker.description(), "Speaker 2");
    EXPECT_FALSE(speaker.lastSegment());
    // append files by the segment's flag, so this gives one finalized and one tentative segment
    // before appendFinalized.
    speaker.append(seg(2, 0, 5, true));
    speaker.append(seg(2, 7, 9, false));
    speaker.appendFinalized(seg(2, 10, 11, false));  // the list named, whatever the flag says
    EXPECT_EQ(speaker.finalizedSegmentCount(), 2);
    EXPECT_EQ(speaker.tentativeSegmentCount(), 1);
    // lastSegment prefers the tentative list; speech frames total 5 + 2 + 1 = 8.
    EXPECT_EQ(speaker.lastSegment(), seg(2, 7, 9));
    EXPECT_EQ(speaker.numSpeechFrames(), 8);
    EXPECT_FLOAT_EQ(speaker.speechDuration(), 8 * 0.08f);
    speaker.rename("Ada");
    EXPECT_EQ(speaker.description(), "Ada");

    // A false predicate removes nothing, and a throwing predicate's exception propagates with all
    // 3 segments kept.
    EXPECT_FALSE(speaker.popLastIf([](const DiarizerSegment&) { return false; }));
    EXPECT_THROW(speaker.popLastIf([](const DiarizerSegment&) -> bool { throw std::runtime_error("test"); }),
                 std::runtime_error);
    EXPECT_EQ(speaker.segmentCount(), 3);
    EXPECT_EQ(speaker.popLastIf([](const DiarizerSegment& s) { return s.startFrame >= 7; }), seg(2, 7, 9));
    EXPECT_EQ(speaker.lastSegment(), seg(2, 10, 11));  // the tentative list is empty now

    speaker.append(seg(2, 20, 22, false));
    // finalize() appends the tentative segments to the finalized list with their flags unchanged;
    // a second call finds none to move.
    speaker.finalize();
    const auto finalized = speaker.finalizedSegments();
    ASSERT_EQ(finalized.size(), 3u);
    EXPECT_FALSE(finalized.back().isFinalized);  // moved unchanged
    speaker.finalize();
    EXPECT_EQ(speaker.finalizedSegmentCount(), 3);
}

TEST(DiarizerSpeaker, SnapshotsRestoreWithFreshIdentity) {
    // Each record built from a snapshot gets its own fresh id but copies the name and segments.
    DiarizerSpeaker speaker(platform::Uuid::random(), 1, "Bo");
    speaker.append(seg(1, 0, 3, true));
    const auto snapshot = speaker.takeSnapshot();
    const DiarizerSpeaker first(snapshot), second(snapshot);
    EXPECT_NE(first.id(), second.id());
    EXPECT_EQ(first.name(), "Bo");
    EXPECT_EQ(second.finalizedSegments(), snapshot.finalizedSegments);

    speaker.rename("Cy");
    speaker.reassign(3);
    speaker.reset();
    // With true, the current name is kept, while the index and segments return to the snapshot's;
    // with false, the name returns too.
    speaker.rollback(snapshot, true);
    EXPECT_EQ(speaker.name(), "Cy");
    EXPECT_EQ(speaker.index(), 1);
    EXPECT_EQ(speaker.finalizedSegmentCount(), 1);
    speaker.rollback(snapshot, false);
    EXPECT_EQ(speaker.name(), "Bo");
}
