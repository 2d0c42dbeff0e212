// The clustering stage of whole-file diarization: from prepared embeddings to speakers, segments and timings.

#include "Dorive/Diarizer/Offline/Clustering/AHCClustering.hpp"
#include "Dorive/Diarizer/Offline/Clustering/ConstrainedClusterAssignment.hpp"
#include "Dorive/Diarizer/Offline/Clustering/SpeakerCountConstraints.hpp"
#include "Dorive/Diarizer/Offline/Clustering/VBxClustering.hpp"
#include "Dorive/Diarizer/Offline/Core/OfflineDiarizationError.hpp"
#include "Dorive/Diarizer/Offline/Extraction/OfflineEmbeddingExtractor.hpp"
#include "Dorive/Diarizer/Offline/OfflineDiarizerManager.hpp"
#include "Dorive/Diarizer/Offline/Utils/DiarizationSignposts.hpp"
#include "Dorive/Diarizer/Offline/Utils/LabelHistogram.hpp"
#include "Dorive/Diarizer/Offline/Utils/OfflineReconstruction.hpp"
#include "Platform/Concurrency/ElapsedTime.hpp"
#include "Platform/Text/Format.hpp"

#include <bit>
#include <chrono>
#include <cmath>
#include <limits>
#include <map>

namespace dorive {

namespace {

using Vectors = std::vector<std::vector<double>>;
using Clock = std::chrono::steady_clock;

// NaN and the infinities: all eight exponent bits set.
bool isFiniteBits(float value) { return (std::bit_cast<std::uint32_t>(value) & 0x7f800000u) != 0x7f800000u; }

// Scaled to unit length when the squared norm is positive (or NaN); zero and empty vectors stay as they are.
std::vector<double> unitLength(std::vector<double> vector) {
    // A NaN sum makes the scale NaN, so every value becomes NaN.
    double squares = 0;
    for (double value : vector) squares += value * value;
    if (squares > 0 || std::isnan(squares)) {
        const double scale = 1.0 / std::sqrt(squares);
        for (double& value : vector) value *= scale;
    }
    return vector;
}


}  // namespace

// Keeps the indices of embeddings whose 256 values are all finite, in input order.
std::vector<std::int64_t> OfflineDiarizerManager::selectTrainingEmbeddings(const std::vector<TimedEmbedding>& timedEmbeddings) {
    std::vector<std::int64_t> indices;
    for (std::size_t i = 0; i < timedEmbeddings.size(); ++i) {
        const auto& values = timedEmbeddings[i].embedding256;
        if (std::all_of(values.begin(), values.end(), isFiniteBits)) indices.push_back(static_cast<std::int64_t>(i));
    }
    // If no embedding is fully finite, every index is returned, so clustering still gets input.
    // Empty input stays empty.
    if (indices.empty()) {
        for (std::size_t i = 0; i < timedEmbeddings.size(); ++i) indices.push_back(static_cast<std::int64_t>(i));
    }
    return indices;
}

// Prefers VBx's own centroids when it adjusted the clustering. Otherwise it takes gamma-weighted
// means of the training embeddings for each cluster whose pi exceeds the epsilon. Failing both, it
// falls back to plain means per initial AHC label. Empty training input gives no centroids.
Vectors OfflineDiarizerManager::computeCentroids(const Vectors& trainingEmbeddings, const VBxOutput& vbxOutput,
                                                 const std::vector<std::int64_t>& initialClusters) {
    if (trainingEmbeddings.empty()) return {};
    if (vbxOutput.wasAdjusted && !vbxOutput.centroids.empty()) return vbxOutput.centroids;
    if (!vbxOutput.gamma.empty() && !vbxOutput.pi.empty()) {
        const std::size_t dimension = trainingEmbeddings.front().size();
        // Only rows present in both lists are used, so a gamma shorter than the embeddings is
        // tolerated.
        const std::size_t rows = std::min(trainingEmbeddings.size(), vbxOutput.gamma.size());
        Vectors centroids;
        for (std::size_t k = 0; k < vbxOutput.pi.size(); ++k) {
            // Written as a negation so that a NaN pi also skips the cluster.
            if (!(vbxOutput.pi[k] > VBxOutput::activeClusterEpsilon)) continue;
            std::vector<double> sum(dimension, 0.0);
            double weight = 0;
            for (std::size_t i = 0; i < rows; ++i) {
                const auto& gammaRow = vbxOutput.gamma[i];
                const double g = k < gammaRow.size() ? gammaRow[k] : 0.0;
                // Zero, negative and NaN responsibilities add nothing to the sum or the weight.
                if (!(g > 0)) continue;
                const auto& embedding = trainingEmbeddings[i];
                for (std::size_t d = 0; d < std::min(dimension, embedding.size()); ++d) sum[d] += g * embedding[d];
                weight += g;
            }
            // A cluster with no positive weight still pushes an all-zero centroid. That centroid
            // later scores 0 against every embedding, because unitLength leaves zero vectors
            // unchanged.
            if (weight > 0) {
                for (double& value : sum) value /= weight;
            }
            centroids.push_back(std::move(sum));
        }
        if (!centroids.empty()) return centroids;
    }
    // Reached when gamma or pi is empty, or when no cluster is active.
    return computeCentroidsFromClusters(trainingEmbeddings, initialClusters);
}

// Plain mean of each label's embeddings. Returns nothing if the two lists differ in length.
// Because std::map orders its keys, centroid k belongs to the k-th smallest label, not to label k.
// For example, labels {5, 2, 5} give [mean of label 2, mean of label 5].
Vectors OfflineDiarizerManager::computeCentroidsFromClusters(const Vectors& embeddings,
                                                             const std::vector<std::int64_t>& clusters) {
    if (embeddings.empty() || embeddings.size() != clusters.size()) return {};
    const std::size_t dimension = embeddings.front().size();
    std::map<std::int64_t, std::pair<std::vector<double>, std::int64_t>> sums;
    for (std::size_t i = 0; i < embeddings.size(); ++i) {
        // The first embedding of a label creates its zeroed sum and a count of 0.
        auto& [sum, count] = sums.try_emplace(clusters[i], std::vector<double>(dimension, 0.0), 0).first->second;
        // A shorter embedding adds only to its leading dimensions but still counts toward the
        // divisor.
        for (std::size_t d = 0; d < std::min(dimension, embeddings[i].size()); ++d) sum[d] += embeddings[i][d];
        ++count;
    }
    Vectors centroids;
    for (auto& [label, entry] : sums) {
        for (double& value : entry.first) value /= static_cast<double>(entry.second);
        centroids.push_back(std::move(entry.first));
    }
    return centroids;
}

// A single centroid: the mean of every embedding, with shorter vectors contributing only their
// leading dimensions.
Vectors OfflineDiarizerManager::computeFallbackCentroids(const Vectors& embeddings) {
    if (embeddings.empty()) return {};
    std::vector<double> sum(embeddings.front().size(), 0.0);
    for (const auto& embedding : embeddings) {
        for (std::size_t d = 0; d < std::min(sum.size(), embedding.size()); ++d) sum[d] += embedding[d];
    }
    const double scale = 1.0 / static_cast<double>(embeddings.size());
    for (double& value : sum) value *= scale;
    return {std::move(sum)};
}

// Cosine matrix with one row per feature and one column per centroid. Both sides are first scaled
// to unit length. A pair with an empty feature or mismatched lengths scores 0.
Vectors OfflineDiarizerManager::centroidScores(const Vectors& embeddingFeatures, const Vectors& centroids) {
    Vectors unitCentroids;
    for (const auto& centroid : centroids) unitCentroids.push_back(unitLength(centroid));
    Vectors scores;
    scores.reserve(embeddingFeatures.size());
    for (const auto& feature : embeddingFeatures) {
        const auto unit = unitLength(feature);
        std::vector<double> row;
        row.reserve(unitCentroids.size());
        for (const auto& centroid : unitCentroids) {
            double dot = 0;
            if (!unit.empty() && centroid.size() == unit.size()) {
                for (std::size_t d = 0; d < unit.size(); ++d) dot += unit[d] * centroid[d];
            }
            row.push_back(dot);
        }
        scores.push_back(std::move(row));
    }
    return scores;
}

// Argmax over each score row. The strict comparison sends ties to the lower centroid index, and a
// row of only NaN scores picks centroid 0. With no centroids, every embedding is assigned 0.
std::vector<std::int64_t> OfflineDiarizerManager::assignEmbeddings(const Vectors& embeddingFeatures, const Vectors& centroids) {
    if (embeddingFeatures.empty()) return {};
    if (centroids.empty()) return std::vector<std::int64_t>(embeddingFeatures.size(), 0);
    std::vector<std::int64_t> assignments;
    assignments.reserve(embeddingFeatures.size());
    for (const auto& row : centroidScores(embeddingFeatures, centroids)) {
        std::int64_t best = 0;
        double bestScore = -std::numeric_limits<double>::infinity();
        for (std::size_t k = 0; k < row.size(); ++k) {
            if (row[k] > bestScore) {
                bestScore = row[k];
                best = static_cast<std::int64_t>(k);
            }
        }
        assignments.push_back(best);
    }
    return assignments;
}

// Chunk-by-speaker matrix in which -2 marks a slot without a usable embedding. Embeddings whose
// chunk, speaker or cluster is out of range are skipped. A later embedding for the same slot
// overwrites an earlier one.
std::vector<std::vector<std::int64_t>> OfflineDiarizerManager::buildChunkAssignments(
    const SegmentationOutput& segmentation, const std::vector<TimedEmbedding>& timedEmbeddings,
    const std::vector<std::int64_t>& assignments, std::int64_t clusterCount) {
    const auto chunks = static_cast<std::size_t>(std::max<std::int64_t>(0, segmentation.numChunks));
    const auto speakers = static_cast<std::size_t>(std::max<std::int64_t>(0, segmentation.numSpeakers));
    std::vector<std::vector<std::int64_t>> matrix(chunks, std::vector<std::int64_t>(speakers, -2));
    for (std::size_t i = 0; i < timedEmbeddings.size() && i < assignments.size(); ++i) {
        const auto& embedding = timedEmbeddings[i];
        const std::int64_t cluster = assignments[i];
        if (embedding.chunkIndex < 0 || static_cast<std::size_t>(embedding.chunkIndex) >= chunks) continue;
        if (embedding.speakerIndex < 0 || static_cast<std::size_t>(embedding.speakerIndex) >= speakers) continue;
        if (cluster < 0 || cluster >= clusterCount) continue;
        matrix[static_cast<std::size_t>(embedding.chunkIndex)][static_cast<std::size_t>(embedding.speakerIndex)] = cluster;
    }
    return matrix;
}

// Labels are one-based: cluster 0 becomes "S1" and cluster 2 becomes "S3". A length mismatch only
// logs a warning and yields an empty list.
std::vector<ChunkEmbedding> OfflineDiarizerManager::buildPublicChunkEmbeddings(const std::vector<TimedEmbedding>& timedEmbeddings,
                                                                               const std::vector<std::int64_t>& assignments,
                                                                               const AppLogger& logger) {
    if (timedEmbeddings.size() != assignments.size()) {
        logger.warning("buildPublicChunkEmbeddings: timedEmbeddings.count (" + std::to_string(timedEmbeddings.size()) +
                       ") != assignments.count (" + std::to_string(assignments.size()) +
                       "); chunkEmbeddings will be empty");
        return {};
    }
    std::vector<ChunkEmbedding> out;
    out.reserve(timedEmbeddings.size());
    for (std::size_t i = 0; i < timedEmbeddings.size(); ++i) {
        const auto& e = timedEmbeddings[i];
        out.push_back({"S" + std::to_string(assignments[i] + 1), e.chunkIndex, e.speakerIndex, e.startTime, e.endTime,
                       e.embedding256, e.rho128});
    }
    return out;
}

// Throws modelNotLoaded before any work and noSpeechDetected on empty input. Otherwise it filters
// the training embeddings, runs AHC, refines with VBx, derives centroids, assigns every embedding,
// reconstructs segments and assembles the timings.
DiarizationResult OfflineDiarizerManager::cluster(const PreparedDiarization& prepared) const {
    if (!models_) throw OfflineDiarizationError::modelNotLoaded("offline-diarizer");
    const auto& models = *models_;
    const auto callStart = Clock::now();
    // The same PLDA object serves VBx and the optional re-embedding extractor.
    const PLDATransform plda(models.pldaRhoModel, models.pldaPsi);
    const auto& timed = prepared.timedEmbeddings;
    if (timed.empty()) throw OfflineDiarizationError::noSpeechDetected();

    Vectors embeddingFeatures, rhoFeatures;
    embeddingFeatures.reserve(timed.size());
    rhoFeatures.reserve(timed.size());
    for (const auto& embedding : timed) {
        // Float embeddings are widened to double. Assignment later uses all embeddings, not just
        // the finite training subset.
        embeddingFeatures.emplace_back(embedding.embedding256.begin(), embedding.embedding256.end());
        rhoFeatures.push_back(embedding.rho128);
    }
    const auto clusteringStart = Clock::now();
    const auto training = selectTrainingEmbeddings(timed);
    Vectors trainingEmbeddings, trainingRho;
    for (std::int64_t index : training) {
        trainingEmbeddings.push_back(embeddingFeatures[static_cast<std::size_t>(index)]);
        trainingRho.push_back(rhoFeatures[static_cast<std::size_t>(index)]);
    }
    logger_.debug("Clustering will use " + std::to_string(training.size()) + "/" + std::to_string(timed.size()) +
                  " embeddings (NaN filtered)");

    // With fewer than two training embeddings AHC is skipped, and the one embedding (or none)
    // forms cluster 0.
    std::vector<std::int64_t> initialClusters = {0};
    if (trainingEmbeddings.size() >= 2) {
        const AHCClustering ahc{AppLogger("OfflineAHC"), diarizationSignposter()};
        initialClusters = ahc.cluster(trainingEmbeddings, config_.clustering.threshold);
    }
    const auto& counts = config_.clustering;
    std::optional<SpeakerCountConstraints> constraints;
    // Constraints are resolved only when at least one speaker-count setting is given; otherwise
    // VBx gets none.
    if (counts.numSpeakers || counts.minSpeakers || counts.maxSpeakers) {
        constraints = SpeakerCountConstraints::resolve(static_cast<std::int64_t>(trainingEmbeddings.size()),
                                                       counts.numSpeakers, counts.minSpeakers, counts.maxSpeakers);
    }
    const VBxClustering vbx{config_, plda, AppLogger("OfflineVBx"), diarizationSignposter()};
    const VBxOutput refined = vbx.refineWithConstraints(trainingRho, trainingEmbeddings, initialClusters, constraints);

    auto centroids = computeCentroids(trainingEmbeddings, refined, initialClusters);
    // If no centroid could be derived, one mean over all embeddings is used, so assignment always
    // has a centroid.
    if (centroids.empty()) centroids = computeFallbackCentroids(embeddingFeatures);
    std::vector<std::int64_t> assignments;
    // The constrained path runs only when it is enabled, VBx did not adjust the clusters, and at
    // least two centroids exist. It receives the cosine matrix plus each embedding's chunk index.
    if (config_.clustering.constrainedAssignment && !refined.wasAdjusted && centroids.size() >= 2) {
        std::vector<std::int64_t> chunkIndices;
        chunkIndices.reserve(timed.size());
        for (const auto& embedding : timed) chunkIndices.push_back(embedding.chunkIndex);
        assignments = ConstrainedClusterAssignment::assign(centroidScores(embeddingFeatures, centroids), chunkIndices);
    } else {
        assignments = assignEmbeddings(embeddingFeatures, centroids);
    }
    // Passing the centroid count drops any assignment that names no centroid.
    const auto chunkAssignments = buildChunkAssignments(prepared.segmentation, timed, assignments,
                                                        static_cast<std::int64_t>(centroids.size()));
    const double clusteringSeconds = platform::secondsSince(clusteringStart);
    if (assignments.empty()) {
        logger_.debug("Clustering completed in " + platform::format("%@", clusteringSeconds) + "s with no assignments");
    } else {
        logger_.debug("Clustering completed in " + platform::format("%@", clusteringSeconds) + "s with " +
                      std::to_string(centroids.size()) + " centroids (assignment histogram: " + labelHistogramText(assignments) + ")");
    }

    OfflineReconstruction::SpanEmbedder spanEmbedder;
    // Building the extractor is attempted only when re-embedding is enabled and centroids exist. A
    // failure is only logged and leaves spanEmbedder empty.
    if (config_.zeroVoteReembed.enabled && !centroids.empty()) {
        try {
            auto extractor = std::make_shared<const OfflineEmbeddingExtractor>(models.fbankModel, models.embeddingModel,
                                                                               plda, config_);
            const auto source = prepared.audioSource;
            // Captures the shared extractor and audio source by value, so the callback outlives
            // this scope. Any exception from embedSpan becomes nullopt.
            spanEmbedder = [extractor, source](double start, double end) -> std::optional<std::vector<float>> {
                try {
                    return extractor->embedSpan(*source, start, end);
                } catch (const std::exception&) {
                    return std::nullopt;
                }
            };
        } catch (const std::exception& error) {
            logger_.warning(std::string("Zero-vote re-embedding unavailable: ") + error.what());
        }
    }
    const OfflineReconstruction reconstruction{config_, AppLogger("OfflineReconstruction")};
    auto segments = reconstruction.buildSegments(prepared.segmentation, chunkAssignments, centroids, spanEmbedder);
    auto speakerDatabase = reconstruction.buildSpeakerDatabase(segments);

    if (config_.export_.embeddingsPath) exportEmbeddings(timed, assignments, *config_.export_.embeddingsPath);
    std::optional<std::vector<ChunkEmbedding>> chunkEmbeddings;
    if (config_.exposeChunkEmbeddings) chunkEmbeddings = buildPublicChunkEmbeddings(timed, assignments, logger_);
    const double wall = platform::secondsSince(callStart);

    PipelineTimings timings;
    timings.modelCompilationSeconds = models.compilationDuration;
    timings.audioLoadingSeconds = prepared.audioLoadingSeconds;
    timings.segmentationSeconds = prepared.segmentationSeconds;
    timings.embeddingExtractionSeconds = prepared.embeddingExtractionSeconds;
    timings.speakerClusteringSeconds = clusteringSeconds;
    // Post-processing time is whatever the two wall clocks cover beyond the measured stages.
    // Example: prepare wall 10, cluster wall 3, segmentation 4, embedding 5 and clustering 2 give
    // 2. A negative or NaN result is clamped to 0.
    double post = (prepared.prepareWallSeconds + wall) - prepared.segmentationSeconds - prepared.embeddingExtractionSeconds -
                  clusteringSeconds;
    if (!(post >= 0)) post = 0;
    timings.postProcessingSeconds = post;
    timings.totalInferenceSeconds = clusteringSeconds + (prepared.segmentationSeconds + prepared.embeddingExtractionSeconds);
    // Unlike totalInferenceSeconds, this also counts model compilation, audio loading and
    // post-processing.
    timings.totalProcessingSeconds = clusteringSeconds +
                                     (((timings.modelCompilationSeconds + timings.audioLoadingSeconds) +
                                       timings.segmentationSeconds) +
                                      timings.embeddingExtractionSeconds) +
                                     post;

    DiarizationResult result;
    result.segments = std::move(segments);
    result.speakerDatabase = std::move(speakerDatabase);
    result.chunkEmbeddings = std::move(chunkEmbeddings);
    result.timings = timings;
    return result;
}

}  // namespace dorive
