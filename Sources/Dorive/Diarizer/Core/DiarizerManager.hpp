#pragma once

#include "Dorive/Diarizer/Clustering/SpeakerManager.hpp"
#include "Dorive/Diarizer/Core/AudioValidation.hpp"
#include "Dorive/Diarizer/Core/DiarizerModels.hpp"
#include "Dorive/Diarizer/Core/DiarizerTypes.hpp"
#include "Dorive/Diarizer/Extraction/EmbeddingExtractor.hpp"
#include "Dorive/Diarizer/Segmentation/SegmentationProcessor.hpp"
#include "Dorive/Shared/ANEMemoryOptimizer.hpp"
#include "Dorive/Shared/AppLogger.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace dorive {

// Who spoke when: cuts 16 kHz mono audio into fixed chunks, finds up to three local speakers per chunk with the
// segmentation model, embeds each one over the frames where it speaks alone, matches the embeddings against a
// speaker database that lives as long as the manager (so identities hold across chunks and calls), and turns
// each speaker's active frames into timed segments. Not thread-safe: one caller at a time.
class DiarizerManager {
public:
    struct ChunkTimings {
        double segmentationTime = 0;
        double embeddingTime = 0;
        double speakerClusteringTime = 0;
    };

    // The segmentation frame grid: frame f starts at start + f x frameStep seconds.
    static constexpr double frameStep = 0.016875;
    static constexpr double frameDuration = 0.0619375;
    static constexpr std::int64_t modelSampleRate = 16'000;

    explicit DiarizerManager(DiarizerConfig config = DiarizerConfig::defaultConfig());

    void initialize(DiarizerModels models);
    bool isAvailable() const { return models_.has_value(); }
    std::shared_ptr<platform::ml::MLModel> segmentationModel() const;
    void cleanup();

    const DiarizerConfig& config() const { return config_; }
    const SegmentationProcessor& segmentationProcessor() const { return segmentationProcessor_; }
    const std::shared_ptr<EmbeddingExtractor>& embeddingExtractor() const { return embeddingExtractor_; }
    void setEmbeddingExtractor(std::shared_ptr<EmbeddingExtractor> extractor) { embeddingExtractor_ = std::move(extractor); }
    // The speaker database: reading gives a copy; changes reach the manager when assigned back.
    SpeakerManager speakerManager() const { return speakerManager_; }
    void setSpeakerManager(SpeakerManager manager) { speakerManager_ = std::move(manager); }

    AudioValidationResult validateAudio(std::span<const float> samples) const { return audioValidation_.validateAudio(samples); }
    bool validateEmbedding(std::span<const float> embedding) const { return audioValidation_.validateEmbedding(embedding); }

    // Seeds the speaker database; speakers already known are kept, permanent ones preserved.
    void initializeKnownSpeakers(const std::vector<Speaker>& speakers);

    // One 256-value embedding of the first 10 s of the audio (shorter audio is repeated to fill them).
    // Errors: DiarizerError notInitialized, processingFailed, embeddingExtractionFailed; the runtime's.
    std::vector<float> extractSpeakerEmbedding(std::span<const float> audio) const;

    // The whole recording, chunk after chunk; every time is shifted by atTime seconds. Audio at another rate is
    // resampled to 16 kHz first. Errors: DiarizerError notInitialized, processingFailed (a chunk step or sample
    // rate that cannot drive the chunking, a malformed model output), memoryAllocationFailed; the runtime's.
    DiarizationResult performCompleteDiarization(std::span<const float> samples, std::int64_t sampleRate = 16'000,
                                                 double atTime = 0,
                                                 const std::function<void(double)>& progressHandler = {});

private:
    struct ChunkResult {
        std::vector<TimedSpeakerSegment> segments;
        ChunkTimings timings;
    };
    ChunkResult processChunkWithSpeakerTracking(std::span<const float> chunk, double chunkOffset,
                                                const DiarizerModels& models, std::int64_t sampleRate,
                                                std::int64_t chunkSize, std::vector<float>& chunkBuffer);
    // One segmentation window of a chunk: segmentation, embeddings, identities and segments.
    ChunkResult processWindow(std::span<const float> window, double windowOffset, const DiarizerModels& models);
    static std::vector<float> calculateSpeakerActivities(const SpeakerActivity& segments);
    std::vector<TimedSpeakerSegment> createTimedSegments(const SpeakerActivity& binarizedSegments, double start,
                                                         const std::vector<std::vector<float>>& embeddings,
                                                         const std::vector<std::string>& speakerIds,
                                                         const std::vector<float>& speakerActivities) const;

    AppLogger logger_;
    DiarizerConfig config_;
    std::optional<DiarizerModels> models_;
    SegmentationProcessor segmentationProcessor_;
    std::shared_ptr<EmbeddingExtractor> embeddingExtractor_;
    AudioValidation audioValidation_;
    ANEMemoryOptimizer memoryOptimizer_;
    SpeakerManager speakerManager_;
};

}  // namespace dorive
