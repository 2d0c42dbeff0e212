/*
 * Stateless helpers for speaker embeddings, plus the maintenance methods of SpeakerManager. The
 * helpers measure cosine distance, check embedding quality, build new speakers and blend, average
 * and merge embeddings. They also keep each speaker's capped history of raw embeddings. The
 * helpers take inputs by const reference or by value and return new values rather than changing
 * shared state. They signal failure with std::nullopt, a failure variant or an infinite distance,
 * and write the details to one shared logger. On a segment update, the embedding is validated,
 * then L2-normalised, then appended to the history, and only then blended into the speaker's main
 * embedding.
 */
#include "Dorive/Diarizer/Clustering/SpeakerOperations.hpp"

#include "Dorive/Diarizer/Clustering/SpeakerManager.hpp"
#include "Dorive/Diarizer/Clustering/VDSPOperations.hpp"
#include "Dorive/Shared/AppLogger.hpp"
#include "Platform/Numerics/VectorStatistics.hpp"
#include "Platform/Text/Format.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace dorive {

namespace {

// Function-local static, so it is built on first use and shared by every helper in this file.
const AppLogger& utilitiesLogger() {
    static const AppLogger logger("SpeakerUtilities");
    return logger;
}

constexpr float infinity = std::numeric_limits<float>::infinity();

}  // namespace

// Used to put float values into log and failure messages.
std::string shortestFloatText(float value) { return platform::format("%@", value); }

// The default name reads this->id because the parameter id has already been moved from; this
// relies on the member id being initialised before name.
SpeakerUtilities::SpeakerCreationParams::SpeakerCreationParams(std::string id, std::optional<std::string> name,
                                                               float duration, std::vector<float> embedding,
                                                               SpeakerDate createdAt, SpeakerDate updatedAt)
    : id(std::move(id)),
      name(name ? std::move(*name) : "Speaker " + this->id),
      duration(duration),
      embedding(std::move(embedding)),
      createdAt(createdAt),
      updatedAt(updatedAt) {}

// Returns 1 − cosine similarity, within [0, 2]. Empty, mismatched or zero-magnitude inputs give
// infinity, so a strict "<" comparison never picks them.
float SpeakerUtilities::cosineDistance(std::span<const float> a, std::span<const float> b) {
    if (a.empty() || a.size() != b.size()) {
        utilitiesLogger().error("Invalid embeddings: a.count=" + std::to_string(a.size()) +
                                ", b.count=" + std::to_string(b.size()));
        return infinity;
    }
    const float dot = platform::numerics::dot(a, b);
    const float sa = platform::numerics::sumOfSquares(a);
    const float sb = platform::numerics::sumOfSquares(b);
    if (sa > 0 && sb > 0) {
        // When both sums of squares lie within 0.001 of 1, the dot product is used directly and
        // the square roots are skipped. Example: a=(1,0), b=(0.6,0.8) gives sa=sb=1 and dot=0.6,
        // so the distance is 0.4.
        const bool unit = std::fabs(sa - 1) <= 0.001f && std::fabs(sb - 1) <= 0.001f;
        const float similarity = unit ? dot : dot / (std::sqrt(sa) * std::sqrt(sb));
        // Clamping at both ends keeps rounding from producing a distance below 0 or above 2.
        if (similarity <= -1) return 2;
        return 1 - std::min(similarity, 1.0f);
    }
    utilitiesLogger().warning("Zero magnitude embedding detected");
    return infinity;
}

// A NaN component makes the magnitude NaN, which fails the ">" test, so it is reported as low
// magnitude rather than reaching the finiteness check. An infinite component passes that test and
// is then caught by all_of.
bool SpeakerUtilities::validateEmbedding(std::span<const float> embedding, float minMagnitude) {
    if (embedding.empty()) {
        utilitiesLogger().error("Empty embedding");
        return false;
    }
    const float magnitude = std::sqrt(platform::numerics::sumOfSquares(embedding));
    if (magnitude > minMagnitude) {
        if (std::all_of(embedding.begin(), embedding.end(), [](float v) { return std::isfinite(v); })) return true;
        utilitiesLogger().error("Embedding contains NaN or Inf");
        return false;
    }
    utilitiesLogger().warning("Low magnitude embedding: " + shortestFloatText(magnitude));
    return false;
}

// Linear scan with strict "<", so the first of several equal distances wins. If every candidate is
// at infinite distance, the result is empty with an infinite distance.
SpeakerUtilities::ClosestSpeaker SpeakerUtilities::findClosestSpeaker(std::span<const float> embedding,
                                                                      const std::vector<Speaker>& candidates) {
    ClosestSpeaker best{std::nullopt, infinity};
    for (const auto& candidate : candidates) {
        const float distance = cosineDistance(embedding, candidate.currentEmbedding);
        if (distance < best.distance) best = {candidate, distance};
    }
    return best;
}

// The first flag means assign and the second means also update the embedding. Below 0.2,
// assignment ignores maxDistanceForAssignment and the segment duration. Example: distance 0.3,
// maximum 0.5, minSegmentDuration 1 and duration 0.5 give "Duration too short".
SpeakerUtilities::AssignmentDecision SpeakerUtilities::shouldAssignSpeaker(float distance, float duration,
                                                                           const AssignmentConfig& config) {
    const float confidence = 1 - distance;
    if (distance < 0.2f) {
        return {true, duration >= config.minSpeakerDuration, confidence, "Very high confidence match"};
    }
    if (distance < config.maxDistanceForAssignment && duration >= config.minSegmentDuration) {
        return {true, duration >= config.minSpeakerDuration && distance <= config.maxDistanceForUpdate, confidence,
                "Sufficient confidence and duration"};
    }
    if (distance < config.maxDistanceForAssignment) return {false, false, confidence, "Duration too short"};
    return {false, false, confidence, "Distance too far"};
}

SpeakerUtilities::SpeakerCreationResult SpeakerUtilities::validateSpeakerCreation(
    const std::string& id, const std::optional<std::string>& name, float duration, const std::vector<float>& embedding,
    const AssignmentConfig& config) {
    // Duration is checked before embedding quality, so a short segment reports only its duration.
    if (duration < config.minSpeakerDuration) {
        return SpeakerCreationFailure{"Duration " + shortestFloatText(duration) + " < minimum " +
                                      shortestFloatText(config.minSpeakerDuration)};
    }
    if (!validateEmbedding(embedding, 0.1f)) return SpeakerCreationFailure{"Invalid embedding: failed quality checks"};
    const auto createdAt = platform::calendar::dateOf(std::chrono::system_clock::now());
    const auto updatedAt = platform::calendar::dateOf(std::chrono::system_clock::now());
    // The stored embedding is a normalised copy. The two clock reads may differ slightly.
    return SpeakerCreationParams(id, name, duration, VDSPOperations::l2Normalize(embedding), createdAt, updatedAt);
}

std::optional<Speaker> SpeakerUtilities::createSpeaker(const std::string& id, const std::optional<std::string>& name,
                                                       float duration, const std::vector<float>& embedding,
                                                       const AssignmentConfig& config) {
    auto result = validateSpeakerCreation(id, name, duration, embedding, config);
    // Failure reasons are logged here and the caller only sees std::nullopt.
    if (const auto* failure = std::get_if<SpeakerCreationFailure>(&result)) {
        utilitiesLogger().error("Failed to create speaker: " + failure->reason);
        return std::nullopt;
    }
    const auto& params = std::get<SpeakerCreationParams>(result);
    return Speaker(params.id, params.name, params.embedding, params.duration, params.createdAt, params.updatedAt, false);
}

// An exponential blend in which alpha weights the current embedding. Both vectors are normalised
// first so that neither one's magnitude skews the mix. Example: alpha 0.9 gives 0.9·c + 0.1·n,
// then renormalised. Only the new vector gets the quality check; the current one only needs to be
// non-empty and the same length.
std::optional<std::vector<float>> SpeakerUtilities::updateEmbedding(const std::vector<float>& current,
                                                                    const std::vector<float>& newEmbedding, float alpha) {
    if (current.empty() || current.size() != newEmbedding.size() || !validateEmbedding(newEmbedding, 0.1f)) {
        utilitiesLogger().error("Invalid embeddings for update");
        return std::nullopt;
    }
    const auto c = VDSPOperations::l2Normalize(current);
    const auto n = VDSPOperations::l2Normalize(newEmbedding);
    std::vector<float> blended(c.size());
    for (std::size_t i = 0; i < c.size(); ++i) blended[i] = alpha * c[i] + (1 - alpha) * n[i];
    return VDSPOperations::l2Normalize(blended);
}

std::optional<std::vector<float>> SpeakerUtilities::averageEmbeddings(const std::vector<std::vector<float>>& embeddings) {
    // Vectors whose length differs from the first are skipped. The first always matches itself, so
    // counted is at least 1 and the division is defined.
    if (embeddings.empty() || embeddings.front().empty()) return std::nullopt;
    const std::size_t dimension = embeddings.front().size();
    std::vector<float> sum(dimension, 0.0f);
    std::size_t counted = 0;
    for (const auto& embedding : embeddings) {
        if (embedding.size() != dimension) continue;
        for (std::size_t i = 0; i < dimension; ++i) sum[i] += embedding[i];
        ++counted;
    }
    for (float& value : sum) value /= static_cast<float>(counted);
    return VDSPOperations::l2Normalize(sum);
}

// Works on its own copy of the history and returns it. When full, the oldest entry (at the front)
// is dropped before the push, so the size stays at maxCapacity. Example: capacity 3 with 3 entries
// → 2 → flag true → 3. With maxCapacity 0, an empty history still grows to 1.
std::optional<SpeakerUtilities::AddedRawEmbedding> SpeakerUtilities::addRawEmbedding(
    std::vector<RawEmbedding> to, const platform::Uuid& segmentId, const std::vector<float>& embedding,
    SpeakerDate timestamp, std::size_t maxCapacity) {
    if (!validateEmbedding(embedding, 0.1f)) {
        utilitiesLogger().warning("Invalid embedding for segment " + segmentId.uuidString());
        return std::nullopt;
    }
    RawEmbedding entry(segmentId, embedding, timestamp);
    if (!to.empty() && to.size() >= maxCapacity) to.erase(to.begin());
    const bool shouldRecalculate = to.size() > 1;
    to.push_back(std::move(entry));
    return AddedRawEmbedding{std::move(to), shouldRecalculate};
}

// The third field reports whether any entries remain. It is also false when the segment is not
// found, even if the list is non-empty.
SpeakerUtilities::RemovedRawEmbedding SpeakerUtilities::removeRawEmbedding(std::vector<RawEmbedding> from,
                                                                           const platform::Uuid& segmentId) {
    const auto found = std::find_if(from.begin(), from.end(),
                                    [&](const RawEmbedding& entry) { return entry.segmentId == segmentId; });
    if (found == from.end()) return {std::move(from), std::nullopt, false};
    RawEmbedding removed = *found;
    from.erase(found);
    const bool remaining = !from.empty();
    return {std::move(from), std::move(removed), remaining};
}

// Steps run in this order: duration check, validation, normalisation, history append, blend. The
// blended embedding can be std::nullopt, for example when the current main embedding is empty,
// while the history and duration are still advanced.
std::optional<SpeakerUtilities::SpeakerUpdateResult> SpeakerUtilities::updateSpeakerWithSegment(
    const std::vector<float>& currentMainEmbedding, const std::vector<RawEmbedding>& currentRawEmbeddings,
    float currentDuration, float segmentDuration, const std::vector<float>& segmentEmbedding,
    const platform::Uuid& segmentId, float alpha, float minSegmentDuration) {
    if (segmentDuration < minSegmentDuration) return std::nullopt;
    if (!validateEmbedding(segmentEmbedding, 0.1f)) return std::nullopt;
    const auto unit = VDSPOperations::l2Normalize(segmentEmbedding);
    auto added = addRawEmbedding(currentRawEmbeddings, segmentId, unit, platform::calendar::dateOf(std::chrono::system_clock::now()),
                                 speakerRawEmbeddingCapacity);
    if (!added) return std::nullopt;
    SpeakerUpdateResult result{updateEmbedding(currentMainEmbedding, unit, alpha), std::move(added->updated),
                               currentDuration + segmentDuration, added->shouldRecalculate};
    return result;
}

SpeakerUtilities::MergedSpeakers SpeakerUtilities::mergeSpeakers(const std::vector<RawEmbedding>& speaker1Raw,
                                                                 float speaker1Duration,
                                                                 const std::vector<RawEmbedding>& speaker2Raw,
                                                                 float speaker2Duration, std::size_t maxCapacity) {
    std::vector<RawEmbedding> merged = speaker1Raw;
    merged.insert(merged.end(), speaker2Raw.begin(), speaker2Raw.end());
    // Over capacity, the newest entries by timestamp are kept; stable_sort keeps ties in their
    // speaker1-then-speaker2 order. Under capacity, that concatenation order stays as it is.
    if (merged.size() > maxCapacity) {
        std::stable_sort(merged.begin(), merged.end(),
                         [](const RawEmbedding& a, const RawEmbedding& b) { return a.timestamp > b.timestamp; });
        merged.resize(maxCapacity);
    }
    std::vector<std::vector<float>> embeddings;
    embeddings.reserve(merged.size());
    for (const auto& entry : merged) embeddings.push_back(entry.embedding);
    // The main embedding is the normalised mean of the kept entries. It is std::nullopt when both
    // histories are empty.
    auto mainEmbedding = averageEmbeddings(embeddings);
    return {std::move(merged), speaker1Duration + speaker2Duration, std::move(mainEmbedding)};
}

// ---- speaker database maintenance ----

bool SpeakerManager::reassignSegment(const platform::Uuid& segmentId, const std::string& from, const std::string& to) {
    // Both records are copied before editing, so a missing speaker or segment leaves the database
    // untouched. Only the raw embedding moves; durations, main embeddings and update counts stay
    // the same.
    const Speaker* sourceRecord = speakerDatabase_.find(from);
    const Speaker* targetRecord = speakerDatabase_.find(to);
    if (!sourceRecord || !targetRecord) {
        logger_.warning("One or both speakers not found: from=" + from + ", to=" + to);
        return false;
    }
    Speaker source = *sourceRecord;
    const auto found = std::find_if(source.rawEmbeddings.begin(), source.rawEmbeddings.end(),
                                    [&](const RawEmbedding& entry) { return entry.segmentId == segmentId; });
    if (found == source.rawEmbeddings.end()) {
        logger_.warning("Segment " + segmentId.uuidString() + " not found in speaker " + from);
        return false;
    }
    const RawEmbedding moved = *found;
    source.rawEmbeddings.erase(found);
    // A move within one speaker takes the entry to the end of its own history instead of duplicating it.
    Speaker target = from == to ? source : *targetRecord;
    target.rawEmbeddings.push_back(moved);
    // Source is stored before target. When from == to, the second store overwrites the first with
    // the copy that has the entry appended.
    speakerDatabase_.store(std::move(source));
    speakerDatabase_.store(std::move(target));
    logger_.info("Reassigned segment " + segmentId.uuidString() + " from " + from + " to " + to);
    return true;
}

// Same list as speakerIds, so it is sorted as text.
std::vector<std::string> SpeakerManager::getCurrentSpeakerNames() const { return speakerIds(); }

SpeakerManager::GlobalStats SpeakerManager::getGlobalSpeakerStats() const {
    // An empty database gives all zeros, which also avoids dividing by a count of zero below.
    if (speakerDatabase_.empty()) return {0, 0, 0, 0};
    const auto count = static_cast<std::int64_t>(speakerDatabase_.size());
    float totalDuration = 0;
    std::int64_t totalUpdates = 0;
    std::int64_t withHistory = 0;
    for (const auto& speaker : speakerDatabase_) {
        totalDuration += speaker.duration;
        // Saturating: the ratio below only needs the magnitude.
        if (__builtin_add_overflow(totalUpdates, speaker.updateCount, &totalUpdates)) {
            totalUpdates = speaker.updateCount > 0 ? std::numeric_limits<std::int64_t>::max()
                                                   : std::numeric_limits<std::int64_t>::min();
        }
        if (!speaker.rawEmbeddings.empty()) ++withHistory;
    }
    // The "average confidence" is the mean update count divided by 10, capped at 1 only in the
    // returned value; the log shows it uncapped. Example: 3 speakers with 5, 10 and 15 updates
    // give 30 / 3 / 10 = 1.0.
    const float ratio = static_cast<float>(totalUpdates) / static_cast<float>(count) / 10.0f;
    logger_.info(platform::format("Global stats - Speakers: %lld, Duration: %.1fs, Avg confidence: %.2f, With history: %lld",
                                  count, totalDuration, ratio, withHistory));
    return {count, totalDuration, std::min(ratio, 1.0f), withHistory};
}

}  // namespace dorive
