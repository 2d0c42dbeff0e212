/*
 * Keeps an in-memory database of speakers keyed by string id and assigns incoming voice embeddings
 * to them by cosine distance. assignSpeaker normalises an embedding, finds the closest stored
 * speaker, and either refreshes that speaker or creates a new one under the next free numeric id.
 * The other methods inspect, merge, remove or bulk-load records. Two counters, nextSpeakerId_ and
 * highestSpeakerId_, follow the numeric ids and are moved by assignSpeaker, reset, upsertSpeaker
 * and initializeKnownSpeakers. SpeakerMap is a vector in insertion order, so each lookup scans
 * linearly.
 */
#include "Dorive/Diarizer/Clustering/SpeakerManager.hpp"

#include "Dorive/Diarizer/Clustering/CurrentSpeakerDate.hpp"
#include "Dorive/Diarizer/Clustering/SpeakerOperations.hpp"
#include "Dorive/Diarizer/Clustering/VDSPOperations.hpp"
#include "Platform/Numerics/VectorStatistics.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace dorive {

namespace {

// The largest id value is never issued; it marks the end of the range.
constexpr std::int64_t maxId = std::numeric_limits<std::int64_t>::max();

// m + 1 without passing the 64-bit limit: the limit itself can be followed by no other number.
std::int64_t successor(std::int64_t value) { return value == maxId ? maxId : value + 1; }

}  // namespace

// ---- SpeakerMap ----

const Speaker* SpeakerMap::find(const std::string& id) const {
    // Linear scan returning the first match; store keeps ids unique, so there is at most one.
    for (const auto& speaker : entries_) {
        if (speaker.id == id) return &speaker;
    }
    return nullptr;
}

Speaker* SpeakerMap::find(const std::string& id) {
    // Casting away const is valid here because this overload is reached only through a non-const
    // map.
    return const_cast<Speaker*>(static_cast<const SpeakerMap&>(*this).find(id));
}

void SpeakerMap::store(Speaker speaker) {
    // Replacing keeps the speaker's position; new speakers go to the end, so iteration follows
    // first insertion.
    if (Speaker* existing = find(speaker.id)) {
        *existing = std::move(speaker);
    } else {
        entries_.push_back(std::move(speaker));
    }
}

bool SpeakerMap::erase(const std::string& id) {
    // Erasing shifts later entries, so any Speaker pointer taken earlier may dangle.
    const auto found = std::find_if(entries_.begin(), entries_.end(), [&](const Speaker& s) { return s.id == id; });
    if (found == entries_.end()) return false;
    entries_.erase(found);
    return true;
}

// ---- SpeakerManager ----

SpeakerManager::SpeakerManager(float speakerThreshold, float embeddingThreshold, float minSpeechDuration,
                               float minEmbeddingUpdateDuration)
    : speakerThreshold(speakerThreshold),
      embeddingThreshold(embeddingThreshold),
      minSpeechDuration(minSpeechDuration),
      minEmbeddingUpdateDuration(minEmbeddingUpdateDuration),
      logger_("SpeakerManager") {}

SpeakerManager::Closest SpeakerManager::findClosestSpeaker(const std::vector<float>& embedding) const {
    // With an empty database the result has no id and an infinite distance.
    Closest best{std::nullopt, std::numeric_limits<float>::infinity()};
    for (const auto& speaker : speakerDatabase_) {
        const float distance = SpeakerUtilities::cosineDistance(embedding, speaker.currentEmbedding);
        // A strict comparison gives ties to the earlier-stored speaker.
        if (distance < best.distance) best = {speaker.id, distance};
    }
    return best;
}

std::optional<Speaker> SpeakerManager::assignSpeaker(const std::vector<float>& embedding, float speechDuration,
                                                     float /*confidence*/, std::optional<float> threshold,
                                                     const std::optional<std::string>& /*newName*/) {
    // A wrong-sized embedding is rejected before anything is compared or stored.
    if (embedding.size() != embeddingSize) {
        logger_.error("Invalid embedding size: " + std::to_string(embedding.size()));
        return std::nullopt;
    }
    // The normalised vector is what gets compared, stored and returned.
    const auto normalized = VDSPOperations::l2Normalize(embedding);
    const float limit = threshold.value_or(speakerThreshold);
    const auto closest = findClosestSpeaker(normalized);
    // The bound is strict here, while findSpeaker accepts a distance equal to the threshold.
    if (closest.speakerId && closest.distance < limit) {
        updateExistingSpeaker(*closest.speakerId, normalized, speechDuration, closest.distance);
        return getSpeaker(*closest.speakerId);
    }
    // Written as a negated <= so a NaN duration also fails: with a minimum of 1.0, a 0.4 s segment
    // returns none.
    if (!(minSpeechDuration <= speechDuration)) {
        logger_.debug("Audio segment too short (" + shortestFloatText(speechDuration) + "s) to create new speaker");
        return std::nullopt;
    }
    // The counters may lie at or below identifiers still stored (after a bulk initialisation or a reset that
    // kept speakers): skip those, so a new speaker never replaces a stored one.
    std::int64_t number = nextSpeakerId_;
    while (number < maxId && speakerDatabase_.contains(std::to_string(number))) ++number;
    // The scan above skips ids already stored and stops at the maximum, so that value is never
    // issued: with next 3 and "3" and "4" stored, 5 is chosen.
    if (number == maxId) {
        logger_.error("Speaker identifiers exhausted; no new speaker created");
        return std::nullopt;
    }
    const std::string id = std::to_string(number);
    nextSpeakerId_ = number + 1;
    highestSpeakerId_ = std::max(highestSpeakerId_, number);

    const auto created = currentSpeakerDate();
    // A new speaker is not permanent; its creation and update dates are the same.
    Speaker speaker(id, "Speaker " + id, normalized, speechDuration, created, created, false);
    speaker.addRawEmbedding(RawEmbedding(platform::Uuid::random(), normalized, currentSpeakerDate()));
    // The database keeps a copy, and the local speaker is returned.
    speakerDatabase_.store(speaker);
    logger_.info("Created new speaker " + id + " (distance to closest: " + shortestFloatText(closest.distance) + ")");
    return speaker;
}

void SpeakerManager::updateExistingSpeaker(const std::string& speakerId, const std::vector<float>& embedding,
                                           float duration, float distance) {
    Speaker* speaker = speakerDatabase_.find(speakerId);
    if (!speaker) {
        logger_.error("Speaker " + speakerId + " not found in database");
        return;
    }
    // Only a close match retrains the embedding; a match between the two thresholds adds just
    // duration and time. With thresholds 0.65 and 0.45, a distance of 0.5 only adds duration.
    if (distance < embeddingThreshold) {
        // A near-zero or NaN embedding (sum of squares not above 0.01) returns without changing
        // anything, not even the duration.
        if (!(platform::numerics::sumOfSquares(embedding) > 0.01f)) return;
        speaker->updateMainEmbedding(duration, embedding, platform::Uuid::random(), 0.9f);
    } else {
        speaker->duration += duration;
        speaker->updatedAt = currentSpeakerDate();
    }
}

SpeakerManager::Match SpeakerManager::findSpeaker(const std::vector<float>& embedding,
                                                  std::optional<float> threshold) const {
    const float limit = threshold.value_or(speakerThreshold);
    const auto closest = findClosestSpeaker(embedding);
    // Inclusive bound; no match gives no id and infinity.
    if (closest.speakerId && closest.distance <= limit) return {closest.speakerId, closest.distance};
    return {std::nullopt, std::numeric_limits<float>::infinity()};
}

std::vector<SpeakerManager::Match> SpeakerManager::findMatchingSpeakers(const std::vector<float>& embedding,
                                                                        std::optional<float> threshold) const {
    const float limit = threshold.value_or(speakerThreshold);
    std::vector<Match> matches;
    for (const auto& speaker : speakerDatabase_) {
        // The embedding is compared as given, not normalised as in assignSpeaker.
        const float distance = SpeakerUtilities::cosineDistance(embedding, speaker.currentEmbedding);
        if (distance <= limit) matches.push_back({speaker.id, distance});
    }
    // A stable sort keeps storage order among equal distances.
    std::stable_sort(matches.begin(), matches.end(), [](const Match& a, const Match& b) { return a.distance < b.distance; });
    return matches;
}

std::vector<std::string> SpeakerManager::findSpeakers(const std::function<bool(const Speaker&)>& where) const {
    std::vector<std::string> ids;
    for (const auto& speaker : speakerDatabase_) {
        if (where(speaker)) ids.push_back(speaker.id);
    }
    return ids;
}

void SpeakerManager::makeSpeakerPermanent(const std::string& id) {
    Speaker* speaker = speakerDatabase_.find(id);
    if (!speaker) {
        logger_.warning("Failed to mark speaker " + id + " as permanent (speaker not found).");
        return;
    }
    logger_.info("Marking speaker " + id + " as permanent.");
    // Only the flag changes; the counters and the embedding stay as they are.
    speaker->isPermanent = true;
}

void SpeakerManager::revokePermanence(const std::string& from) {
    Speaker* speaker = speakerDatabase_.find(from);
    if (!speaker) {
        logger_.warning("Failed to revoke permanence from speaker " + from + " (speaker not found).");
        return;
    }
    logger_.info("Revoking permanence from speaker " + from + ".");
    speaker->isPermanent = false;
}

void SpeakerManager::resetPermanentFlags() {
    for (auto& speaker : speakerDatabase_) speaker.isPermanent = false;
}

void SpeakerManager::mergeSpeaker(const std::string& sourceId, const std::string& into,
                                  const std::optional<std::string>& mergedName, bool stopIfPermanent) {
    // Merging a speaker into itself is ignored.
    if (sourceId == into) return;
    const Speaker* source = speakerDatabase_.find(sourceId);
    Speaker* destination = speakerDatabase_.find(into);
    // If either id is missing, nothing happens and nothing is logged.
    if (!source || !destination) return;
    // Only the source's permanence is checked; a permanent destination can still absorb others.
    if (stopIfPermanent && source->isPermanent) return;
    destination->mergeWith(*source, mergedName);
    // Erased only after mergeWith, because erasing shifts the vector and would invalidate the
    // source pointer.
    speakerDatabase_.erase(sourceId);
}

std::vector<SpeakerManager::MergeablePair> SpeakerManager::findMergeablePairs(std::optional<float> threshold,
                                                                              bool excludeIfBothPermanent) const {
    const float limit = threshold.value_or(speakerThreshold);
    std::vector<std::string> ids;
    // Ids in storage order, so in each pair a was stored before b.
    for (const auto& speaker : speakerDatabase_) ids.push_back(speaker.id);
    std::vector<MergeablePair> pairs;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const Speaker* a = speakerDatabase_.find(ids[i]);
        if (!a) {
            logger_.error("ID " + ids[i] + " not found in speakerDatabase");
            continue;
        }
        for (std::size_t j = i + 1; j < ids.size(); ++j) {
            const Speaker* b = speakerDatabase_.find(ids[j]);
            if (!b) {
                logger_.error("ID " + ids[j] + " not found in speakerDatabase");
                continue;
            }
            if (excludeIfBothPermanent && a->isPermanent && b->isPermanent) {
                logger_.info("findMergeablePairs: Skipping " + a->id + " and " + b->id + " as both are permanent");
                continue;
            }
            // Strict bound, unlike findMatchingSpeakers.
            if (SpeakerUtilities::cosineDistance(a->currentEmbedding, b->currentEmbedding) < limit) {
                // Within a pair, b goes second when it is permanent, otherwise a goes second.
                if (b->isPermanent) {
                    pairs.push_back({a->id, b->id});
                } else {
                    pairs.push_back({b->id, a->id});
                }
            }
        }
    }
    return pairs;
}

void SpeakerManager::removeSpeaker(const std::string& id, bool keepIfPermanent) {
    const Speaker* speaker = speakerDatabase_.find(id);
    // A missing id falls through to erase, which logs it as not found.
    if (keepIfPermanent && speaker && speaker->isPermanent) {
        logger_.warning("Failed to remove speaker: " + id + " (Speaker is permanent)");
        return;
    }
    if (!speakerDatabase_.erase(id)) {
        logger_.warning("Failed to remove speaker: " + id + " (Speaker not found)");
    } else {
        logger_.info("Removing speaker: " + id);
    }
}

void SpeakerManager::removeSpeakersInactive(SpeakerDate since, bool keepIfPermanent) {
    // Iterating a copy lets entries be erased from the database during the loop.
    const auto snapshot = getSpeakerList();
    for (const auto& speaker : snapshot) {
        // A speaker updated exactly at since is kept.
        if (speaker.updatedAt < since && !(keepIfPermanent && speaker.isPermanent)) {
            speakerDatabase_.erase(speaker.id);
            logger_.info("Removing speaker " + speaker.id + " due to inactivity");
        }
    }
}

void SpeakerManager::removeSpeakersInactiveFor(double seconds, bool keepIfPermanent) {
    // Truncated to the date's tick: 300 seconds removes speakers not updated in the last five
    // minutes.
    const auto since = currentSpeakerDate() -
                       std::chrono::duration_cast<SpeakerDate::duration>(std::chrono::duration<double>(seconds));
    removeSpeakersInactive(since, keepIfPermanent);
}

void SpeakerManager::removeSpeakers(const std::function<bool(const Speaker&)>& where, bool keepIfPermanent) {
    // The predicate sees copies, so changes it makes do not reach the database.
    const auto snapshot = getSpeakerList();
    for (const auto& speaker : snapshot) {
        if (where(speaker) && !(keepIfPermanent && speaker.isPermanent)) {
            speakerDatabase_.erase(speaker.id);
            logger_.info("Removing speaker " + speaker.id + " based on predicate");
        }
    }
}

void SpeakerManager::reset(bool keepIfPermanent) {
    if (!keepIfPermanent) {
        speakerDatabase_.clear();
        // A full reset restarts numbering at 1.
        nextSpeakerId_ = 1;
        highestSpeakerId_ = 0;
    } else {
        SpeakerMap kept;
        std::int64_t highest = 0;
        for (const auto& speaker : speakerDatabase_) {
            if (!speaker.isPermanent) continue;
            // Only ids that numericSpeakerId accepts raise the counter; other kept ids do not.
            if (const auto number = numericSpeakerId(speaker.id)) highest = std::max(highest, *number);
            kept.store(speaker);
        }
        speakerDatabase_ = std::move(kept);
        highestSpeakerId_ = highest;
        // Kept ids "3" and "7" give highest 7 and next 8; with none kept, next is 1.
        nextSpeakerId_ = successor(highest);
    }
    logger_.info("Speaker database reset");
}

std::vector<std::string> SpeakerManager::speakerIds() const {
    std::vector<std::string> ids;
    for (const auto& speaker : speakerDatabase_) ids.push_back(speaker.id);
    // Sorted as text: "10" comes before "2".
    std::sort(ids.begin(), ids.end());
    return ids;
}

std::vector<std::string> SpeakerManager::permanentSpeakerIds() const {
    std::vector<std::string> ids;
    for (const auto& speaker : speakerDatabase_) {
        if (speaker.isPermanent) ids.push_back(speaker.id);
    }
    std::sort(ids.begin(), ids.end());
    return ids;
}

std::vector<Speaker> SpeakerManager::getSpeakerList() const {
    // Returns copies; changing them does not affect the database.
    return std::vector<Speaker>(speakerDatabase_.begin(), speakerDatabase_.end());
}

std::optional<Speaker> SpeakerManager::getSpeaker(const std::string& id) const {
    if (const Speaker* speaker = speakerDatabase_.find(id)) return *speaker;
    return std::nullopt;
}

void SpeakerManager::coverNumericId(std::int64_t value) {
    highestSpeakerId_ = std::max(highestSpeakerId_, value);
    // The counter only moves up: with next 4, value 9 gives 10, while value 2 leaves 4.
    nextSpeakerId_ = std::max(nextSpeakerId_, successor(value));
}

void SpeakerManager::upsertSpeaker(const std::string& id, const std::optional<std::string>& name,
                                   const std::vector<float>& currentEmbedding, float duration,
                                   const std::vector<RawEmbedding>& rawEmbeddings, std::int64_t updateCount,
                                   std::optional<SpeakerDate> createdAt, std::optional<SpeakerDate> updatedAt,
                                   bool isPermanent) {
    const auto stamp = currentSpeakerDate();
    // On an existing record, createdAt is ignored, the name changes only when given, and
    // permanence can be set but never cleared.
    if (Speaker* existing = speakerDatabase_.find(id)) {
        existing->currentEmbedding = currentEmbedding;
        existing->duration = duration;
        existing->rawEmbeddings = rawEmbeddings;
        existing->updateCount = updateCount;
        existing->updatedAt = updatedAt.value_or(stamp);
        if (name) existing->name = *name;
        if (isPermanent) existing->isPermanent = true;
        logger_.info("Updated existing speaker: " + id);
        return;
    }
    // A new record's name defaults to the id itself, not the "Speaker " form used by
    // assignSpeaker.
    Speaker speaker(id, name.value_or(id), currentEmbedding, duration, createdAt.value_or(stamp),
                    updatedAt.value_or(stamp), isPermanent);
    speaker.updateCount = updateCount;
    speaker.rawEmbeddings = rawEmbeddings;
    speakerDatabase_.store(std::move(speaker));
    // Advancing the counters keeps assignSpeaker from reissuing this id.
    if (const auto number = numericSpeakerId(id)) coverNumericId(*number);
    logger_.info("Inserted new speaker: " + id);
}

void SpeakerManager::upsertSpeaker(const Speaker& speaker) {
    upsertSpeaker(speaker.id, speaker.name, speaker.currentEmbedding, speaker.duration, speaker.rawEmbeddings,
                  speaker.updateCount, speaker.createdAt, speaker.updatedAt, speaker.isPermanent);
}

void SpeakerManager::initializeKnownSpeakers(const std::vector<Speaker>& speakers, SpeakerInitializationMode mode,
                                             bool preserveIfPermanent) {
    // In reset mode the database is cleared first, keeping permanent speakers when
    // preserveIfPermanent is set.
    if (mode == SpeakerInitializationMode::reset) reset(preserveIfPermanent);
    std::int64_t maxSeen = 0;
    for (const auto& speaker : speakers) {
        // Wrong-sized records are skipped and do not affect the counters.
        if (speaker.currentEmbedding.size() != embeddingSize) {
            logger_.warning("Skipping speaker " + speaker.id +
                            " - invalid embedding size: " + std::to_string(speaker.currentEmbedding.size()));
            continue;
        }
        if (Speaker* existing = speakerDatabase_.find(speaker.id)) {
            switch (mode) {
            case SpeakerInitializationMode::skip:
                logger_.warning("Speaker " + speaker.id + " is already initialized. Skipping new speaker.");
                continue;
            case SpeakerInitializationMode::reset:
            case SpeakerInitializationMode::overwrite:
                if (existing->isPermanent && preserveIfPermanent) {
                    logger_.warning("Failed to overwrite Speaker " + speaker.id + " because it is permanent. Skipping");
                    continue;
                }
                logger_.warning("Speaker " + speaker.id + " is already initialized. Overwriting old speaker.");
                *existing = speaker;
                break;
            case SpeakerInitializationMode::merge:
                if (existing->isPermanent && preserveIfPermanent) {
                    logger_.warning("Failed to merge Speaker " + speaker.id + " into Speaker " + existing->id +
                                    " because the existing speaker is permanent. Skipping");
                    continue;
                }
                logger_.warning("Speaker " + speaker.id + " is already initialized. Merging with old speaker.");
                existing->mergeWith(speaker, speaker.name);
                break;
            }
        } else {
            speakerDatabase_.store(speaker);
        }
        // Speakers skipped above never reach this line, so they do not count toward maxSeen.
        if (const auto number = numericSpeakerId(speaker.id)) maxSeen = std::max(maxSeen, *number);
        logger_.info("Initialized known speaker: " + speaker.id + " with " +
                     std::to_string(speaker.rawEmbeddings.size()) + " raw embeddings");
    }
    // Set from this list alone, not from stored speakers or earlier counters: a list holding only
    // "2" gives next 3 even with "9" stored, and assignSpeaker's scan then steps over taken ids.
    highestSpeakerId_ = maxSeen;
    nextSpeakerId_ = successor(maxSeen);
    logger_.info("Initialized with " + std::to_string(speakerDatabase_.size()) +
                 " known speakers, next ID will be: " + std::to_string(nextSpeakerId_));
}

}  // namespace dorive
