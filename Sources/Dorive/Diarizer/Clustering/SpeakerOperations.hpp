#pragma once

#include "Dorive/Diarizer/Clustering/SpeakerTypes.hpp"

#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace dorive {

// Stateless operations on speaker embeddings and histories, for callers that keep their own speaker state.
// Nothing throws; failures are an absent result or a failure case, with a line in the "SpeakerUtilities" log.
struct SpeakerUtilities {
    struct AssignmentConfig {
        float maxDistanceForAssignment;  // assigned only below this distance
        float maxDistanceForUpdate;      // may update the speaker at or below this distance
        float minSpeakerDuration;        // seconds to create a speaker and to update one
        float minSegmentDuration;        // seconds to be assigned by the ordinary rule

        static AssignmentConfig macOS() { return {0.65f, 0.45f, 4.0f, 1.0f}; }
        static AssignmentConfig iOS() { return {0.55f, 0.45f, 4.0f, 1.0f}; }
        // The desktop preset.
        static AssignmentConfig current() { return macOS(); }
        bool operator==(const AssignmentConfig&) const = default;
    };

    struct AssignmentDecision {
        bool shouldAssign;
        bool shouldUpdate;
        float confidence;
        std::string reason;
    };

    struct SpeakerCreationParams {
        // An absent name becomes "Speaker " and the id; the embedding is stored as given.
        SpeakerCreationParams(std::string id, std::optional<std::string> name, float duration,
                              std::vector<float> embedding, SpeakerDate createdAt, SpeakerDate updatedAt);
        std::string id;
        std::string name;
        float duration;
        std::vector<float> embedding;
        SpeakerDate createdAt;
        SpeakerDate updatedAt;
    };

    struct SpeakerCreationFailure {
        std::string reason;
    };
    using SpeakerCreationResult = std::variant<SpeakerCreationParams, SpeakerCreationFailure>;

    struct SpeakerUpdateResult {
        std::optional<std::vector<float>> updatedMainEmbedding;
        std::vector<RawEmbedding> updatedRawEmbeddings;
        float updatedDuration;
        bool shouldRecalculate;
    };

    struct ClosestSpeaker {
        std::optional<Speaker> speaker;
        float distance;
    };
    struct AddedRawEmbedding {
        std::vector<RawEmbedding> updated;
        bool shouldRecalculate;
    };
    struct RemovedRawEmbedding {
        std::vector<RawEmbedding> updated;
        std::optional<RawEmbedding> removed;
        bool shouldRecalculate;
    };
    struct MergedSpeakers {
        std::vector<RawEmbedding> mergedRaw;
        float mergedDuration;
        std::optional<std::vector<float>> newMainEmbedding;
    };

    // 1 - cosine similarity in [0, 2]; +infinity for empty, unequal-length or zero-magnitude vectors.
    static float cosineDistance(std::span<const float> a, std::span<const float> b);
    // Non-empty, finite and longer than minMagnitude.
    static bool validateEmbedding(std::span<const float> embedding, float minMagnitude);
    static ClosestSpeaker findClosestSpeaker(std::span<const float> embedding, const std::vector<Speaker>& candidates);
    static AssignmentDecision shouldAssignSpeaker(float distance, float duration, const AssignmentConfig& config);
    static SpeakerCreationResult validateSpeakerCreation(const std::string& id, const std::optional<std::string>& name,
                                                         float duration, const std::vector<float>& embedding,
                                                         const AssignmentConfig& config);
    static std::optional<Speaker> createSpeaker(const std::string& id, const std::optional<std::string>& name,
                                                float duration, const std::vector<float>& embedding,
                                                const AssignmentConfig& config);
    static std::optional<std::vector<float>> updateEmbedding(const std::vector<float>& current,
                                                             const std::vector<float>& newEmbedding, float alpha);
    static std::optional<std::vector<float>> averageEmbeddings(const std::vector<std::vector<float>>& embeddings);
    static std::optional<AddedRawEmbedding> addRawEmbedding(std::vector<RawEmbedding> to, const platform::Uuid& segmentId,
                                                            const std::vector<float>& embedding, SpeakerDate timestamp,
                                                            std::size_t maxCapacity);
    static RemovedRawEmbedding removeRawEmbedding(std::vector<RawEmbedding> from, const platform::Uuid& segmentId);
    static std::optional<SpeakerUpdateResult> updateSpeakerWithSegment(
        const std::vector<float>& currentMainEmbedding, const std::vector<RawEmbedding>& currentRawEmbeddings,
        float currentDuration, float segmentDuration, const std::vector<float>& segmentEmbedding,
        const platform::Uuid& segmentId, float alpha, float minSegmentDuration);
    static MergedSpeakers mergeSpeakers(const std::vector<RawEmbedding>& speaker1Raw, float speaker1Duration,
                                        const std::vector<RawEmbedding>& speaker2Raw, float speaker2Duration,
                                        std::size_t maxCapacity);
};

// A float as its shortest round-trip decimal text with at least one fractional digit ("0.5", "4.0", "inf").
std::string shortestFloatText(float value);

}  // namespace dorive
