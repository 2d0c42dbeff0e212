#pragma once

#include "Dorive/Diarizer/Core/DiarizerTypes.hpp"
#include "Dorive/Diarizer/Offline/Core/OfflineDiarizationTypes.hpp"
#include "Dorive/Diarizer/Offline/Core/OfflineDiarizerConfig.hpp"
#include "Dorive/Shared/AppLogger.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace dorive {

// The last stage of whole-file diarization: overlapping windows vote for clusters on a common frame grid, each
// frame keeps as many clusters as the windows say speakers are active, runs of frames become segments, which
// are merged across short gaps, filtered by length and optionally made non-overlapping.
struct OfflineReconstruction {
    // (start seconds, end seconds) -> an embedding of that stretch, or nothing when it could not be made.
    using SpanEmbedder = std::function<std::optional<std::vector<float>>(double, double)>;

    OfflineDiarizerConfig config;
    AppLogger logger;

    // hardClusters: per window, per local speaker, the global cluster (negative: none; a window without an entry
    // has none). centroids: one per cluster, in the embedding space of the span embedder. Segments are named
    // "S1", "S2", ... after their cluster, carry its centroid and a quality in [0, 1], sorted by start. Never
    // fails: degenerate input gives no segments.
    std::vector<TimedSpeakerSegment> buildSegments(const SegmentationOutput& segmentation,
                                                   const std::vector<std::vector<std::int64_t>>& hardClusters,
                                                   const std::vector<std::vector<double>>& centroids,
                                                   const SpanEmbedder& spanEmbedder = {}) const;

    // Each speaker's mean segment embedding.
    std::map<std::string, std::vector<float>> buildSpeakerDatabase(const std::vector<TimedSpeakerSegment>& segments) const;

    // Neighbours in start order of one speaker whose gap is at most gapThreshold (overlaps always) become one.
    std::vector<TimedSpeakerSegment> mergeSegments(std::vector<TimedSpeakerSegment> segments, double gapThreshold) const;
    // Drops segments shorter than the minimum, then (exclusive segments) trims overlaps: earlier segments win.
    std::vector<TimedSpeakerSegment> sanitize(std::vector<TimedSpeakerSegment> segments) const;
    std::vector<TimedSpeakerSegment> excludeOverlaps(const std::vector<TimedSpeakerSegment>& segments) const;

private:
    void applyZeroVoteReembed(std::vector<std::vector<std::int64_t>>& perFrameClusters,
                              const std::vector<std::int64_t>& speakerCountPerFrame,
                              const std::vector<std::vector<double>>& activationSums, double frameDuration,
                              const std::vector<std::vector<double>>& centroids, const SpanEmbedder& spanEmbedder) const;
};

}  // namespace dorive
