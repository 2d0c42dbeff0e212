/*
 * Implements speaker records and their document form. Constructors bring embeddings to unit
 * length, while decoding fills every field exactly as stored. A Speaker keeps a bounded history of
 * raw embeddings; adding, removing or merging changes that history, and recalculateMainEmbedding
 * then rebuilds the main embedding from it and stamps updatedAt. SendableSpeaker turns the text
 * identifier into a 64-bit number by parsing it or hashing it. Dates cross the document boundary
 * as seconds since 2001, and decoding throws nlohmann errors for missing keys, wrong kinds and
 * dates outside the years 0000 to 9999.
 */
#include "Dorive/Diarizer/Clustering/SpeakerTypes.hpp"

#include "Dorive/Diarizer/Clustering/CurrentSpeakerDate.hpp"
#include "Dorive/Diarizer/Clustering/VDSPOperations.hpp"
#include "Platform/Numerics/VectorStatistics.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace dorive {

namespace {

// A sum of squares above 0.01 means a Euclidean norm above 0.1: an all-zero vector fails, while a
// unit-length raw embedding, whose sum is about 1, passes.
bool usable(const std::vector<float>& embedding) { return platform::numerics::sumOfSquares(embedding) > 0.01f; }

// 2001-01-01 00:00:00 UTC as seconds since 1970.
constexpr double referenceDateOffset = 978307200.0;

// The seconds since 2001 of 0000-01-01T00:00:00Z and of the end of the year 9999.
constexpr double earliestReferenceSeconds = -62167219200.0 - referenceDateOffset;
// readDate accepts seconds from earliestReferenceSeconds up to, but not including,
// endReferenceSeconds.
constexpr double endReferenceSeconds = 253402300800.0 - referenceDateOffset;

}  // namespace

// Examples: "42" and "+42" give 42 and "-7" gives -7, while "", "-", " 42", "4.2" and "--1" give
// nothing, because after one optional sign only ASCII digits may remain.
std::optional<std::int64_t> numericSpeakerId(const std::string& id) {
    std::string_view text(id);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    // Read as an unsigned magnitude so that the most negative value parses too.
    std::uint64_t magnitude = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
    // from_chars fails with result_out_of_range once the digits exceed the unsigned 64-bit range,
    // for example any 21-digit number.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    constexpr auto maxPositive = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (!negative) {
        if (magnitude > maxPositive) return std::nullopt;
        return static_cast<std::int64_t>(magnitude);
    }
    // A negative magnitude may be one larger than the positive maximum. That value,
    // 9223372036854775808, is returned as the minimum directly, because converting it to int64_t
    // before negating would not fit.
    if (magnitude > maxPositive + 1) return std::nullopt;
    if (magnitude == maxPositive + 1) return std::numeric_limits<std::int64_t>::min();
    return -static_cast<std::int64_t>(magnitude);
}

// Example: the reference instant itself gives 0, and the Unix epoch gives -978307200.
double secondsSinceReferenceDate(SpeakerDate date) {
    return std::chrono::duration<double>(date.time_since_epoch()).count() - referenceDateOffset;
}

SpeakerDate dateFromReferenceSeconds(double seconds) {
    const auto sinceEpoch = std::chrono::duration<double>(seconds + referenceDateOffset);
    // Rounding to the nearest tick, rather than truncating, keeps a small floating error in the
    // seconds from moving a date one tick early.
    return SpeakerDate(std::chrono::round<SpeakerDate::duration>(sinceEpoch));
}

// The default constructor used by decoding skips this rescaling.
RawEmbedding::RawEmbedding(platform::Uuid segmentId, const std::vector<float>& embedding, SpeakerDate timestamp)
    : segmentId(segmentId), embedding(VDSPOperations::l2Normalize(embedding)), timestamp(timestamp) {}

Speaker::Speaker(std::optional<std::string> id, std::optional<std::string> name,
                 const std::vector<float>& currentEmbedding, float duration, std::optional<SpeakerDate> createdAt,
                 std::optional<SpeakerDate> updatedAt, bool isPermanent)
    : currentEmbedding(VDSPOperations::l2Normalize(currentEmbedding)), duration(duration), isPermanent(isPermanent) {
    // One clock reading serves both dates, so a speaker created without dates has createdAt equal
    // to updatedAt.
    const auto start = currentSpeakerDate();
    // An absent id becomes a random UUID string, and an absent name becomes that id.
    this->id = id ? *id : platform::Uuid::random().uuidString();
    this->name = name ? *name : this->id;
    this->createdAt = createdAt.value_or(start);
    this->updatedAt = updatedAt.value_or(start);
}

void Speaker::addRawEmbedding(const RawEmbedding& rawEmbedding) {
    if (!usable(rawEmbedding.embedding)) return;
    if (rawEmbeddings.size() >= speakerRawEmbeddingCapacity) rawEmbeddings.erase(rawEmbeddings.begin());
    rawEmbeddings.push_back(rawEmbedding);
    // The recalculation also stamps updatedAt.
    recalculateMainEmbedding();
}

std::optional<RawEmbedding> Speaker::removeRawEmbedding(const platform::Uuid& segmentId) {
    // Later entries of the same segment stay. Removing the only entry leaves the main embedding as
    // it was, since recalculation returns on an empty history.
    const auto found = std::find_if(rawEmbeddings.begin(), rawEmbeddings.end(),
                                    [&](const RawEmbedding& entry) { return entry.segmentId == segmentId; });
    if (found == rawEmbeddings.end()) return std::nullopt;
    RawEmbedding removed = *found;
    rawEmbeddings.erase(found);
    recalculateMainEmbedding();
    return removed;
}

void Speaker::recalculateMainEmbedding() {
    // An empty history or a zero-length first entry leaves both currentEmbedding and updatedAt
    // untouched.
    if (rawEmbeddings.empty()) return;
    const std::size_t dimension = rawEmbeddings.front().embedding.size();
    if (dimension == 0) return;
    std::vector<float> sum(dimension, 0.0f);
    std::size_t counted = 0;
    for (const auto& entry : rawEmbeddings) {
        // Example: [1,0] and [0,1] sum to [1,1], average to [0.5,0.5], and normalize to about
        // [0.707,0.707].
        if (entry.embedding.size() != dimension) continue;
        for (std::size_t i = 0; i < dimension; ++i) sum[i] += entry.embedding[i];
        ++counted;
    }
    if (counted == 0) return;
    for (float& value : sum) value /= static_cast<float>(counted);
    currentEmbedding = VDSPOperations::l2Normalize(sum);
    updatedAt = currentSpeakerDate();
}

void Speaker::updateMainEmbedding(float duration, const std::vector<float>& embedding, const platform::Uuid& segmentId,
                                  float alpha) {
    // An unusable embedding changes nothing at all: no history entry, duration, date or count.
    if (!usable(embedding)) return;
    const auto unit = VDSPOperations::l2Normalize(embedding);
    addRawEmbedding(RawEmbedding(segmentId, unit, currentSpeakerDate()));
    // Example with alpha 0.8: each value is 0.8 of the freshly recomputed mean plus 0.2 of the new
    // unit vector, then rescaled. A length mismatch skips the blend, but the duration, date and
    // count still change.
    if (currentEmbedding.size() == unit.size()) {
        std::vector<float> blended(unit.size());
        for (std::size_t i = 0; i < unit.size(); ++i) blended[i] = alpha * currentEmbedding[i] + (1 - alpha) * unit[i];
        currentEmbedding = VDSPOperations::l2Normalize(blended);
    }
    this->duration += duration;
    updatedAt = currentSpeakerDate();
    updateCount += 1;
}

void Speaker::mergeWith(const Speaker& other, const std::optional<std::string>& keepName) {
    std::vector<RawEmbedding> merged = rawEmbeddings;
    merged.insert(merged.end(), other.rawEmbeddings.begin(), other.rawEmbeddings.end());
    // Within capacity, the merged history is this speaker's entries followed by the other's. Above
    // it, a stable sort puts the newest first and the rest are cut, so equal timestamps keep that
    // order.
    if (merged.size() > speakerRawEmbeddingCapacity) {
        std::stable_sort(merged.begin(), merged.end(),
                         [](const RawEmbedding& a, const RawEmbedding& b) { return a.timestamp > b.timestamp; });
        merged.resize(speakerRawEmbeddingCapacity);
    }
    rawEmbeddings = std::move(merged);
    duration += other.duration;
    // Without keepName this speaker keeps its own name; the other speaker's id and createdAt are
    // never taken.
    if (keepName) name = *keepName;
    // If both histories are empty, the main embedding stays as it was.
    recalculateMainEmbedding();
    updatedAt = currentSpeakerDate();
    updateCount += other.updateCount;
}

SendableSpeaker Speaker::toSendable() const { return SendableSpeaker(*this); }

SendableSpeaker::SendableSpeaker(std::int64_t id, std::string name, float duration, std::vector<float> mainEmbedding,
                                 SpeakerDate createdAt, SpeakerDate updatedAt)
    : id(id),
      name(std::move(name)),
      duration(duration),
      mainEmbedding(std::move(mainEmbedding)),
      createdAt(createdAt),
      updatedAt(updatedAt) {}

SendableSpeaker::SendableSpeaker(const Speaker& speaker)
    : id(0),
      name(speaker.name),
      duration(speaker.duration),
      mainEmbedding(speaker.currentEmbedding),
      createdAt(speaker.createdAt),
      updatedAt(speaker.updatedAt) {
    // Example: the id "42" gives 42, while a UUID string falls through to its hash.
    if (const auto numeric = numericSpeakerId(speaker.id)) {
        id = *numeric;
    } else {
        // The hash read as a signed value and made non-negative without negating the most negative value.
        const auto hash = static_cast<std::int64_t>(std::hash<std::string>{}(speaker.id));
        id = hash == std::numeric_limits<std::int64_t>::min() ? std::numeric_limits<std::int64_t>::max()
                                                               : (hash < 0 ? -hash : hash);
    }
}

// Example: an empty name with id 42 gives "Speaker #42".
std::string SendableSpeaker::label() const { return name.empty() ? "Speaker #" + std::to_string(id) : name; }

namespace {

// A date value of a document; one that no clock can hold is refused like a value of the wrong kind.
template <class Json>
SpeakerDate readDate(const Json& json, const char* key) {
    // at throws when the key is missing, and get<double> throws when the value is not a number.
    const double seconds = json.at(key).template get<double>();
    // The range test is negated so that NaN, which fails every comparison, is refused too.
    if (!(seconds >= earliestReferenceSeconds && seconds < endReferenceSeconds)) {
        throw nlohmann::json::out_of_range::create(406, std::string(key) + " is out of range", &json);
    }
    return dateFromReferenceSeconds(seconds);
}

template <class Json>
void decodeRaw(const Json& json, RawEmbedding& value) {
    // segmentId must be text that parses as a UUID; anything else is reported as a type error.
    const auto text = json.at("segmentId").template get<std::string>();
    const auto uuid = platform::Uuid::fromString(text);
    if (!uuid) {
        throw nlohmann::json::type_error::create(302, "segmentId is not a UUID: " + text, &json);
    }
    value.segmentId = *uuid;
    // The embedding is taken as stored, without rescaling to unit length.
    json.at("embedding").get_to(value.embedding);
    value.timestamp = readDate(json, "timestamp");
}

template <class Json>
void decodeSpeaker(const Json& json, Speaker& value) {
    // Fields are assigned as they are read, so a throw partway through leaves the earlier fields
    // of value already overwritten.
    json.at("id").get_to(value.id);
    json.at("name").get_to(value.name);
    json.at("currentEmbedding").get_to(value.currentEmbedding);
    json.at("duration").get_to(value.duration);
    value.createdAt = readDate(json, "createdAt");
    value.updatedAt = readDate(json, "updatedAt");
    json.at("updateCount").get_to(value.updateCount);
    // Clearing first keeps decoding into a reused speaker from appending to its old history.
    value.rawEmbeddings.clear();
    const auto& raws = json.at("rawEmbeddings");
    // This check is needed because iterating a non-array nlohmann value does not fail: an object
    // would yield its values, and a scalar would yield itself.
    if (!raws.is_array()) throw nlohmann::json::type_error::create(302, "rawEmbeddings is not an array", &json);
    for (const auto& raw : raws) {
        RawEmbedding entry;
        decodeRaw(raw, entry);
        value.rawEmbeddings.push_back(std::move(entry));
    }
    // get<bool> accepts only a boolean value.
    value.isPermanent = json.at("isPermanent").template get<bool>();
}

}  // namespace

// Dates are written as seconds since 2001, the form that readDate reads back.
void to_json(nlohmann::ordered_json& json, const RawEmbedding& value) {
    json = nlohmann::ordered_json{{"segmentId", value.segmentId.uuidString()},
                                  {"embedding", value.embedding},
                                  {"timestamp", secondsSinceReferenceDate(value.timestamp)}};
}

void from_json(const nlohmann::ordered_json& json, RawEmbedding& value) { decodeRaw(json, value); }
void from_json(const nlohmann::json& json, RawEmbedding& value) { decodeRaw(json, value); }

void to_json(nlohmann::ordered_json& json, const Speaker& value) {
    nlohmann::ordered_json raws = nlohmann::ordered_json::array();
    for (const auto& raw : value.rawEmbeddings) raws.push_back(raw);
    json = nlohmann::ordered_json{{"id", value.id},
                                  {"name", value.name},
                                  {"currentEmbedding", value.currentEmbedding},
                                  {"duration", value.duration},
                                  {"createdAt", secondsSinceReferenceDate(value.createdAt)},
                                  {"updatedAt", secondsSinceReferenceDate(value.updatedAt)},
                                  {"updateCount", value.updateCount},
                                  {"rawEmbeddings", raws},
                                  {"isPermanent", value.isPermanent}};
}

void from_json(const nlohmann::ordered_json& json, Speaker& value) { decodeSpeaker(json, value); }
void from_json(const nlohmann::json& json, Speaker& value) { decodeSpeaker(json, value); }

}  // namespace dorive
