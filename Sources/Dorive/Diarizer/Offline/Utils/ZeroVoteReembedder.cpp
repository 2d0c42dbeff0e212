/*
 * Detects runs of zero-vote frames and picks a cluster for a span embedding by cosine similarity.
 * detectRuns scans once, opening a run at the first qualifying frame and closing it at the first
 * frame that fails. assignment compares the embedding with every centroid and keeps each cosine
 * for logging.
 */
#include "Dorive/Diarizer/Offline/Utils/ZeroVoteReembedder.hpp"

#include <algorithm>
#include <cmath>

namespace dorive {

std::vector<std::pair<std::int64_t, std::int64_t>> ZeroVoteReembedder::detectRuns(
    const std::vector<std::int64_t>& speakerCountPerFrame, const std::vector<std::vector<double>>& activationSums,
    double frameDuration, double minDurationSeconds) {
    // Zero, negative or NaN frame durations yield no runs.
    if (!(frameDuration > 0)) return {};
    // Only frames present in both inputs are scanned.
    const std::size_t frames = std::min(speakerCountPerFrame.size(), activationSums.size());
    std::vector<std::pair<std::int64_t, std::int64_t>> runs;
    const auto keep = [&](std::size_t start, std::size_t end) {
        // e.g. with 0.017 s frames and a 0.5 s minimum a run needs 30 frames (0.51 s); 29 frames
        // give 0.493 s and are dropped.
        if (frameDuration * static_cast<double>(end - start) >= minDurationSeconds) {
            runs.emplace_back(static_cast<std::int64_t>(start), static_cast<std::int64_t>(end));
        }
    };
    std::optional<std::size_t> start;
    for (std::size_t g = 0; g < frames; ++g) {
        const auto& sums = activationSums[g];
        const bool zeroVote = speakerCountPerFrame[g] == 1 &&
                              std::all_of(sums.begin(), sums.end(), [](double value) { return value == 0; });
        if (zeroVote && !start) start = g;
        if (!zeroVote && start) {
            keep(*start, g);
            start.reset();
        }
    }
    // A run reaching the last frame closes at the frame count.
    if (start) keep(*start, frames);
    return runs;
}

std::optional<ZeroVoteReembedder::Assignment> ZeroVoteReembedder::assignment(
    const std::vector<double>& embedding, const std::vector<std::vector<double>>& centroids) {
    if (embedding.empty() || centroids.empty()) return std::nullopt;
    if (!std::all_of(embedding.begin(), embedding.end(), [](double value) { return std::isfinite(value); })) {
        return std::nullopt;
    }
    double embeddingNorm = 0;
    for (double value : embedding) embeddingNorm += value * value;
    Assignment result;
    double best = 0;
    for (std::size_t k = 0; k < centroids.size(); ++k) {
        const auto& centroid = centroids[k];
        if (centroid.size() != embedding.size()) return std::nullopt;
        double dot = 0, centroidNorm = 0;
        for (std::size_t i = 0; i < centroid.size(); ++i) {
            dot += embedding[i] * centroid[i];
            centroidNorm += centroid[i] * centroid[i];
        }
        // A zero-norm embedding or centroid gives a non-finite cosine, which rejects the whole
        // assignment.
        const double cosine = dot / std::sqrt(embeddingNorm * centroidNorm);
        if (!std::isfinite(cosine)) return std::nullopt;
        result.similarities.push_back(cosine);
        // k == 0 seeds the best, so a cluster is chosen even when every cosine is negative; strict
        // > keeps the first of equal maxima.
        if (k == 0 || cosine > best) {
            best = cosine;
            result.clusterIndex = static_cast<std::int64_t>(k);
        }
    }
    return result;
}

}  // namespace dorive
