/*
 * Builds and serialises the diarizer's value types. Segments get an identifier on construction,
 * chunk embeddings and pipeline timings convert to and from JSON, and timings derive their totals,
 * per-stage shares and slowest stage. Encoding uses ordered_json so keys come out in field order.
 * Decoding accepts either JSON flavour through one shared template per type, so both overloads
 * read exactly the same keys.
 */
#include "Dorive/Diarizer/Core/DiarizerTypes.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <utility>

namespace dorive {

// Copies of a segment keep its id through the implicit copy constructor; only this constructor
// draws a new one.
TimedSpeakerSegment::TimedSpeakerSegment(std::string speakerId, std::vector<float> embedding, float startTimeSeconds,
                                         float endTimeSeconds, float qualityScore)
    : id(platform::Uuid::random()),
      speakerId(std::move(speakerId)),
      embedding(std::move(embedding)),
      startTimeSeconds(startTimeSeconds),
      endTimeSeconds(endTimeSeconds),
      qualityScore(qualityScore) {}

void to_json(nlohmann::ordered_json& json, const ChunkEmbedding& value) {
    json = nlohmann::ordered_json{{"speakerId", value.speakerId},
                                  {"chunkIndex", value.chunkIndex},
                                  {"speakerIndex", value.speakerIndex},
                                  {"startTimeSeconds", value.startTimeSeconds},
                                  {"endTimeSeconds", value.endTimeSeconds},
                                  {"embedding256", value.embedding256},
                                  {"rho128", value.rho128}};
}

namespace {

// Keys are read in order and written straight into value, so fields read before a missing or
// mistyped key stay overwritten when the decode throws.
template <class Json>
void decodeChunkEmbedding(const Json& json, ChunkEmbedding& value) {
    json.at("speakerId").get_to(value.speakerId);
    json.at("chunkIndex").get_to(value.chunkIndex);
    json.at("speakerIndex").get_to(value.speakerIndex);
    json.at("startTimeSeconds").get_to(value.startTimeSeconds);
    json.at("endTimeSeconds").get_to(value.endTimeSeconds);
    json.at("embedding256").get_to(value.embedding256);
    json.at("rho128").get_to(value.rho128);
}

}  // namespace

void from_json(const nlohmann::ordered_json& json, ChunkEmbedding& value) { decodeChunkEmbedding(json, value); }
void from_json(const nlohmann::json& json, ChunkEmbedding& value) { decodeChunkEmbedding(json, value); }

// Example: stages of 1, 0.5, 2, 3, 0.5 and 0 seconds give totalInferenceSeconds 5.5 (2 + 3 + 0.5)
// and totalProcessingSeconds 7.
PipelineTimings::PipelineTimings(double modelCompilationSeconds, double audioLoadingSeconds, double segmentationSeconds,
                                 double embeddingExtractionSeconds, double speakerClusteringSeconds,
                                 double postProcessingSeconds)
    : modelCompilationSeconds(modelCompilationSeconds),
      audioLoadingSeconds(audioLoadingSeconds),
      segmentationSeconds(segmentationSeconds),
      embeddingExtractionSeconds(embeddingExtractionSeconds),
      speakerClusteringSeconds(speakerClusteringSeconds),
      postProcessingSeconds(postProcessingSeconds),
      totalInferenceSeconds(segmentationSeconds + embeddingExtractionSeconds + speakerClusteringSeconds),
      totalProcessingSeconds(modelCompilationSeconds + audioLoadingSeconds + segmentationSeconds +
                             embeddingExtractionSeconds + speakerClusteringSeconds + postProcessingSeconds) {}

namespace {

// Fixed stage order shared by stagePercentages and bottleneckStage. This order decides which stage
// wins a tie, and the labels become the map keys and the returned names.
std::array<std::pair<const char*, double>, 6> stages(const PipelineTimings& t) {
    return {{{"Model Compilation", t.modelCompilationSeconds},
             {"Audio Loading", t.audioLoadingSeconds},
             {"Segmentation", t.segmentationSeconds},
             {"Embedding Extraction", t.embeddingExtractionSeconds},
             {"Speaker Clustering", t.speakerClusteringSeconds},
             {"Post Processing", t.postProcessingSeconds}}};
}

}  // namespace

std::map<std::string, double> PipelineTimings::stagePercentages() const {
    std::map<std::string, double> percentages;
    // The test is written as a negated comparison, so a NaN total also yields an empty map instead
    // of being divided by.
    if (!(totalProcessingSeconds > 0)) return percentages;
    // Shares are taken against the stored total, not a fresh sum. A decoded total that disagrees
    // with its stages therefore gives shares that do not add up to 100. Example: segmentation 2 s
    // of a 7 s total gives about 28.6.
    for (const auto& [name, seconds] : stages(*this)) percentages[name] = seconds / totalProcessingSeconds * 100;
    return percentages;
}

std::string PipelineTimings::bottleneckStage() const {
    const auto all = stages(*this);
    auto best = all[0];
    for (const auto& stage : all) {
        // The comparison is strict, so the first of equal stages is kept; when every stage is 0
        // the result is Model Compilation.
        if (stage.second > best.second) best = stage;
    }
    return best.first;
}

// The two totals are written as stored rather than recomputed from the stages.
void to_json(nlohmann::ordered_json& json, const PipelineTimings& value) {
    json = nlohmann::ordered_json{{"modelCompilationSeconds", value.modelCompilationSeconds},
                                  {"audioLoadingSeconds", value.audioLoadingSeconds},
                                  {"segmentationSeconds", value.segmentationSeconds},
                                  {"embeddingExtractionSeconds", value.embeddingExtractionSeconds},
                                  {"speakerClusteringSeconds", value.speakerClusteringSeconds},
                                  {"postProcessingSeconds", value.postProcessingSeconds},
                                  {"totalInferenceSeconds", value.totalInferenceSeconds},
                                  {"totalProcessingSeconds", value.totalProcessingSeconds}};
}

namespace {

template <class Json>
void decodeTimings(const Json& json, PipelineTimings& value) {
    json.at("modelCompilationSeconds").get_to(value.modelCompilationSeconds);
    json.at("audioLoadingSeconds").get_to(value.audioLoadingSeconds);
    json.at("segmentationSeconds").get_to(value.segmentationSeconds);
    json.at("embeddingExtractionSeconds").get_to(value.embeddingExtractionSeconds);
    json.at("speakerClusteringSeconds").get_to(value.speakerClusteringSeconds);
    json.at("postProcessingSeconds").get_to(value.postProcessingSeconds);
    json.at("totalInferenceSeconds").get_to(value.totalInferenceSeconds);
    json.at("totalProcessingSeconds").get_to(value.totalProcessingSeconds);
}

}  // namespace

void from_json(const nlohmann::ordered_json& json, PipelineTimings& value) { decodeTimings(json, value); }
void from_json(const nlohmann::json& json, PipelineTimings& value) { decodeTimings(json, value); }

}  // namespace dorive
