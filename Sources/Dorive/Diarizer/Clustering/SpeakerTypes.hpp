#pragma once

#include "Platform/System/Calendar.hpp"
#include "Platform/System/Uuid.hpp"

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace dorive {

// Every date of the years 0000 to 9999 that a speaker database can hold, with its fraction of a second.
using SpeakerDate = platform::calendar::Date;

// The number of raw embeddings a speaker keeps.
inline constexpr std::size_t speakerRawEmbeddingCapacity = 50;

// One speaker embedding taken from one speech segment.
struct RawEmbedding {
    // Stores the embedding at unit length.
    RawEmbedding(platform::Uuid segmentId, const std::vector<float>& embedding, SpeakerDate timestamp);
    RawEmbedding() = default;  // for decoding

    platform::Uuid segmentId;
    std::vector<float> embedding;
    SpeakerDate timestamp;
};

struct SendableSpeaker;

// One known voice: identifier, name, main embedding (unit length), speech time, and a bounded history of
// raw embeddings from which the main embedding is recomputed. Equal when the identifiers are equal.
struct Speaker {
    Speaker(std::optional<std::string> id, std::optional<std::string> name, const std::vector<float>& currentEmbedding,
            float duration = 0, std::optional<SpeakerDate> createdAt = std::nullopt,
            std::optional<SpeakerDate> updatedAt = std::nullopt, bool isPermanent = false);
    Speaker() = default;  // for decoding

    std::string id;
    std::string name;
    std::vector<float> currentEmbedding;
    float duration = 0;
    SpeakerDate createdAt;
    SpeakerDate updatedAt;
    std::int64_t updateCount = 1;
    std::vector<RawEmbedding> rawEmbeddings;
    bool isPermanent = false;

    // Appends a usable embedding (sum of squares above 0.01), dropping the front entry at capacity, and
    // recomputes the main embedding. Unusable embeddings change nothing.
    void addRawEmbedding(const RawEmbedding& rawEmbedding);
    // Removes the first entry of that segment and recomputes; nothing when the segment is not held.
    std::optional<RawEmbedding> removeRawEmbedding(const platform::Uuid& segmentId);
    // The main embedding becomes the unit-length mean of the history entries as long as the first one.
    void recalculateMainEmbedding();
    // Folds one segment in: history entry, mean, then alpha x mean + (1 - alpha) x new, at unit length.
    void updateMainEmbedding(float duration, const std::vector<float>& embedding, const platform::Uuid& segmentId,
                             float alpha);
    // Absorbs another speaker's history, duration and update count (the 50 newest entries when over capacity).
    void mergeWith(const Speaker& other, const std::optional<std::string>& keepName = std::nullopt);

    SendableSpeaker toSendable() const;

    friend bool operator==(const Speaker& a, const Speaker& b) { return a.id == b.id; }
};

// An immutable summary of a speaker to hand to other threads.
struct SendableSpeaker {
    SendableSpeaker(std::int64_t id, std::string name, float duration, std::vector<float> mainEmbedding,
                    SpeakerDate createdAt, SpeakerDate updatedAt);
    // The identifier read as a decimal number; a text that is none becomes the absolute value of its hash.
    explicit SendableSpeaker(const Speaker& speaker);

    std::int64_t id;
    std::string name;
    float duration;
    std::vector<float> mainEmbedding;
    SpeakerDate createdAt;
    SpeakerDate updatedAt;

    // The name, or "Speaker #" and the id when the name is empty.
    std::string label() const;

    friend bool operator==(const SendableSpeaker& a, const SendableSpeaker& b) { return a.id == b.id && a.name == b.name; }
};

// How known speakers are put into a speaker database.
enum class SpeakerInitializationMode { reset, merge, overwrite, skip };

// The decimal value of an identifier that is an optional sign and digits within the 64-bit range; nothing otherwise.
std::optional<std::int64_t> numericSpeakerId(const std::string& id);

// Dates in documents: seconds since 2001-01-01 00:00:00 UTC.
double secondsSinceReferenceDate(SpeakerDate date);
SpeakerDate dateFromReferenceSeconds(double seconds);

// Document form; every key is required (nlohmann's error otherwise), extra keys are ignored.
void to_json(nlohmann::ordered_json& json, const RawEmbedding& value);
void from_json(const nlohmann::ordered_json& json, RawEmbedding& value);
void from_json(const nlohmann::json& json, RawEmbedding& value);
void to_json(nlohmann::ordered_json& json, const Speaker& value);
void from_json(const nlohmann::ordered_json& json, Speaker& value);
void from_json(const nlohmann::json& json, Speaker& value);

}  // namespace dorive

template <>
struct std::hash<dorive::Speaker> {
    std::size_t operator()(const dorive::Speaker& speaker) const noexcept { return std::hash<std::string>{}(speaker.id); }
};
template <>
struct std::hash<dorive::SendableSpeaker> {
    std::size_t operator()(const dorive::SendableSpeaker& speaker) const noexcept {
        return std::hash<std::int64_t>{}(speaker.id);
    }
};
