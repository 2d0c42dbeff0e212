/*
 * Scores a hypothesis diarization against a reference by laying both on one grid of frames
 * frameStep seconds long. Speaker names are numbered in order of first appearance, and each list
 * becomes a frames-by-speakers activity grid. Per-pair co-activity counts feed a one-to-one
 * assignment that maximizes the total of shared frames. Frames inside the collar around any
 * reference boundary are then skipped, and each remaining frame adds miss, false-alarm and
 * confusion counts, which are converted back to seconds.
 */
#include "Dorive/Diarizer/DiarizationDER.hpp"

#include "Dorive/Diarizer/HungarianAssignment.hpp"
#include "Platform/System/CheckedArithmetic.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <unordered_map>

namespace dorive {

namespace {

// Frames a grid may have: one flag per frame and speaker must fit in memory comfortably.
constexpr double maxFrames = 1e8;

// Speaker numbering for one segment list: names in first-appearance order, a name-to-number index,
// and ofSegment holding each segment's number at that segment's position.
struct Labels {
    std::vector<std::string> names;
    std::unordered_map<std::string, std::size_t> index;
    std::vector<std::size_t> ofSegment;
};

// try_emplace inserts the next number only for a new name, so segments with the same speaker
// string share a number. Example: speakers A, B, A give names {A, B} and ofSegment {0, 1, 0}.
Labels numberedSpeakers(const std::vector<DERSpeakerSegment>& segments) {
    Labels labels;
    for (const auto& segment : segments) {
        auto [it, inserted] = labels.index.try_emplace(segment.speaker, labels.names.size());
        if (inserted) labels.names.push_back(segment.speaker);
        labels.ofSegment.push_back(it->second);
    }
    return labels;
}

// A frame position as a signed number, refusing values no 64-bit integer holds.
double checkedFrame(double value) {
    // NaN and infinities fail isfinite, and any magnitude of 9.0e18 or more is refused, so a frame
    // number that passes fits a signed 64-bit integer.
    if (!std::isfinite(value) || std::fabs(value) >= 9.0e18) {
        throw DiarizationDER::InvalidInput("segment time gives a frame number out of range");
    }
    return value;
}

// Frames [first, last) clamped to the grid.
std::pair<std::size_t, std::size_t> clampRange(double first, double last, std::size_t frames) {
    // Both ends are clamped into [0, frames] and the end is raised to the start, so an inverted or
    // wholly outside range becomes empty instead of wrapping when cast to size_t.
    const double lo = std::clamp(first, 0.0, static_cast<double>(frames));
    const double hi = std::clamp(last, 0.0, static_cast<double>(frames));
    return {static_cast<std::size_t>(lo), static_cast<std::size_t>(std::max(lo, hi))};
}

// activity[frame * speakers + speaker]
std::vector<char> activity(const std::vector<DERSpeakerSegment>& segments, const Labels& labels, std::size_t frames,
                           double frameStep) {
    const std::size_t speakers = labels.names.size();
    // At least one column is allocated even with no speakers; checkedMultiply guards the size
    // product.
    std::vector<char> active(platform::checkedMultiply(frames, std::max<std::size_t>(speakers, 1)), 0);
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const auto& segment = segments[i];
        // The negated comparison skips empty and inverted segments, and also segments with a NaN
        // time.
        if (!(segment.start < segment.end)) continue;
        // Times round to the nearest frame, with halves going down. Example with step 0.5: a start
        // of 1.25 gives ceil(2.0) = frame 2, and a start of 1.3 gives ceil(2.1) = frame 3. The
        // segment then marks frames [first, last).
        const double first = checkedFrame(std::ceil(segment.start / frameStep - 0.5));
        const double last = checkedFrame(std::ceil(segment.end / frameStep - 0.5));
        const auto [from, to] = clampRange(first, last, frames);
        const std::size_t speaker = labels.ofSegment[i];
        // Overlapping segments of one speaker set the same flag again, so the shared frames are
        // counted once.
        for (std::size_t f = from; f < to; ++f) active[f * speakers + speaker] = 1;
    }
    return active;
}

}  // namespace

std::vector<bool> DiarizationDER::collarMask(const std::vector<DERSpeakerSegment>& ref, std::size_t numFrames,
                                             double frameStep, double collar) {
    std::vector<bool> scored(numFrames, true);
    if (collar <= 0) return scored;
    for (const auto& segment : ref) {
        if (!(segment.start < segment.end)) continue;
        for (double boundary : {segment.start, segment.end}) {
            // Each boundary unscores frames [floor((b - collar/2)/step), ceil((b +
            // collar/2)/step)), widened outward. Example: step 0.5, collar 1 and boundary 2 give
            // floor(3) to ceil(5), so frames 3 and 4 are not scored.
            const double first = checkedFrame(std::floor((boundary - collar / 2) / frameStep));
            const double last = checkedFrame(std::ceil((boundary + collar / 2) / frameStep));
            const auto [from, to] = clampRange(first, last, numFrames);
            for (std::size_t f = from; f < to; ++f) scored[f] = false;
        }
    }
    return scored;
}

DERResult DiarizationDER::compute(const std::vector<DERSpeakerSegment>& ref, const std::vector<DERSpeakerSegment>& hyp,
                                  double frameStep, double collar) {
    // The negated comparisons reject NaN as well as zero or negative values.
    if (!(frameStep > 0) || !std::isfinite(frameStep)) throw InvalidInput("frame step must be greater than 0");
    if (!(collar >= 0) || !std::isfinite(collar)) throw InvalidInput("collar must not be negative");

    const Labels refLabels = numberedSpeakers(ref);
    const Labels hypLabels = numberedSpeakers(hyp);
    // maxEnd starts at 0, so a set of all-negative end times still gives a one-frame grid.
    double maxEnd = 0;
    for (const auto* list : {&ref, &hyp}) {
        for (const auto& segment : *list) {
            if (std::isnan(segment.end)) throw InvalidInput("segment end is not a number");
            maxEnd = std::max(maxEnd, segment.end);
        }
    }
    // One frame more than the last end needs. Example: maxEnd 10 with step 0.5 gives 21 frames. An
    // infinite end gives an infinite count, which fails the next check.
    const double frameCount = std::ceil(maxEnd / frameStep) + 1;
    if (!(frameCount <= maxFrames)) throw InvalidInput("too many frames for the frame step");
    const auto frames = static_cast<std::size_t>(frameCount);

    DERResult result;
    if (refLabels.names.empty() && hypLabels.names.empty()) return result;

    const std::size_t nRefSpeakers = refLabels.names.size();
    const std::size_t nHypSpeakers = hypLabels.names.size();
    const auto refActive = activity(ref, refLabels, frames, frameStep);
    const auto hypActive = activity(hyp, hypLabels, frames, frameStep);

    // overlap[h * nRef + r]
    std::vector<std::int64_t> overlap(nHypSpeakers * nRefSpeakers, 0);
    // Shared frames are counted over the whole grid, collar frames included, so the speaker
    // mapping does not depend on the collar.
    for (std::size_t f = 0; f < frames; ++f) {
        for (std::size_t h = 0; h < nHypSpeakers; ++h) {
            if (!hypActive[f * nHypSpeakers + h]) continue;
            for (std::size_t r = 0; r < nRefSpeakers; ++r) {
                if (refActive[f * nRefSpeakers + r]) ++overlap[h * nRefSpeakers + r];
            }
        }
    }

    std::vector<std::int64_t> mapped(nHypSpeakers, -1);
    const std::size_t size = std::max(nRefSpeakers, nHypSpeakers);
    // Cost is largest minus overlap, so minimizing total cost maximizes total shared frames with
    // no negative entries. Padding rows and columns get the cost of zero overlap, so surplus
    // speakers on either side can go unmatched.
    const std::int64_t largest = overlap.empty() ? 0 : *std::max_element(overlap.begin(), overlap.end());
    std::vector<std::int64_t> cost(size * size, largest);
    for (std::size_t h = 0; h < nHypSpeakers; ++h) {
        for (std::size_t r = 0; r < nRefSpeakers; ++r) cost[h * size + r] = largest - overlap[h * nRefSpeakers + r];
    }
    // assignment[h] is read as the reference column chosen for hypothesis row h.
    const auto assignment = HungarianAssignment::solve(cost, static_cast<std::int64_t>(size));
    for (std::size_t h = 0; h < nHypSpeakers; ++h) {
        const std::int64_t r = assignment[h];
        // Padding columns and pairs with no shared frame stay unmapped, so such a hypothesis
        // speaker never counts as correct and is left out of result.mapping.
        if (r >= 0 && static_cast<std::size_t>(r) < nRefSpeakers && overlap[h * nRefSpeakers + r] > 0) {
            mapped[h] = r;
            result.mapping[hypLabels.names[h]] = refLabels.names[static_cast<std::size_t>(r)];
        }
    }

    const auto scored = collarMask(ref, frames, frameStep, collar);
    std::int64_t missed = 0, falseAlarm = 0, confusion = 0, reference = 0;
    for (std::size_t f = 0; f < frames; ++f) {
        if (!scored[f]) continue;
        std::int64_t nRef = 0, nHyp = 0, nCorrect = 0;
        for (std::size_t r = 0; r < nRefSpeakers; ++r) nRef += refActive[f * nRefSpeakers + r];
        for (std::size_t h = 0; h < nHypSpeakers; ++h) {
            if (!hypActive[f * nHypSpeakers + h]) continue;
            ++nHyp;
            if (mapped[h] >= 0 && refActive[f * nRefSpeakers + static_cast<std::size_t>(mapped[h])]) ++nCorrect;
        }
        // Example frame: reference A and B are active, and so are hypothesis h1 (mapped to A) and
        // an unmapped h2. That gives nRef 2, nHyp 2 and nCorrect 1, so confusion grows by 1 and
        // miss and false alarm stay unchanged.
        missed += std::max<std::int64_t>(0, nRef - nHyp);
        falseAlarm += std::max<std::int64_t>(0, nHyp - nRef);
        confusion += std::min(nRef, nHyp) - nCorrect;
        reference += nRef;
    }
    result.miss = static_cast<double>(missed) * frameStep;
    result.falseAlarm = static_cast<double>(falseAlarm) * frameStep;
    result.confusion = static_cast<double>(confusion) * frameStep;
    result.totalRefSpeech = static_cast<double>(reference) * frameStep;
    // With no scored reference speech the rate is 0, even when false alarms were counted.
    result.der = result.totalRefSpeech > 0
                     ? (result.confusion + (result.falseAlarm + result.miss)) / result.totalRefSpeech
                     : 0;
    return result;
}

}  // namespace dorive

// Mixes the same three fields the defaulted equality compares, so equal segments hash alike.
std::size_t std::hash<dorive::DERSpeakerSegment>::operator()(const dorive::DERSpeakerSegment& segment) const noexcept {
    auto combine = [](std::size_t seed, std::size_t value) {
        return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
    };
    // +0.0 and -0.0 compare equal, so they hash alike.
    auto hashTime = [](double value) { return std::hash<double>{}(value == 0 ? 0.0 : value); };
    std::size_t seed = std::hash<std::string>{}(segment.speaker);
    seed = combine(seed, hashTime(segment.start));
    return combine(seed, hashTime(segment.end));
}
