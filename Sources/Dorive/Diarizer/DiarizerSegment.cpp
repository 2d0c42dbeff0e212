/*
 * Implements the frame-based speech segment: construction from frames or from seconds, merging
 * with length-weighted activity, and an ordering by start, end and slot that agrees with equality.
 */
#include "Dorive/Diarizer/DiarizerSegment.hpp"

#include "Dorive/Diarizer/DiarizerTimelineConfig.hpp"

#include <algorithm>

namespace dorive {

// Each construction draws a new random id, so two segments with equal frames and slot still differ
// in id.
DiarizerSegment::DiarizerSegment(std::int64_t speakerIndex, std::int64_t startFrame, std::int64_t endFrame,
                                 bool finalized, float frameDurationSeconds, float activity)
    : speakerIndex(speakerIndex),
      startFrame(startFrame),
      endFrame(endFrame),
      isFinalized(finalized),
      activity(activity),
      id_(platform::Uuid::random()),
      frameDurationSeconds_(frameDurationSeconds) {}

DiarizerSegment DiarizerSegment::fromTimes(std::int64_t speakerIndex, float startTime, float endTime, bool finalized,
                                           float frameDurationSeconds, float activity) {
    return DiarizerSegment(speakerIndex, diarizerFramesForSeconds(startTime, frameDurationSeconds),
                           diarizerFramesForSeconds(endTime, frameDurationSeconds), finalized, frameDurationSeconds,
                           activity);
}

void DiarizerSegment::absorb(const DiarizerSegment& other) {
    const auto a = static_cast<float>(length());
    const auto b = static_cast<float>(other.length());
    const float total = a + b;
    activity = total > 0 ? (activity * a + other.activity * b) / total : 0.0f;
    startFrame = std::min(startFrame, other.startFrame);
    endFrame = std::max(endFrame, other.endFrame);
}

// Only grows the segment; a frame before the current end changes nothing, and extendStart mirrors
// this for the start.
void DiarizerSegment::extendEnd(std::int64_t toFrame) {
    endFrame = std::max(endFrame, toFrame);
}

void DiarizerSegment::extendStart(std::int64_t toFrame) {
    startFrame = std::min(startFrame, toFrame);
}

bool operator<(const DiarizerSegment& a, const DiarizerSegment& b) {
    if (a.startFrame != b.startFrame) return a.startFrame < b.startFrame;
    if (a.endFrame != b.endFrame) return a.endFrame < b.endFrame;
    return a.speakerIndex < b.speakerIndex;
}

}  // namespace dorive
