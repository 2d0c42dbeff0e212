#pragma once

#include "Dorive/Diarizer/Clustering/SpeakerTypes.hpp"
#include "Dorive/Shared/AppLogger.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace dorive {

// Speakers by identifier, in the order they were first stored (replacing one keeps its place).
class SpeakerMap {
public:
    const Speaker* find(const std::string& id) const;
    Speaker* find(const std::string& id);
    bool contains(const std::string& id) const { return find(id) != nullptr; }
    // Stores the speaker under its own id, replacing a stored one of that id in place.
    void store(Speaker speaker);
    bool erase(const std::string& id);
    void clear() { entries_.clear(); }
    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    std::vector<Speaker>::const_iterator begin() const { return entries_.begin(); }
    std::vector<Speaker>::const_iterator end() const { return entries_.end(); }
    std::vector<Speaker>::iterator begin() { return entries_.begin(); }
    std::vector<Speaker>::iterator end() { return entries_.end(); }

private:
    std::vector<Speaker> entries_;
};

// The chunked diarizer's speaker database: matches embeddings against known speakers by cosine distance,
// refreshes the closest one or enrols a new, automatically numbered speaker, and offers the administration
// around that. A value without locks: its owner serialises access. Nothing throws; problems go to the log.
class SpeakerManager {
public:
    static constexpr std::size_t embeddingSize = 256;

    SpeakerManager(float speakerThreshold, float embeddingThreshold, float minSpeechDuration,
                   float minEmbeddingUpdateDuration);

    float speakerThreshold;            // largest distance (exclusive) at which an embedding joins a speaker
    float embeddingThreshold;          // below this distance a match also refreshes the speaker's embedding
    float minSpeechDuration;           // seconds of speech needed to create a speaker
    float minEmbeddingUpdateDuration;  // kept for callers

    struct Match {
        std::optional<std::string> id;
        float distance;
    };
    struct MergeablePair {
        std::string speakerToMerge;
        std::string destination;
        bool operator==(const MergeablePair&) const = default;
    };
    struct GlobalStats {
        std::int64_t totalSpeakers;
        float totalDuration;
        float averageConfidence;
        std::int64_t speakersWithHistory;
    };

    // Assignment and matching.
    std::optional<Speaker> assignSpeaker(const std::vector<float>& embedding, float speechDuration,
                                         float confidence = 1.0f, std::optional<float> speakerThreshold = std::nullopt,
                                         const std::optional<std::string>& newName = std::nullopt);
    Match findSpeaker(const std::vector<float>& embedding, std::optional<float> speakerThreshold = std::nullopt) const;
    std::vector<Match> findMatchingSpeakers(const std::vector<float>& embedding,
                                            std::optional<float> speakerThreshold = std::nullopt) const;
    std::vector<std::string> findSpeakers(const std::function<bool(const Speaker&)>& where) const;

    // Permanence.
    void makeSpeakerPermanent(const std::string& id);
    void revokePermanence(const std::string& from);
    void resetPermanentFlags();

    // Merging.
    void mergeSpeaker(const std::string& sourceId, const std::string& into,
                      const std::optional<std::string>& mergedName = std::nullopt, bool stopIfPermanent = true);
    std::vector<MergeablePair> findMergeablePairs(std::optional<float> speakerThreshold = std::nullopt,
                                                  bool excludeIfBothPermanent = true) const;

    // Removal.
    void removeSpeaker(const std::string& id, bool keepIfPermanent = true);
    void removeSpeakersInactive(SpeakerDate since, bool keepIfPermanent = true);
    void removeSpeakersInactiveFor(double seconds, bool keepIfPermanent = true);
    void removeSpeakers(const std::function<bool(const Speaker&)>& where, bool keepIfPermanent);
    void removeSpeakers(const std::function<bool(const Speaker&)>& where) { removeSpeakers(where, true); }
    void reset(bool keepIfPermanent = false);

    // Queries.
    bool hasSpeaker(const std::string& id) const { return speakerDatabase_.contains(id); }
    std::int64_t speakerCount() const { return static_cast<std::int64_t>(speakerDatabase_.size()); }
    std::vector<std::string> speakerIds() const;           // ascending by text ("10" before "2")
    std::vector<std::string> permanentSpeakerIds() const;  // the same order
    SpeakerMap getAllSpeakers() const { return speakerDatabase_; }
    std::vector<Speaker> getSpeakerList() const;
    std::optional<Speaker> getSpeaker(const std::string& id) const;

    // Insert and initialisation.
    void upsertSpeaker(const std::string& id, const std::optional<std::string>& name,
                       const std::vector<float>& currentEmbedding, float duration,
                       const std::vector<RawEmbedding>& rawEmbeddings, std::int64_t updateCount,
                       std::optional<SpeakerDate> createdAt, std::optional<SpeakerDate> updatedAt, bool isPermanent);
    void upsertSpeaker(const Speaker& speaker);
    void initializeKnownSpeakers(const std::vector<Speaker>& speakers, SpeakerInitializationMode mode,
                                 bool preserveIfPermanent);

    // Maintenance: move one raw embedding between speakers, list identifiers, summarise the database.
    bool reassignSegment(const platform::Uuid& segmentId, const std::string& from, const std::string& to);
    std::vector<std::string> getCurrentSpeakerNames() const;
    GlobalStats getGlobalSpeakerStats() const;

    // Inside the SDK: the stored speakers and the counters.
    const SpeakerMap& speakerDatabase() const { return speakerDatabase_; }
    std::int64_t nextSpeakerId() const { return nextSpeakerId_; }
    std::int64_t highestSpeakerId() const { return highestSpeakerId_; }
    const AppLogger& logger() const { return logger_; }

private:
    struct Closest {
        std::optional<std::string> speakerId;
        float distance;
    };
    Closest findClosestSpeaker(const std::vector<float>& embedding) const;
    void updateExistingSpeaker(const std::string& speakerId, const std::vector<float>& embedding, float duration,
                               float distance);
    // Raises the counters to cover a numeric identifier (saturating at the 64-bit limit).
    void coverNumericId(std::int64_t value);

    AppLogger logger_;
    SpeakerMap speakerDatabase_;
    std::int64_t nextSpeakerId_ = 1;
    std::int64_t highestSpeakerId_ = 0;
};

}  // namespace dorive
