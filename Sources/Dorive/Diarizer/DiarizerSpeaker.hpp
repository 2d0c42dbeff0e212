#pragma once

#include "Dorive/Diarizer/DiarizerSegment.hpp"
#include "Platform/System/Uuid.hpp"

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace dorive {

// The record of one speaker of a timeline: a name, the slot it occupies, and its finalized and tentative
// segments. Shared by identity (hold it by std::shared_ptr); every member takes the speaker's own lock, so it
// may be used from any thread. A timeline takes this lock only while holding its own.
class DiarizerSpeaker {
public:
    struct Snapshot {
        std::optional<std::string> name;
        std::int64_t index = 0;
        std::vector<DiarizerSegment> finalizedSegments;
        std::vector<DiarizerSegment> tentativeSegments;
    };

    DiarizerSpeaker(platform::Uuid id, std::int64_t index, std::optional<std::string> name = std::nullopt);
    // A fresh random id, everything else from the snapshot.
    explicit DiarizerSpeaker(const Snapshot& snapshot);
    DiarizerSpeaker(const DiarizerSpeaker&) = delete;
    DiarizerSpeaker& operator=(const DiarizerSpeaker&) = delete;

    const platform::Uuid& id() const { return id_; }
    std::optional<std::string> name() const;
    void setName(std::optional<std::string> name) { rename(std::move(name)); }
    std::int64_t index() const;
    void setIndex(std::int64_t index) { reassign(index); }

    std::vector<DiarizerSegment> finalizedSegments() const;
    void setFinalizedSegments(std::vector<DiarizerSegment> segments);
    std::vector<DiarizerSegment> tentativeSegments() const;
    void setTentativeSegments(std::vector<DiarizerSegment> segments);

    // The name when there is one, else "Speaker <index>".
    std::string description() const;
    bool hasSegments() const;
    std::int64_t segmentCount() const;
    std::int64_t finalizedSegmentCount() const;
    std::int64_t tentativeSegmentCount() const;
    // The last tentative segment, else the last finalized one.
    std::optional<DiarizerSegment> lastSegment() const;
    float speechDuration() const;
    float finalizedSpeechDuration() const;
    float tentativeSpeechDuration() const;
    std::int64_t numSpeechFrames() const;
    std::int64_t numFinalizedSpeechFrames() const;
    std::int64_t numTentativeSpeechFrames() const;

    void rename(std::optional<std::string> name);
    void reassign(std::int64_t toSlot);
    // Moves the tentative segments, in order and unchanged, to the end of the finalized ones.
    void finalize();
    // Empties both lists; name and slot stay.
    void reset();
    void rollback(const Snapshot& snapshot, bool keepingName);
    Snapshot takeSnapshot() const;
    void clearTentative(bool keepingCapacity);
    void appendTentative(const DiarizerSegment& segment);
    void appendFinalized(const DiarizerSegment& segment);
    // To the list the segment's flag names.
    void append(const DiarizerSegment& segment);
    std::optional<DiarizerSegment> popLastTentative();
    std::optional<DiarizerSegment> popLastFinalized();
    std::optional<DiarizerSegment> popLast(bool fromFinalized);
    // The last tentative segment if any, else the last finalized one.
    std::optional<DiarizerSegment> popLast();
    // Removes the candidate popLast() would take when the test says so. The test runs under the speaker's
    // lock (it must not use this speaker); if it throws, nothing is removed and the exception passes on.
    std::optional<DiarizerSegment> popLastIf(const std::function<bool(const DiarizerSegment&)>& test);

private:
    mutable std::mutex lock_;
    const platform::Uuid id_;
    std::optional<std::string> name_;
    std::int64_t index_;
    std::vector<DiarizerSegment> finalized_;
    std::vector<DiarizerSegment> tentative_;
};

}  // namespace dorive
