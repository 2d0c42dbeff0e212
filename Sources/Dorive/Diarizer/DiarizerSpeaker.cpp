/*
 * Implements a speaker record in which every member holds the speaker's mutex for its whole body,
 * so readers receive copies of one consistent state. Segments live in two ordered lists, finalized
 * and tentative. Appends go to the end and pops take from the end, and finalize moves the whole
 * tentative list behind the finalized one. A snapshot copies name, slot and both lists so that
 * rollback can restore them later.
 */
#include "Dorive/Diarizer/DiarizerSpeaker.hpp"

namespace dorive {

namespace {

// Sums float seconds per segment; segments that overlap within a list are counted once each.
float durationOf(const std::vector<DiarizerSegment>& segments) {
    float sum = 0;
    for (const auto& segment : segments) sum += segment.duration();
    return sum;
}

// Uses length(), end minus start, so the totals are exact integers, unlike durationOf.
std::int64_t totalFrames(const std::vector<DiarizerSegment>& segments) {
    std::int64_t sum = 0;
    for (const auto& segment : segments) sum += segment.length();
    return sum;
}

// Copies the last element out before removing it; an empty list gives absent.
std::optional<DiarizerSegment> popBack(std::vector<DiarizerSegment>& segments) {
    if (segments.empty()) return std::nullopt;
    DiarizerSegment last = segments.back();
    segments.pop_back();
    return last;
}

}  // namespace

DiarizerSpeaker::DiarizerSpeaker(platform::Uuid id, std::int64_t index, std::optional<std::string> name)
    : id_(id), name_(std::move(name)), index_(index) {}

// The restored speaker gets a new id, so it is a separate identity from the speaker the snapshot
// came from.
DiarizerSpeaker::DiarizerSpeaker(const Snapshot& snapshot)
    : id_(platform::Uuid::random()),
      name_(snapshot.name),
      index_(snapshot.index),
      finalized_(snapshot.finalizedSegments),
      tentative_(snapshot.tentativeSegments) {}

std::optional<std::string> DiarizerSpeaker::name() const {
    std::lock_guard guard(lock_);
    return name_;
}

std::int64_t DiarizerSpeaker::index() const {
    std::lock_guard guard(lock_);
    return index_;
}

// A copy taken under the lock; later changes to the speaker do not show in it.
std::vector<DiarizerSegment> DiarizerSpeaker::finalizedSegments() const {
    std::lock_guard guard(lock_);
    return finalized_;
}

void DiarizerSpeaker::setFinalizedSegments(std::vector<DiarizerSegment> segments) {
    std::lock_guard guard(lock_);
    finalized_ = std::move(segments);
}

std::vector<DiarizerSegment> DiarizerSpeaker::tentativeSegments() const {
    std::lock_guard guard(lock_);
    return tentative_;
}

void DiarizerSpeaker::setTentativeSegments(std::vector<DiarizerSegment> segments) {
    std::lock_guard guard(lock_);
    tentative_ = std::move(segments);
}

std::string DiarizerSpeaker::description() const {
    std::lock_guard guard(lock_);
    return name_ ? *name_ : "Speaker " + std::to_string(index_);
}

bool DiarizerSpeaker::hasSegments() const {
    std::lock_guard guard(lock_);
    return !finalized_.empty() || !tentative_.empty();
}

std::int64_t DiarizerSpeaker::segmentCount() const {
    std::lock_guard guard(lock_);
    return static_cast<std::int64_t>(finalized_.size() + tentative_.size());
}

std::int64_t DiarizerSpeaker::finalizedSegmentCount() const {
    std::lock_guard guard(lock_);
    return static_cast<std::int64_t>(finalized_.size());
}

std::int64_t DiarizerSpeaker::tentativeSegmentCount() const {
    std::lock_guard guard(lock_);
    return static_cast<std::int64_t>(tentative_.size());
}

std::optional<DiarizerSegment> DiarizerSpeaker::lastSegment() const {
    std::lock_guard guard(lock_);
    if (!tentative_.empty()) return tentative_.back();
    if (!finalized_.empty()) return finalized_.back();
    return std::nullopt;
}

float DiarizerSpeaker::speechDuration() const {
    std::lock_guard guard(lock_);
    return durationOf(finalized_) + durationOf(tentative_);
}

float DiarizerSpeaker::finalizedSpeechDuration() const {
    std::lock_guard guard(lock_);
    return durationOf(finalized_);
}

float DiarizerSpeaker::tentativeSpeechDuration() const {
    std::lock_guard guard(lock_);
    return durationOf(tentative_);
}

std::int64_t DiarizerSpeaker::numSpeechFrames() const {
    std::lock_guard guard(lock_);
    return totalFrames(finalized_) + totalFrames(tentative_);
}

std::int64_t DiarizerSpeaker::numFinalizedSpeechFrames() const {
    std::lock_guard guard(lock_);
    return totalFrames(finalized_);
}

std::int64_t DiarizerSpeaker::numTentativeSpeechFrames() const {
    std::lock_guard guard(lock_);
    return totalFrames(tentative_);
}

void DiarizerSpeaker::rename(std::optional<std::string> name) {
    std::lock_guard guard(lock_);
    name_ = std::move(name);
}

void DiarizerSpeaker::reassign(std::int64_t toSlot) {
    std::lock_guard guard(lock_);
    index_ = toSlot;
}

// Segments keep their isFinalized flag as it was; only the list they sit in changes.
void DiarizerSpeaker::finalize() {
    std::lock_guard guard(lock_);
    finalized_.insert(finalized_.end(), tentative_.begin(), tentative_.end());
    tentative_.clear();
}

void DiarizerSpeaker::reset() {
    std::lock_guard guard(lock_);
    finalized_.clear();
    tentative_.clear();
}

// Slot and both lists are always replaced; keepingName true leaves the current name in place.
void DiarizerSpeaker::rollback(const Snapshot& snapshot, bool keepingName) {
    std::lock_guard guard(lock_);
    index_ = snapshot.index;
    finalized_ = snapshot.finalizedSegments;
    tentative_ = snapshot.tentativeSegments;
    if (!keepingName) name_ = snapshot.name;
}

DiarizerSpeaker::Snapshot DiarizerSpeaker::takeSnapshot() const {
    std::lock_guard guard(lock_);
    return Snapshot{name_, index_, finalized_, tentative_};
}

// keepingCapacity keeps the buffer for the next refill; otherwise the swap with an empty vector
// also frees the memory.
void DiarizerSpeaker::clearTentative(bool keepingCapacity) {
    std::lock_guard guard(lock_);
    if (keepingCapacity) {
        tentative_.clear();
    } else {
        std::vector<DiarizerSegment>().swap(tentative_);
    }
}

void DiarizerSpeaker::appendTentative(const DiarizerSegment& segment) {
    std::lock_guard guard(lock_);
    tentative_.push_back(segment);
}

void DiarizerSpeaker::appendFinalized(const DiarizerSegment& segment) {
    std::lock_guard guard(lock_);
    finalized_.push_back(segment);
}

// The list is chosen by the segment's own isFinalized flag.
void DiarizerSpeaker::append(const DiarizerSegment& segment) {
    std::lock_guard guard(lock_);
    (segment.isFinalized ? finalized_ : tentative_).push_back(segment);
}

std::optional<DiarizerSegment> DiarizerSpeaker::popLastTentative() {
    std::lock_guard guard(lock_);
    return popBack(tentative_);
}

std::optional<DiarizerSegment> DiarizerSpeaker::popLastFinalized() {
    std::lock_guard guard(lock_);
    return popBack(finalized_);
}

std::optional<DiarizerSegment> DiarizerSpeaker::popLast(bool fromFinalized) {
    std::lock_guard guard(lock_);
    return popBack(fromFinalized ? finalized_ : tentative_);
}

std::optional<DiarizerSegment> DiarizerSpeaker::popLast() {
    std::lock_guard guard(lock_);
    // Takes from the finalized list only when the tentative list is empty; if both are empty the
    // result is absent.
    return popBack(tentative_.empty() ? finalized_ : tentative_);
}

std::optional<DiarizerSegment> DiarizerSpeaker::popLastIf(const std::function<bool(const DiarizerSegment&)>& test) {
    std::lock_guard guard(lock_);
    auto& list = tentative_.empty() ? finalized_ : tentative_;
    // The list is picked the same way popLast picks it; when the test fails or throws, nothing is
    // removed.
    if (list.empty()) return std::nullopt;
    if (!test(list.back())) return std::nullopt;
    return popBack(list);
}

}  // namespace dorive
