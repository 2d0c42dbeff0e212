#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace dorive {

// The settings of whole-file diarization, copied into every stage the manager runs. A plain value.
struct OfflineDiarizerConfig {
    // Whether the embedding stage reuses the embedding of a local speaker whose mask is nearly the one of an
    // earlier window of the same batch (maskSimilarity, with the cosine threshold) or never (none).
    struct EmbeddingSkipStrategy {
        enum class Kind { maskSimilarity, none };
        Kind kind = Kind::none;
        float threshold = 0;  // maskSimilarity only

        static EmbeddingSkipStrategy maskSimilarity(float threshold) { return {Kind::maskSimilarity, threshold}; }
        static EmbeddingSkipStrategy none() { return {}; }
        bool operator==(const EmbeddingSkipStrategy&) const = default;
    };

    struct Segmentation {
        double windowDurationSeconds = 10.0;
        std::int64_t sampleRate = 16000;
        double minDurationOn = 0.0;   // shortest speech kept by reconstruction, seconds
        double minDurationOff = 0.0;  // shortest pause kept by reconstruction, seconds
        double stepRatio = 0.2;       // hop between window starts, as a fraction of the window
        float speechOnsetThreshold = 0.5f;
        float speechOffsetThreshold = 0.5f;

        static Segmentation community() { return {}; }
        bool operator==(const Segmentation&) const = default;
    };

    struct Embedding {
        std::int64_t batchSize = 32;  // 1 to 32
        bool excludeOverlap = true;
        double minSegmentDurationSeconds = 1.0;
        EmbeddingSkipStrategy skipStrategy = EmbeddingSkipStrategy::none();

        static Embedding community() { return {}; }
        bool operator==(const Embedding&) const = default;
    };

    struct Clustering {
        double threshold = 0.6;  // distance threshold of the agglomerative clustering, (0, 2]
        double warmStartFa = 0.07;
        double warmStartFb = 0.8;
        std::optional<std::int64_t> minSpeakers;
        std::optional<std::int64_t> maxSpeakers;
        std::optional<std::int64_t> numSpeakers;  // exact count; overrides the bounds
        bool constrainedAssignment = true;

        static Clustering community() { return {}; }
        bool operator==(const Clustering&) const = default;
    };

    struct VBx {
        std::int64_t maxIterations = 20;
        double convergenceTolerance = 0.0001;

        static VBx community() { return {}; }
        bool operator==(const VBx&) const = default;
    };

    struct PostProcessing {
        double minGapDurationSeconds = 0.1;
        bool exclusiveSegments = true;

        static PostProcessing community() { return {}; }
        bool operator==(const PostProcessing&) const = default;
    };

    struct ZeroVoteReembed {
        bool enabled = false;
        double minDurationSeconds = 0.4;

        static ZeroVoteReembed disabled() { return {}; }
        bool operator==(const ZeroVoteReembed&) const = default;
    };

    struct Export {
        std::optional<std::string> embeddingsPath;  // the chunk-embedding export file, written after clustering

        static Export none() { return {}; }
        bool operator==(const Export&) const = default;
    };

    Segmentation segmentation;
    Embedding embedding;
    Clustering clustering;
    VBx vbx;
    PostProcessing postProcessing;
    ZeroVoteReembed zeroVoteReembed;
    Export export_;
    bool exposeChunkEmbeddings = false;

    OfflineDiarizerConfig() = default;
    OfflineDiarizerConfig(Segmentation segmentation, Embedding embedding, Clustering clustering, VBx vbx,
                          PostProcessing postProcessing, ZeroVoteReembed zeroVoteReembed, Export export_,
                          bool exposeChunkEmbeddings);
    // Every argument goes to the nested field its name addresses (see the flat properties below); the speaker
    // counts are absent, the constrained assignment on, re-embedding disabled, chunk embeddings not exposed.
    OfflineDiarizerConfig(double clusteringThreshold, double Fa, double Fb, double windowDuration,
                          std::int64_t sampleRate, double segmentationStepRatio, std::int64_t embeddingBatchSize,
                          bool embeddingExcludeOverlap, EmbeddingSkipStrategy embeddingSkipStrategy,
                          double minSegmentDuration, double minGapDuration, bool exclusiveSegments,
                          float speechOnsetThreshold, float speechOffsetThreshold, double segmentationMinDurationOn,
                          double segmentationMinDurationOff, std::int64_t maxVBxIterations,
                          double convergenceTolerance, std::optional<std::string> embeddingExportPath);

    static OfflineDiarizerConfig defaultConfig() { return {}; }

    // Flat views of nested fields.
    double clusteringThreshold() const { return clustering.threshold; }
    void setClusteringThreshold(double value) { clustering.threshold = value; }
    double Fa() const { return clustering.warmStartFa; }
    void setFa(double value) { clustering.warmStartFa = value; }
    double Fb() const { return clustering.warmStartFb; }
    void setFb(double value) { clustering.warmStartFb = value; }
    double windowDuration() const { return segmentation.windowDurationSeconds; }
    void setWindowDuration(double value) { segmentation.windowDurationSeconds = value; }
    std::int64_t sampleRate() const { return segmentation.sampleRate; }
    void setSampleRate(std::int64_t value) { segmentation.sampleRate = value; }
    double segmentationStepRatio() const { return segmentation.stepRatio; }
    void setSegmentationStepRatio(double value) { segmentation.stepRatio = value; }
    double segmentationMinDurationOn() const { return segmentation.minDurationOn; }
    void setSegmentationMinDurationOn(double value) { segmentation.minDurationOn = value; }
    double segmentationMinDurationOff() const { return segmentation.minDurationOff; }
    void setSegmentationMinDurationOff(double value) { segmentation.minDurationOff = value; }
    float speechOnsetThreshold() const { return segmentation.speechOnsetThreshold; }
    void setSpeechOnsetThreshold(float value) { segmentation.speechOnsetThreshold = value; }
    float speechOffsetThreshold() const { return segmentation.speechOffsetThreshold; }
    void setSpeechOffsetThreshold(float value) { segmentation.speechOffsetThreshold = value; }
    std::int64_t embeddingBatchSize() const { return embedding.batchSize; }
    void setEmbeddingBatchSize(std::int64_t value) { embedding.batchSize = value; }
    bool embeddingExcludeOverlap() const { return embedding.excludeOverlap; }
    void setEmbeddingExcludeOverlap(bool value) { embedding.excludeOverlap = value; }
    EmbeddingSkipStrategy embeddingSkipStrategy() const { return embedding.skipStrategy; }
    void setEmbeddingSkipStrategy(EmbeddingSkipStrategy value) { embedding.skipStrategy = value; }
    double minSegmentDuration() const { return embedding.minSegmentDurationSeconds; }
    void setMinSegmentDuration(double value) { embedding.minSegmentDurationSeconds = value; }
    std::int64_t maxVBxIterations() const { return vbx.maxIterations; }
    void setMaxVBxIterations(std::int64_t value) { vbx.maxIterations = value; }
    double convergenceTolerance() const { return vbx.convergenceTolerance; }
    void setConvergenceTolerance(double value) { vbx.convergenceTolerance = value; }
    double minGapDuration() const { return postProcessing.minGapDurationSeconds; }
    void setMinGapDuration(double value) { postProcessing.minGapDurationSeconds = value; }
    bool exclusiveSegments() const { return postProcessing.exclusiveSegments; }
    void setExclusiveSegments(bool value) { postProcessing.exclusiveSegments = value; }
    const std::optional<std::string>& embeddingExportPath() const { return export_.embeddingsPath; }
    void setEmbeddingExportPath(std::optional<std::string> value) { export_.embeddingsPath = std::move(value); }

    // The window in samples: windowDurationSeconds x sampleRate, truncated toward zero. Throws
    // OfflineDiarizationError invalidConfiguration when that is not a whole count of at least one sample that
    // fits a 64-bit integer (validate() reports the same).
    std::int64_t samplesPerWindow() const;
    // The hop in samples: stepRatio x samplesPerWindow, truncated, at least 1. Throws as samplesPerWindow.
    std::int64_t samplesPerStep() const;

    // Checks the rules in order and throws OfflineDiarizationError (invalidConfiguration or invalidBatchSize)
    // at the first that fails.
    void validate() const;

    // Copies with an exact speaker count (bounds cleared), or with bounds (exact count cleared).
    OfflineDiarizerConfig withSpeakersExactly(std::int64_t count) const;
    OfflineDiarizerConfig withSpeakersMin(std::optional<std::int64_t> min, std::optional<std::int64_t> max) const;

    bool operator==(const OfflineDiarizerConfig&) const = default;
};

}  // namespace dorive
