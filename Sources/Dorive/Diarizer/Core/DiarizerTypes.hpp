#pragma once

#include "Platform/System/Uuid.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace dorive {

// Settings of the chunked diarizer.
struct DiarizerConfig {
    float clusteringThreshold = 0.7f;      // base cosine distance; the speaker database uses 1.2x and 0.8x of it
    float minSpeechDuration = 1.0f;        // seconds: shortest segment kept, and shortest speech that enrols a speaker
    float minEmbeddingUpdateDuration = 2.0f;
    float minSilenceGap = 0.5f;            // carried for callers
    std::int64_t numClusters = -1;         // carried for callers
    float minActiveFramesCount = 10.0f;    // frames a local speaker needs for an embedding and an identity
    bool debugMode = false;                // results then carry the speaker database and the timings
    float chunkDuration = 10.0f;           // seconds, rounded to whole seconds when used
    float chunkOverlap = 0.0f;             // seconds, rounded to whole seconds when used

    static DiarizerConfig defaultConfig() { return {}; }
    bool operator==(const DiarizerConfig&) const = default;
};

// One stretch of one speaker.
struct TimedSpeakerSegment {
    TimedSpeakerSegment(std::string speakerId, std::vector<float> embedding, float startTimeSeconds,
                        float endTimeSeconds, float qualityScore);

    platform::Uuid id;  // fresh for every segment made
    std::string speakerId;
    std::vector<float> embedding;
    float startTimeSeconds;
    float endTimeSeconds;
    float qualityScore;

    float durationSeconds() const { return endTimeSeconds - startTimeSeconds; }
};

// One local speaker of one chunk with its embeddings (filled by the offline diarizer only).
struct ChunkEmbedding {
    std::string speakerId;
    std::int64_t chunkIndex = 0;
    std::int64_t speakerIndex = 0;
    double startTimeSeconds = 0;
    double endTimeSeconds = 0;
    std::vector<float> embedding256;
    std::vector<double> rho128;

    bool operator==(const ChunkEmbedding&) const = default;
};
// Keys in field order. Every key is required; a missing key or a wrongly typed value throws nlohmann's error.
void to_json(nlohmann::ordered_json& json, const ChunkEmbedding& value);
void from_json(const nlohmann::ordered_json& json, ChunkEmbedding& value);
void from_json(const nlohmann::json& json, ChunkEmbedding& value);

// Seconds spent in each stage of one run.
struct PipelineTimings {
    PipelineTimings() = default;
    // The two totals are computed from the six stages.
    PipelineTimings(double modelCompilationSeconds, double audioLoadingSeconds, double segmentationSeconds,
                    double embeddingExtractionSeconds, double speakerClusteringSeconds, double postProcessingSeconds);

    double modelCompilationSeconds = 0;
    double audioLoadingSeconds = 0;
    double segmentationSeconds = 0;
    double embeddingExtractionSeconds = 0;
    double speakerClusteringSeconds = 0;
    double postProcessingSeconds = 0;
    double totalInferenceSeconds = 0;   // segmentation + embedding extraction + speaker clustering
    double totalProcessingSeconds = 0;  // the six stages

    // Stage name to its share of the total in percent; empty when the total is not above 0.
    std::map<std::string, double> stagePercentages() const;
    // The stage that took longest; ties go to the earlier stage.
    std::string bottleneckStage() const;

    bool operator==(const PipelineTimings&) const = default;
};
// Keys in field order. Decoding needs all eight and keeps the stored totals as they are.
void to_json(nlohmann::ordered_json& json, const PipelineTimings& value);
void from_json(const nlohmann::ordered_json& json, PipelineTimings& value);
void from_json(const nlohmann::json& json, PipelineTimings& value);

struct DiarizationResult {
    std::vector<TimedSpeakerSegment> segments;
    std::optional<std::map<std::string, std::vector<float>>> speakerDatabase;  // debug mode only
    std::optional<std::vector<ChunkEmbedding>> chunkEmbeddings;
    std::optional<PipelineTimings> timings;  // debug mode only
};

struct ModelPaths {
    std::filesystem::path segmentationPath;
    std::filesystem::path embeddingPath;
};

struct AudioValidationResult {
    bool isValid = false;
    float durationSeconds = 0;
    std::vector<std::string> issues;
};

}  // namespace dorive
