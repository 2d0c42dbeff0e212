// Speech segments from the detector's chunk probabilities: a hysteresis scan between a speech threshold and a
// lower negative threshold, minimum speech and silence lengths, a maximum speech length with a preferred split
// at a suitable pause, and padding around each segment.
#include "Dorive/VAD/VadManager.hpp"

#include <algorithm>
#include <cmath>

namespace dorive {

namespace {

// A pause inside speech, remembered as a possible split point.
struct CandidateSilence {
    // Sample offset at which the pause began.
    std::int64_t start;
    // Samples from the pause start to the chunk where speech resumed.
    std::int64_t duration;
    // Lowest probability seen during the pause, compared with silenceThresholdForSplit to prefer
    // quiet pauses.
    float minProbability;
};

// The longest pause, the earliest on equal lengths.
const CandidateSilence* longest(const std::vector<const CandidateSilence*>& pauses) {
    const CandidateSilence* best = nullptr;
    for (const auto* pause : pauses) {
        // Strict > keeps the first of equal-length pauses; an empty list gives null.
        if (!best || pause->duration > best->duration) best = pause;
    }
    return best;
}

}  // namespace

std::vector<VadSegment> VadManager::segmentSpeech(const std::vector<VadResult>& results, std::int64_t totalSamples,
                                                  const VadSegmentationConfig& config) {
    std::lock_guard lock(mutex_);
    return segmentSpeechLocked(results, totalSamples, config);
}

std::vector<VadSegment> VadManager::segmentSpeechLocked(const std::vector<VadResult>& results, std::int64_t totalSamples,
                                                        const VadSegmentationConfig& config) const {
    std::vector<VadSegment> segments;
    if (results.empty() || totalSamples < 1) return segments;
    std::vector<float> probabilities;
    probabilities.reserve(results.size());
    for (const auto& result : results) probabilities.push_back(result.probability);
    const float threshold = config.speechThreshold(config_.defaultThreshold);
    for (const auto& [first, last] : detectSpeechSampleRanges(probabilities, totalSamples, threshold, config)) {
        const std::int64_t s = std::clamp<std::int64_t>(first, 0, totalSamples);
        const std::int64_t e = std::clamp<std::int64_t>(last, s, totalSamples);
        // Sample offsets become seconds at 16 kHz: sample 8192 is 0.512 s.
        segments.push_back({static_cast<double>(s) / 16000.0, static_cast<double>(e) / 16000.0});
    }
    return segments;
}

std::vector<VadSegment> VadManager::segmentSpeech(std::span<const float> samples, const VadSegmentationConfig& config) {
    std::lock_guard lock(mutex_);
    // The Locked variants keep processing and segmentation under the one lock already held.
    // Calling the public ones would lock the non-recursive mutex a second time.
    const auto results = processAudioSamplesLocked(samples);
    return segmentSpeechLocked(results, static_cast<std::int64_t>(samples.size()), config);
}

std::vector<std::vector<float>> VadManager::segmentSpeechAudio(std::span<const float> samples,
                                                               const VadSegmentationConfig& config) {
    std::lock_guard lock(mutex_);
    const auto total = static_cast<std::int64_t>(samples.size());
    const auto results = processAudioSamplesLocked(samples);
    std::vector<std::vector<float>> pieces;
    for (const auto& segment : segmentSpeechLocked(results, total, config)) {
        // Seconds go back to samples and are clamped, so each slice lies inside the input and
        // never runs backwards.
        const std::int64_t s = std::clamp<std::int64_t>(vadSampleCount(segment.startTime), 0, total);
        const std::int64_t e = std::clamp<std::int64_t>(vadSampleCount(segment.endTime), s, total);
        pieces.emplace_back(samples.begin() + s, samples.begin() + e);
    }
    return pieces;
}

std::vector<VadManager::SampleRange> VadManager::detectSpeechSampleRanges(const std::vector<float>& probabilities,
                                                                          std::int64_t audioLengthSamples,
                                                                          float threshold,
                                                                          const VadSegmentationConfig& config) const {
    std::vector<SampleRange> ranges;
    if (probabilities.empty()) return ranges;
    const std::int64_t minSpeech = vadSampleCount(config.minSpeechDuration);
    const std::int64_t padding = vadSampleCount(config.speechPadding);
    const bool limited = !std::isinf(config.maxSpeechDuration);
    // The limit is shortened by one chunk and both paddings, so a split segment plus its padding
    // stays near maxSpeechDuration. If 60 s gives 960,000 samples and padding is 1,600, maxSpeech
    // is 960,000 − 4,096 − 3,200 = 952,704.
    const std::int64_t maxSpeech =
        limited ? std::max<std::int64_t>(0, vadSampleCount(config.maxSpeechDuration) - chunkSize - 2 * padding) : 0;
    const std::int64_t minSilence = vadSampleCount(config.minSilenceDuration);
    const std::int64_t rememberedPause = vadSampleCount(config.minSilenceAtMaxSpeech);
    const float negativeThreshold = config.effectiveNegativeThreshold(threshold);

    bool triggered = false;
    std::int64_t start = 0;
    std::optional<std::int64_t> pauseStart;
    std::optional<float> lowest;
    std::vector<CandidateSilence> candidates;

    const auto endStretch = [&](std::int64_t at) {
        // A stretch shorter than minSpeech is dropped, but the scan state still resets.
        if (start < at && at - start >= minSpeech) ranges.push_back({start, std::min(at, audioLengthSamples)});
        candidates.clear();
        triggered = false;
        pauseStart.reset();
        lowest.reset();
    };
    // Silence inside speech: the pause grows, and ends the stretch once it is long enough.
    const auto silence = [&](std::int64_t position, float p) {
        if (!pauseStart) pauseStart = position;
        lowest = lowest ? std::min(*lowest, p) : p;
        // With minSilence at 1,600, a pause opening at 8192 ends the stretch at the next silent
        // chunk, 12288 (4096 ≥ 1600). The range ends at 8192, the pause start.
        if (position - *pauseStart < minSilence) return;
        endStretch(*pauseStart);
    };

    for (std::size_t i = 0; i < probabilities.size(); ++i) {
        const float p = probabilities[i];
        // Each probability stands for the chunk starting at i × 4096 samples, so every position is
        // chunk-aligned.
        const auto position = static_cast<std::int64_t>(i) * chunkSize;
        if (p >= threshold) {
            // When speech resumes after a pause, the pause is kept as a split candidate only if it
            // is longer than minSilenceAtMaxSpeech. Either way it is then closed.
            if (pauseStart) {
                const std::int64_t length = position - *pauseStart;
                if (length > rememberedPause) candidates.push_back({*pauseStart, length, lowest.value_or(1.0f)});
                pauseStart.reset();
                lowest.reset();
            }
            if (!triggered) {
                triggered = true;
                start = position;
                // The chunk that starts speech skips both the length check and the silence
                // handling.
                continue;
            }
        } else if (!triggered) {
            continue;
        }

        // A stretch that is too long is split at the longest candidate whose lowest probability is
        // at or below silenceThresholdForSplit. Failing that, it splits at the longest or the
        // latest candidate, as useMaxPossibleSilenceAtMaxSpeech selects. With no candidates it is
        // cut at the current chunk.
        if (limited && position - start > maxSpeech) {
            std::vector<const CandidateSilence*> qualifying, all;
            for (const auto& candidate : candidates) {
                all.push_back(&candidate);
                if (candidate.minProbability <= config.silenceThresholdForSplit) qualifying.push_back(&candidate);
            }
            const CandidateSilence* chosen = longest(qualifying);
            if (!chosen && !all.empty()) {
                chosen = config.useMaxPossibleSilenceAtMaxSpeech ? longest(all) : all.back();
            }
            const std::int64_t cut = chosen ? chosen->start : position;
            if (start < cut && cut - start >= minSpeech) ranges.push_back({start, std::min(cut, audioLengthSamples)});
            const std::optional<std::int64_t> pauseEnd =
                chosen ? std::optional<std::int64_t>(chosen->start + chosen->duration) : std::nullopt;
            candidates.clear();
            // If the chosen pause ended before this chunk, speech resumes at the pause's end and
            // this chunk may open a new pause. Otherwise the stretch closes and the scan waits for
            // the next speech chunk.
            if (pauseEnd && *pauseEnd < position) {
                start = *pauseEnd;
                pauseStart.reset();
                lowest.reset();
                if (p < negativeThreshold) silence(position, p);
            } else {
                triggered = false;
                pauseStart.reset();
                lowest.reset();
            }
            continue;
        }

        // Chunks between the negative and speech thresholds open no pause and leave any open pause
        // running.
        if (p >= negativeThreshold) continue;
        silence(position, p);
    }

    // Speech still open at the end runs to the end of the audio if it is at least minSpeech long.
    if (triggered && start < audioLengthSamples && audioLengthSamples - start >= minSpeech) {
        ranges.push_back({start, audioLengthSamples});
    }

    const std::size_t n = ranges.size();
    for (std::size_t k = 0; k < n; ++k) {
        // Only the first range is padded backwards here; later starts move back by the shared
        // extension below.
        if (k == 0) ranges[0].first = std::max<std::int64_t>(0, ranges[0].first - padding);
        if (k + 1 < n) {
            const std::int64_t gap = ranges[k + 1].first - ranges[k].second;
            // Neighbours closer than two paddings split the gap: with padding 1,600, a
            // 1,000-sample gap moves each side by 500, so they meet without overlapping.
            const std::int64_t extension = gap < 2 * padding ? gap / 2 : padding;
            ranges[k].second = std::min(ranges[k].second + extension, audioLengthSamples);
            ranges[k + 1].first = std::max<std::int64_t>(0, ranges[k + 1].first - extension);
        } else {
            ranges[k].second = std::min(ranges[k].second + padding, audioLengthSamples);
        }
    }
    std::vector<SampleRange> kept;
    for (auto [first, last] : ranges) {
        // The final clamp keeps every range inside the audio and drops any range that clamping
        // leaves empty.
        first = std::clamp<std::int64_t>(first, 0, audioLengthSamples);
        last = std::clamp<std::int64_t>(last, first, audioLengthSamples);
        if (first < last) kept.push_back({first, last});
    }
    return kept;
}

}  // namespace dorive
