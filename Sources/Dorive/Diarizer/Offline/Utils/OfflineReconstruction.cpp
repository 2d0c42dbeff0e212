/*
 * Turns per-window speaker weights and per-window cluster labels into global speaker segments.
 * buildSegments lays every window's frames onto one grid starting at time zero and pools each
 * window's local speakers into cluster votes. It rounds the mean summed weight into a per-frame
 * speaker count and keeps that many top-voted clusters per frame; frames whose single speaker got
 * no votes may be relabelled by re-embedding their span. Runs of a cluster become segments, which
 * mergeSegments joins across small gaps and sanitize filters by length and, when configured, trims
 * through excludeOverlaps. buildSpeakerDatabase averages the final segments' embeddings per
 * speaker.
 */
#include "Dorive/Diarizer/Offline/Utils/OfflineReconstruction.hpp"

#include "Dorive/Diarizer/Offline/Utils/ZeroVoteReembedder.hpp"
#include "Platform/Text/Format.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace dorive {

namespace {

// One open segment of one cluster during the sweep.
struct Accumulator {
    // Run start and the end of its latest frame, in seconds.
    double start = 0;
    double end = 0;
    // Sum of per-frame mean vote weights; divided by frameCount it gives the segment's quality
    // before clamping.
    double scoreSum = 0;
    std::int64_t frameCount = 0;
};

// Grids beyond this many frames (more than a year at the usual 17 ms frames) are not built.
constexpr double maximumGridFrames = 2e9;

// Qualities are kept in [0, 1]; e.g. a weighted mean of 1.2 becomes 1.0.
float clampedQuality(double value) { return static_cast<float>(std::clamp(value, 0.0, 1.0)); }

void sortByStart(std::vector<TimedSpeakerSegment>& segments) {
    std::stable_sort(segments.begin(), segments.end(), [](const TimedSpeakerSegment& a, const TimedSpeakerSegment& b) {
        return a.startTimeSeconds < b.startTimeSeconds;
    });
}

}  // namespace

std::vector<TimedSpeakerSegment> OfflineReconstruction::buildSegments(
    const SegmentationOutput& segmentation, const std::vector<std::vector<std::int64_t>>& hardClusters,
    const std::vector<std::vector<double>>& centroids, const SpanEmbedder& spanEmbedder) const {
    const double f = segmentation.frameDuration;
    // At least one cluster column is kept even with no centroids, so the per-frame vectors are
    // never zero-width.
    const std::size_t clusters = std::max<std::size_t>(1, centroids.size());
    // No windows, no frames, or a frame duration that is zero, negative or NaN yields no segments.
    if (segmentation.numChunks <= 0 || segmentation.numFrames <= 0 || !(f > 0)) return {};
    // Windows without a recorded offset are placed every window duration, e.g. window 3 of 10 s
    // windows at 30 s.
    const auto offset = [&](std::size_t i) {
        return i < segmentation.chunkOffsets.size() ? segmentation.chunkOffsets[i]
                                                    : config.segmentation.windowDurationSeconds * static_cast<double>(i);
    };
    const auto chunks = static_cast<std::size_t>(segmentation.numChunks);
    double audioEnd = -std::numeric_limits<double>::infinity();
    // The grid reaches the end of the latest window: f = 0.017 s, 589 frames and a last offset of
    // 50 s give 60.013 s, and ceil(60.013 / 0.017) = 3531 grid frames.
    for (std::size_t i = 0; i < chunks; ++i) audioEnd = std::max(audioEnd, offset(i) + f * static_cast<double>(segmentation.numFrames));
    const double gridFrames = std::max(1.0, std::ceil(audioEnd / f));
    // An infinite end or a grid beyond the limit is logged and yields no segments, before any
    // per-frame vector is allocated.
    if (!std::isfinite(gridFrames) || gridFrames > maximumGridFrames) {
        logger.error("Reconstruction grid of " + platform::format("%@", gridFrames) + " frames is out of range");
        return {};
    }
    const auto grid = static_cast<std::size_t>(gridFrames);

    // Voting on the common grid.
    std::vector<std::vector<double>> activation(grid, std::vector<double>(clusters, 0.0));
    std::vector<std::vector<std::int64_t>> votes(grid, std::vector<std::int64_t>(clusters, 0));
    std::vector<double> weightSum(grid, 0.0);
    std::vector<std::int64_t> coverage(grid, 0);
    // Labels for windows missing from hardClusters: -2 matches no cluster, so such windows still
    // count toward speaker counts but cast no votes.
    const std::vector<std::int64_t> unlabelled(static_cast<std::size_t>(std::max<std::int64_t>(0, segmentation.numSpeakers)), -2);
    std::vector<double> pooled(clusters);
    for (std::size_t i = 0; i < chunks && i < segmentation.speakerWeights.size(); ++i) {
        const auto& chunk = segmentation.speakerWeights[i];
        const auto& labels = i < hardClusters.size() ? hardClusters[i] : unlabelled;
        for (std::size_t j = 0; j < chunk.size(); ++j) {
            // Each window frame lands on the nearest grid frame, clamped into the grid; e.g.
            // offset 10.005 s, f = 0.017 and j = 0 give 588.53, so frame 589.
            const double position = std::round((offset(i) + f * static_cast<double>(j)) / f);
            const auto g = static_cast<std::size_t>(std::clamp(std::isnan(position) ? 0.0 : position, 0.0, gridFrames - 1));
            std::fill(pooled.begin(), pooled.end(), 0.0);
            const auto& frame = chunk[j];
            // Local speakers mapped to the same cluster are pooled by maximum, not summed, so a
            // cluster gets at most one vote per window frame.
            for (std::size_t s = 0; s < std::min(labels.size(), frame.size()); ++s) {
                const std::int64_t c = labels[s];
                if (c >= 0 && c < static_cast<std::int64_t>(clusters)) {
                    pooled[static_cast<std::size_t>(c)] = std::max<double>(pooled[static_cast<std::size_t>(c)], frame[s]);
                }
            }
            // The speaker-count evidence sums every local speaker weight, labelled or not, while
            // coverage counts the windows covering this grid frame.
            for (float weight : frame) weightSum[g] += weight;
            ++coverage[g];
            for (std::size_t c = 0; c < clusters; ++c) {
                if (pooled[c] > 0) {
                    activation[g][c] += pooled[c];
                    ++votes[g][c];
                }
            }
        }
    }

    // Speakers per frame and the clusters that carry them.
    const auto maximumSpeakers = static_cast<double>(std::min<std::int64_t>(segmentation.numSpeakers, static_cast<std::int64_t>(clusters)));
    std::vector<std::int64_t> speakerCount(grid, 0);
    std::map<std::int64_t, std::int64_t> histogram;
    for (std::size_t g = 0; g < grid; ++g) {
        // Grid frames no window covers keep a count of 0 and so get no speakers.
        if (coverage[g] == 0) continue;
        // e.g. two covering windows with weight sums 1 and 2 give 1.5, rounded to 2; sums 2 and 3
        // give 2.5, also rounded to 2.
        const double mean = std::nearbyint(weightSum[g] / static_cast<double>(coverage[g]));  // halves to even
        // Capped at the smaller of the model's local speakers and the cluster count.
        speakerCount[g] = static_cast<std::int64_t>(std::clamp(mean, 0.0, std::max(0.0, maximumSpeakers)));
        ++histogram[speakerCount[g]];
    }
    // Debug line of how many grid frames have each speaker count, as "count:frames" pairs in
    // increasing count order.
    if (!histogram.empty()) {
        std::string pairs;
        for (const auto& [count, frames] : histogram) {
            pairs += (pairs.empty() ? "" : ", ") + std::to_string(count) + ":" + std::to_string(frames);
        }
        logger.debug("Speaker-count histogram " + pairs);
    }
    std::vector<std::vector<std::int64_t>> active(grid);
    std::vector<std::size_t> order(clusters);
    for (std::size_t g = 0; g < grid; ++g) {
        if (speakerCount[g] < 1) continue;
        std::iota(order.begin(), order.end(), std::size_t{0});
        // Clusters are ranked by summed activation; the stable sort gives ties to the lower index,
        // so a one-speaker frame with no votes at all gets cluster 0.
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return activation[g][a] > activation[g][b]; });
        for (std::size_t k = 0; k < static_cast<std::size_t>(speakerCount[g]) && k < clusters; ++k) {
            active[g].push_back(static_cast<std::int64_t>(order[k]));
        }
    }
    // Re-embedding needs the feature enabled, a span embedder and centroids; it may replace the
    // cluster list of zero-vote frames.
    if (config.zeroVoteReembed.enabled && spanEmbedder && !centroids.empty()) {
        applyZeroVoteReembed(active, speakerCount, activation, f, centroids, spanEmbedder);
    }

    // Sweep: runs of frames in which a cluster stays active become its segments.
    const auto makeSegment = [&](std::int64_t c, const Accumulator& open, double end) {
        std::vector<float> embedding;
        if (c >= 0 && static_cast<std::size_t>(c) < centroids.size()) {
            const auto& centroid = centroids[static_cast<std::size_t>(c)];
            embedding.assign(centroid.begin(), centroid.end());
        } else if (!centroids.empty()) {
            embedding.assign(centroids.front().size(), 0.0f);
        }
        return TimedSpeakerSegment("S" + std::to_string(c + 1), std::move(embedding), static_cast<float>(open.start),
                                   static_cast<float>(end),
                                   clampedQuality(open.scoreSum / static_cast<double>(std::max<std::int64_t>(1, open.frameCount))));
    };
    std::vector<TimedSpeakerSegment> segments;
    std::map<std::int64_t, Accumulator> open;
    for (std::size_t g = 0; g < grid; ++g) {
        const double t = f * static_cast<double>(g);
        const auto& now = active[g];
        // Clusters no longer active close their segment at the start of this frame, which is the
        // end of their last active frame.
        for (auto it = open.begin(); it != open.end();) {
            if (std::find(now.begin(), now.end(), it->first) == now.end()) {
                if (it->second.start < t) segments.push_back(makeSegment(it->first, it->second, t));
                it = open.erase(it);
            } else {
                ++it;
            }
        }
        for (std::int64_t c : now) {
            // The per-frame score is the mean pooled weight of the windows that voted for c;
            // frames without votes, such as re-embedded ones, score 0 and pull the quality down.
            const double votesHere = c >= 0 && static_cast<std::size_t>(c) < clusters
                                         ? static_cast<double>(votes[g][static_cast<std::size_t>(c)])
                                         : 0.0;
            const double score = votesHere > 0 ? activation[g][static_cast<std::size_t>(c)] / votesHere : 0.0;
            // e.g. with f = 0.017 a cluster active on frames 10 to 12 opens as 0.17–0.187 s,
            // extends to 0.221 s and is closed at frame 13 as 0.17–0.221 s with frameCount 3.
            auto [it, opened] = open.try_emplace(c, Accumulator{t, t + f, score, 1});
            if (!opened) {
                it->second.end = t + f;
                it->second.scoreSum += score;
                ++it->second.frameCount;
            }
        }
    }
    // Runs still open after the last grid frame end at their last frame's end.
    for (const auto& [c, accumulator] : open) {
        if (accumulator.start < accumulator.end) segments.push_back(makeSegment(c, accumulator, accumulator.end));
    }
    // Same-speaker gaps up to the larger of the two configured gaps are bridged before the length
    // filter, so short pieces can combine and survive it.
    const double gap = std::max(config.postProcessing.minGapDurationSeconds, config.segmentation.minDurationOff);
    return sanitize(mergeSegments(std::move(segments), gap));
}

void OfflineReconstruction::applyZeroVoteReembed(std::vector<std::vector<std::int64_t>>& perFrameClusters,
                                                 const std::vector<std::int64_t>& speakerCountPerFrame,
                                                 const std::vector<std::vector<double>>& activationSums,
                                                 double frameDuration, const std::vector<std::vector<double>>& centroids,
                                                 const SpanEmbedder& spanEmbedder) const {
    // Runs are half-open grid frame ranges; e.g. frames 100 to 130 at 0.017 s become the span
    // 1.70–2.21 s passed to the embedder.
    const auto runs = ZeroVoteReembedder::detectRuns(speakerCountPerFrame, activationSums, frameDuration,
                                                     config.zeroVoteReembed.minDurationSeconds);
    for (const auto& [first, last] : runs) {
        const double start = frameDuration * static_cast<double>(first);
        const double end = frameDuration * static_cast<double>(last);
        const std::string span = platform::format("[%.2fs\u2013%.2fs]", start, end);
        std::optional<ZeroVoteReembedder::Assignment> assignment;
        // A missing embedding, or one the reembedder rejects, leaves the frames on the cluster the
        // activation ranking gave them.
        if (const auto embedding = spanEmbedder(start, end)) {
            assignment = ZeroVoteReembedder::assignment(std::vector<double>(embedding->begin(), embedding->end()), centroids);
        }
        if (!assignment) {
            logger.warning("Zero-vote re-embed " + span + ": embedding failed; keeping tie-break assignment");
            continue;
        }
        // Each frame of the run gets exactly the chosen cluster; its speaker count is 1, so the
        // count still matches.
        for (std::int64_t g = first; g < last; ++g) perFrameClusters[static_cast<std::size_t>(g)] = {assignment->clusterIndex};
        std::string cosines;
        for (std::size_t k = 0; k < assignment->similarities.size(); ++k) {
            cosines += (k ? ", " : "") + platform::format("%.3f", assignment->similarities[k]);
        }
        logger.info("Zero-vote re-embed " + span + ": assigned S" + std::to_string(assignment->clusterIndex + 1) +
                    " (cosines [" + cosines + "])");
    }
}

std::vector<TimedSpeakerSegment> OfflineReconstruction::mergeSegments(std::vector<TimedSpeakerSegment> segments,
                                                                      double gapThreshold) const {
    if (segments.empty()) return segments;
    sortByStart(segments);
    std::vector<TimedSpeakerSegment> merged;
    TimedSpeakerSegment current = segments.front();
    // Only neighbours in the overall start order are compared, so a segment of another speaker
    // starting between two pieces keeps them apart.
    for (std::size_t i = 1; i < segments.size(); ++i) {
        const auto& next = segments[i];
        const double gap = static_cast<double>(next.startTimeSeconds) - static_cast<double>(current.endTimeSeconds);
        // An overlap gives a negative gap, which merges whenever the threshold is not negative.
        if (next.speakerId == current.speakerId && gap <= gapThreshold) {
            const double d1 = current.durationSeconds(), d2 = next.durationSeconds();
            const double q1 = current.qualityScore, q2 = next.qualityScore;
            // Quality is duration-weighted: 2 s at 0.9 and 1 s at 0.6 give (1.8 + 0.6) / 3 = 0.8;
            // two zero-length pieces take the plain mean.
            const double quality = d1 + d2 > 0 ? (d1 * q1 + d2 * q2) / (d1 + d2) : (q1 + q2) / 2;
            // The end takes the maximum so a piece contained in the current one does not shorten
            // it; the first piece's embedding is kept.
            current = TimedSpeakerSegment(current.speakerId, current.embedding, current.startTimeSeconds,
                                          std::max(current.endTimeSeconds, next.endTimeSeconds), clampedQuality(quality));
        } else {
            merged.push_back(std::move(current));
            current = next;
        }
    }
    merged.push_back(std::move(current));
    return merged;
}

std::vector<TimedSpeakerSegment> OfflineReconstruction::sanitize(std::vector<TimedSpeakerSegment> segments) const {
    sortByStart(segments);
    // A segment must last at least the larger of the embedding minimum and minDurationOn, compared
    // in float.
    const auto minimum = static_cast<float>(std::max(config.embedding.minSegmentDurationSeconds, config.segmentation.minDurationOn));
    std::vector<TimedSpeakerSegment> kept;
    for (auto& segment : segments) {
        if (segment.durationSeconds() >= minimum) kept.push_back(std::move(segment));
    }
    // Overlap trimming runs on the start-sorted survivors, which excludeOverlaps relies on.
    return config.postProcessing.exclusiveSegments ? excludeOverlaps(kept) : kept;
}

std::vector<TimedSpeakerSegment> OfflineReconstruction::excludeOverlaps(const std::vector<TimedSpeakerSegment>& segments) const {
    std::vector<TimedSpeakerSegment> accepted;
    std::optional<float> lastEnd;
    for (const auto& segment : segments) {
        // Each segment is clipped to start where the last accepted one ended.
        const float start = lastEnd ? std::max(segment.startTimeSeconds, *lastEnd) : segment.startTimeSeconds;
        const double remaining = static_cast<double>(segment.endTimeSeconds) - static_cast<double>(start);
        // A segment left empty or shorter than the embedding minimum is dropped; one wholly inside
        // the last accepted segment always is.
        if (!(segment.endTimeSeconds > start) || remaining < config.embedding.minSegmentDurationSeconds) continue;
        const double full = segment.durationSeconds();
        // Quality scales with the fraction kept: 4–6 s after a segment ending at 5 s keeps 5–6 s,
        // factor 0.5, so quality 0.8 becomes 0.4.
        const double factor = full > 0 ? remaining / full : 1.0;
        accepted.emplace_back(segment.speakerId, segment.embedding, start, segment.endTimeSeconds,
                              clampedQuality(segment.qualityScore * factor));
        // An accepted segment always ends after the previous lastEnd, so lastEnd only grows.
        lastEnd = segment.endTimeSeconds;
    }
    return accepted;
}

std::map<std::string, std::vector<float>> OfflineReconstruction::buildSpeakerDatabase(
    const std::vector<TimedSpeakerSegment>& segments) const {
    std::map<std::string, std::vector<double>> sums;
    std::map<std::string, std::int64_t> counts;
    for (const auto& segment : segments) {
        // Each speaker's sum takes the length of its first segment's embedding; later embeddings
        // add only over the shorter of the two lengths.
        auto [it, inserted] = sums.try_emplace(segment.speakerId, segment.embedding.size(), 0.0);
        for (std::size_t i = 0; i < std::min(it->second.size(), segment.embedding.size()); ++i) it->second[i] += segment.embedding[i];
        // Every segment counts toward the divisor, including ones whose embedding length differs.
        ++counts[segment.speakerId];
    }
    std::map<std::string, std::vector<float>> database;
    for (const auto& [speaker, sum] : sums) {
        // Every speaker in sums has a count of at least 1, so the scale is finite.
        const double scale = 1.0 / static_cast<double>(counts[speaker]);
        std::vector<float> mean(sum.size());
        for (std::size_t i = 0; i < sum.size(); ++i) mean[i] = static_cast<float>(sum[i] * scale);
        database.emplace(speaker, std::move(mean));
    }
    return database;
}

}  // namespace dorive
