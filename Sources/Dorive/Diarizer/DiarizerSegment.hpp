#pragma once

#include "Platform/System/Uuid.hpp"

#include <cstdint>
#include <string>

namespace dorive {

// One stretch of speech of one speaker slot: frames [startFrame, endFrame), absolute from the stream's start.
// Equality and order look at the frames and the slot only (not the id, flag or activity).
class DiarizerSegment {
public:
    DiarizerSegment(std::int64_t speakerIndex, std::int64_t startFrame, std::int64_t endFrame, bool finalized,
                    float frameDurationSeconds, float activity = 0);
    // Frames from times: each time / frame duration, rounded to nearest with ties away from zero (throws
    // platform::InvalidValueError when a frame count is not finite or leaves the 64-bit range).
    static DiarizerSegment fromTimes(std::int64_t speakerIndex, float startTime, float endTime, bool finalized,
                                     float frameDurationSeconds, float activity = 0);

    const platform::Uuid& id() const { return id_; }
    float frameDurationSeconds() const { return frameDurationSeconds_; }

    std::int64_t speakerIndex;
    std::int64_t startFrame;
    std::int64_t endFrame;
    bool isFinalized;
    float activity;  // mean activity over the segment's speech frames

    float startTime() const { return frameDurationSeconds_ * static_cast<float>(startFrame); }
    float endTime() const { return frameDurationSeconds_ * static_cast<float>(endFrame); }
    float duration() const { return frameDurationSeconds_ * static_cast<float>(endFrame - startFrame); }
    std::int64_t length() const { return endFrame - startFrame; }
    std::string speakerLabel() const { return "Speaker " + std::to_string(speakerIndex); }

    // Touching segments overlap too.
    bool overlaps(const DiarizerSegment& other) const {
        return endFrame >= other.startFrame && other.endFrame >= startFrame;
    }
    // Covers both ranges; the activity becomes the length-weighted mean (0 when both are empty).
    void absorb(const DiarizerSegment& other);
    void extendEnd(std::int64_t toFrame);
    void extendStart(std::int64_t toFrame);

    friend bool operator==(const DiarizerSegment& a, const DiarizerSegment& b) {
        return a.startFrame == b.startFrame && a.endFrame == b.endFrame && a.speakerIndex == b.speakerIndex;
    }
    // By start, then end, then slot.
    friend bool operator<(const DiarizerSegment& a, const DiarizerSegment& b);
    friend bool operator>(const DiarizerSegment& a, const DiarizerSegment& b) { return b < a; }
    friend bool operator<=(const DiarizerSegment& a, const DiarizerSegment& b) { return !(b < a); }
    friend bool operator>=(const DiarizerSegment& a, const DiarizerSegment& b) { return !(a < b); }

private:
    platform::Uuid id_;
    float frameDurationSeconds_;
};

}  // namespace dorive
