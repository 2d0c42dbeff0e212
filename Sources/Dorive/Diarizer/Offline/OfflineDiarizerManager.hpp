#pragma once

#include "Dorive/Diarizer/Core/DiarizerTypes.hpp"
#include "Dorive/Diarizer/Offline/Core/OfflineDiarizationTypes.hpp"
#include "Dorive/Diarizer/Offline/Core/OfflineDiarizerConfig.hpp"
#include "Dorive/Diarizer/Offline/Core/OfflineDiarizerModels.hpp"
#include "Dorive/Shared/AppLogger.hpp"
#include "Dorive/Shared/AudioSampleSource.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace dorive {

// Whole-file speaker diarization: loads and warms up the four offline models, runs sliding-window segmentation
// and embedding extraction at the same time (joined by an unbounded queue of windows), then clusters the
// embeddings into speakers and rebuilds timed segments. Preparation and clustering are also offered apart, so
// prepared material can be clustered more than once. Holds no lock: one caller at a time.
class OfflineDiarizerManager {
public:
    // (windows done, windows expected); called on the segmentation thread once per window.
    using ProgressCallback = std::function<void(std::int64_t, std::int64_t)>;

    explicit OfflineDiarizerManager(OfflineDiarizerConfig config);

    const OfflineDiarizerConfig& config() const { return config_; }
    const std::optional<OfflineDiarizerModels>& models() const { return models_; }

    // Stores models loaded elsewhere (no warm-up).
    void initialize(OfflineDiarizerModels models);

    // Loads the models (skipped when present unless forceRedownload, which first removes the cached
    // "speaker-diarization" folder) from `directory` or the SDK's models root, and warms them up. A failed first
    // load is logged, the folder removed and the load tried once more; the second failure is thrown.
    void prepareModels(const std::optional<std::filesystem::path>& directory = std::nullopt,
                       const std::optional<platform::ml::MLModelConfiguration>& configuration = std::nullopt,
                       bool forceRedownload = false);

    // Samples at config().segmentation.sampleRate (not resampled).
    DiarizationResult process(const std::vector<float>& audio, const ProgressCallback& progressCallback = {});
    DiarizationResult process(std::shared_ptr<const AudioSampleSource> audioSource, double audioLoadingSeconds,
                              const ProgressCallback& progressCallback = {});
    // An audio file, converted once into a temporary sample file that is removed when the call ends, also
    // after a failure.
    DiarizationResult process(const std::filesystem::path& url, const ProgressCallback& progressCallback = {});

    // Validates the configuration, loads the models when absent, then segments and embeds concurrently. A
    // segmentation failure is thrown in preference to an embedding failure.
    PreparedDiarization prepare(std::shared_ptr<const AudioSampleSource> audioSource, double audioLoadingSeconds,
                                const ProgressCallback& progressCallback = {});
    PreparedDiarization prepare(const std::vector<float>& audio, const ProgressCallback& progressCallback = {});

    // Speakers from prepared material: training selection, agglomerative clustering, VBx under the speaker-count
    // bounds (k-means when VBx ends outside them), centroids, (constrained) assignment, reconstruction, the
    // optional export and chunk embeddings, and the timings of the run. Errors: modelNotLoaded, noSpeechDetected
    // (no embeddings), the export's errors.
    DiarizationResult cluster(const PreparedDiarization& prepared) const;

    // Writes one JSON array with an object per embedding (chunkIndex, speakerIndex, startFrame, endFrame,
    // startTime, endTime, embedding256, rho128, cluster: the assignment, -1 past the assignments), compact, keys
    // in that order. A number that is not finite is written as null, so one damaged embedding does not lose the
    // file. The file is replaced atomically; its folder must exist. Errors: platform::files::FileError.
    void exportEmbeddings(const std::vector<TimedEmbedding>& embeddings, const std::vector<std::int64_t>& assignments,
                          const std::string& path) const;

    // Steps of the clustering stage.
    static std::vector<std::int64_t> selectTrainingEmbeddings(const std::vector<TimedEmbedding>& timedEmbeddings);
    static std::vector<std::vector<double>> computeCentroids(const std::vector<std::vector<double>>& trainingEmbeddings,
                                                             const VBxOutput& vbxOutput,
                                                             const std::vector<std::int64_t>& initialClusters);
    static std::vector<std::vector<double>> computeCentroidsFromClusters(const std::vector<std::vector<double>>& embeddings,
                                                                         const std::vector<std::int64_t>& clusters);
    static std::vector<std::vector<double>> computeFallbackCentroids(const std::vector<std::vector<double>>& embeddings);
    static std::vector<std::vector<double>> centroidScores(const std::vector<std::vector<double>>& embeddingFeatures,
                                                           const std::vector<std::vector<double>>& centroids);
    static std::vector<std::int64_t> assignEmbeddings(const std::vector<std::vector<double>>& embeddingFeatures,
                                                      const std::vector<std::vector<double>>& centroids);
    static std::vector<std::vector<std::int64_t>> buildChunkAssignments(const SegmentationOutput& segmentation,
                                                                        const std::vector<TimedEmbedding>& timedEmbeddings,
                                                                        const std::vector<std::int64_t>& assignments,
                                                                        std::int64_t clusterCount);
    static std::vector<ChunkEmbedding> buildPublicChunkEmbeddings(const std::vector<TimedEmbedding>& timedEmbeddings,
                                                                  const std::vector<std::int64_t>& assignments,
                                                                  const AppLogger& logger);

private:
    void warmUp() const;
    void purgeDiarizerFolder(const std::filesystem::path& base) const;

    AppLogger logger_;
    OfflineDiarizerConfig config_;
    std::optional<OfflineDiarizerModels> models_;
};

}  // namespace dorive
