/*
 * Tests the Speaker and RawEmbedding records, SendableSpeaker and the SpeakerUtilities functions
 * directly, with no manager involved. raw() builds history entries with a random segment id, a
 * scaled axis vector and a date given in seconds. That lets order and eviction be checked through
 * timestamps. The record tests cover construction defaults, the capped history, weighted updates,
 * merging, integer ids, and JSON encoding, including the date range and damaged input. The utility
 * tests cover distance, validation, the assignment decision table and the history helpers.
 */
#include "DiarizerTestSupport.hpp"
#include "Dorive/Diarizer/Clustering/SpeakerOperations.hpp"
#include "Dorive/Diarizer/Clustering/SpeakerTypes.hpp"
#include "support/Mutations.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <limits>

using namespace dorive;
using diarizationtest::axis;
using diarizationtest::LogLines;
using diarizationtest::norm;

namespace {

// Turns seconds relative to the reference date into a SpeakerDate; JSON encoding writes createdAt
// back as the same number.
SpeakerDate dateAt(double seconds) { return dateFromReferenceSeconds(seconds); }

// index % size keeps the axis in range for short vectors. Scale 2 gives a non-unit vector, so any
// unit result in the tests comes from the code under test.
RawEmbedding raw(std::size_t index, double time, std::size_t size = 256) {
    return RawEmbedding(platform::Uuid::random(), axis(index % size, size, 2.0f), dateAt(time));
}

}  // namespace

// Without an id, the constructor generates a 36-character upper-case UUID string and uses it as
// the name too. It sets createdAt equal to updatedAt, normalises the embedding and starts
// updateCount at 1.
TEST(SpeakerRecord, ConstructionDefaultsAndIdentity) {
    const Speaker anonymous(std::nullopt, std::nullopt, axis(0, 4, 3.0f));
    EXPECT_EQ(anonymous.id.size(), 36u);
    EXPECT_TRUE(platform::Uuid::fromString(anonymous.id));
    EXPECT_EQ(anonymous.id, platform::Uuid::fromString(anonymous.id)->uuidString());  // upper-case form
    EXPECT_EQ(anonymous.name, anonymous.id);
    EXPECT_EQ(anonymous.createdAt, anonymous.updatedAt);
    EXPECT_EQ(anonymous.currentEmbedding, axis(0, 4));
    EXPECT_EQ(anonymous.updateCount, 1);
    EXPECT_TRUE(anonymous.rawEmbeddings.empty());
    // Speakers compare equal by id alone (names and embeddings differ here). SendableSpeakers with
    // the same id but different names are unequal.
    EXPECT_EQ(Speaker("7", "x", axis(0)), Speaker("7", "y", axis(1)));
    EXPECT_NE(SendableSpeaker(7, "a", 0, {}, {}, {}), SendableSpeaker(7, "b", 0, {}, {}, {}));
}

TEST(SpeakerRecord, HistoryCapacityUsabilityAndRemoval) {
    Speaker speaker("1", "one", axis(0));
    const auto before = speaker.updatedAt;
    speaker.addRawEmbedding(RawEmbedding(platform::Uuid::random(), std::vector<float>(256, 0.0f), dateAt(0)));
    RawEmbedding faint;  // decoded as stored, not normalised: a sum of squares just below 0.01
    faint.embedding = axis(1, 256, 0.0999f);
    speaker.addRawEmbedding(faint);
    // Both invalid entries were dropped: the history is empty and updatedAt is unchanged.
    EXPECT_TRUE(speaker.rawEmbeddings.empty());
    EXPECT_EQ(speaker.updatedAt, before);

    std::vector<RawEmbedding> added;
    for (std::size_t i = 0; i < 51; ++i) {
        // Entry i lies on axis i, so all 51 differ, and entry 0 is the one evicted when the 51st
        // arrives.
        added.push_back(raw(i, double(i)));
        speaker.addRawEmbedding(added.back());
    }
    ASSERT_EQ(speaker.rawEmbeddings.size(), 50u);
    EXPECT_EQ(speaker.rawEmbeddings.front().segmentId, added[1].segmentId);  // the first one was evicted
    // The mean of 50 different axes is rescaled back to length 1.
    EXPECT_NEAR(norm(speaker.currentEmbedding), 1.0f, 1e-5f);

    Speaker twice("2", "two", axis(0));
    const auto shared = raw(3, 0);
    twice.addRawEmbedding(shared);
    twice.addRawEmbedding(raw(4, 1));
    // The same segment added twice is kept twice; insertion does not merge duplicates.
    twice.addRawEmbedding(shared);
    ASSERT_TRUE(twice.removeRawEmbedding(shared.segmentId));
    ASSERT_EQ(twice.rawEmbeddings.size(), 2u);
    EXPECT_EQ(twice.rawEmbeddings.back().segmentId, shared.segmentId);  // only the first occurrence went
    // An unknown segment id returns false.
    EXPECT_FALSE(twice.removeRawEmbedding(platform::Uuid::random()));

    Speaker only("3", "three", axis(0));
    only.addRawEmbedding(raw(9, 0));
    const auto embedding = only.currentEmbedding;
    const auto stamp = only.updatedAt;
    // Removing the last entry leaves currentEmbedding and updatedAt unchanged, since there is
    // nothing left to average.
    only.removeRawEmbedding(only.rawEmbeddings.front().segmentId);
    EXPECT_TRUE(only.rawEmbeddings.empty());
    EXPECT_EQ(only.currentEmbedding, embedding);
    EXPECT_EQ(only.updatedAt, stamp);
}

TEST(SpeakerRecord, MovingAverageUpdate) {
    Speaker fresh("1", "one", axis(0));
    // With an empty history the new, normalised vector is the only entry, so it becomes
    // currentEmbedding whatever the weight. Duration becomes 1.5 and updateCount becomes 2.
    fresh.updateMainEmbedding(1.5f, axis(1, 256, 5.0f), platform::Uuid::random(), 0.9f);
    EXPECT_EQ(fresh.currentEmbedding, axis(1));  // the constructor's embedding takes part in no mean
    EXPECT_FLOAT_EQ(fresh.duration, 1.5f);
    EXPECT_EQ(fresh.updateCount, 2);

    Speaker blended("2", "two", axis(0));
    blended.addRawEmbedding(RawEmbedding(platform::Uuid::random(), axis(0), dateAt(0)));
    auto alphaOne = blended, alphaZero = blended;
    // The history now holds axis 0 and the new axis 1. Weight 1 gives their mean (0.5, 0.5),
    // normalised to about 0.7071 each.
    alphaOne.updateMainEmbedding(1, axis(1), platform::Uuid::random(), 1.0f);
    const float half = std::sqrt(0.5f);
    EXPECT_NEAR(alphaOne.currentEmbedding[0], half, 1e-6f);
    EXPECT_NEAR(alphaOne.currentEmbedding[1], half, 1e-6f);
    // Weight 0 gives the new vector alone.
    alphaZero.updateMainEmbedding(1, axis(1), platform::Uuid::random(), 0.0f);
    EXPECT_EQ(alphaZero.currentEmbedding, axis(1));

    auto unusable = blended;
    // An all-zero vector is refused outright: duration, count and history stay as before.
    unusable.updateMainEmbedding(3, std::vector<float>(256, 0.0f), platform::Uuid::random(), 0.5f);
    EXPECT_EQ(unusable.duration, blended.duration);
    EXPECT_EQ(unusable.updateCount, blended.updateCount);
    EXPECT_EQ(unusable.rawEmbeddings.size(), blended.rawEmbeddings.size());

    auto mismatch = blended;
    // A length-8 vector is still appended and counted (duration 2, updateCount 2).
    mismatch.updateMainEmbedding(2, axis(1, 8), platform::Uuid::random(), 0.5f);
    EXPECT_EQ(mismatch.rawEmbeddings.size(), 2u);
    EXPECT_EQ(mismatch.currentEmbedding, axis(0));  // the mean over entries as long as the first one
    EXPECT_EQ(mismatch.updateCount, 2);
    EXPECT_FLOAT_EQ(mismatch.duration, 2);
}

// mergeWith pools both histories and keeps the 50 newest, newest first. It adds durations and
// update counts, keeps the receiver's id and takes an optional new name.
TEST(SpeakerRecord, MergeKeepsNewestFiftyNewestFirst) {
    Speaker a("a", "A", axis(0)), b("b", "B", axis(1));
    for (int i = 0; i < 30; ++i) {
        // a holds even times 0 to 58 and b odd times 1 to 59, 60 entries in all; keeping the
        // newest 50 leaves times 59 down to 10.
        a.rawEmbeddings.push_back(raw(0, 2.0 * i));       // even times
        b.rawEmbeddings.push_back(raw(1, 2.0 * i + 1));   // odd times
    }
    a.updateCount = 3;
    b.updateCount = 4;
    a.duration = 1;
    b.duration = 2;
    auto merged = a;
    merged.mergeWith(b, std::string("Merged"));
    ASSERT_EQ(merged.rawEmbeddings.size(), 50u);
    EXPECT_EQ(merged.rawEmbeddings.front().timestamp, dateAt(59));
    EXPECT_EQ(merged.rawEmbeddings.back().timestamp, dateAt(10));
    EXPECT_EQ(merged.name, "Merged");
    EXPECT_EQ(merged.id, "a");
    // 3 + 4 = 7 updates and 1 + 2 = 3 seconds.
    EXPECT_EQ(merged.updateCount, 7);
    EXPECT_FLOAT_EQ(merged.duration, 3);
    // Eviction takes position 0, which now holds the newest merged entry.
    merged.addRawEmbedding(raw(2, 100));
    EXPECT_EQ(merged.rawEmbeddings.front().timestamp, dateAt(58));

    // Trimmed to 25 each, so together they fit the 50 exactly.
    a.rawEmbeddings.resize(25);
    b.rawEmbeddings.resize(25);
    auto small = a;
    small.mergeWith(b);
    ASSERT_EQ(small.rawEmbeddings.size(), 50u);
    // When nothing has to be dropped, the order is a's entries then b's, without sorting. With no
    // name given, the receiver keeps "A".
    EXPECT_EQ(small.rawEmbeddings.front().segmentId, a.rawEmbeddings.front().segmentId);
    EXPECT_EQ(small.rawEmbeddings[25].segmentId, b.rawEmbeddings.front().segmentId);
    EXPECT_EQ(small.name, "A");
}

// SendableSpeaker reads the string id as a signed 64-bit integer with an optional sign. Ids that
// are out of range, non-numeric or empty get some non-negative number instead.
TEST(SpeakerRecord, SendableIdentifiersAndLabel) {
    const struct {
        const char* id;
        std::optional<std::int64_t> expected;
    } rows[] = {{"12", 12}, {"+12", 12}, {"-3", -3}, {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
                {"9223372036854775808", std::nullopt}, {"1a", std::nullopt}, {"", std::nullopt}, {"+", std::nullopt}};
    for (const auto& row : rows) {
        const SendableSpeaker sendable(Speaker(row.id, "n", axis(0)));
        if (row.expected) {
            EXPECT_EQ(sendable.id, *row.expected) << row.id;
        } else {
            EXPECT_GE(sendable.id, 0) << row.id;
        }
    }
    // label() falls back to "Speaker #" plus the id when the name is empty.
    EXPECT_EQ(SendableSpeaker(12, "", 0, {}, {}, {}).label(), "Speaker #12");
    EXPECT_EQ(SendableSpeaker(12, "Ann", 0, {}, {}, {}).label(), "Ann");
}

// Encodes a Speaker as ordered JSON with nine keys in a fixed order, dates as seconds and segment
// ids as 36-character strings. It then decodes the result and requires every key to be present.
TEST(SpeakerRecord, DocumentRoundTripAndRequiredKeys) {
    Speaker speaker("5", "Five", axis(2), 3.5f, dateAt(1000.25), dateAt(2000.5), true);
    speaker.updateCount = 4;
    speaker.rawEmbeddings.push_back(RawEmbedding(platform::Uuid::random(), axis(3, 256, 3.0f), dateAt(1500.75)));
    const nlohmann::ordered_json json = speaker;
    std::vector<std::string> keys;
    for (auto it = json.begin(); it != json.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "currentEmbedding", "duration", "createdAt", "updatedAt",
                                              "updateCount", "rawEmbeddings", "isPermanent"}));
    EXPECT_DOUBLE_EQ(json["createdAt"].get<double>(), 1000.25);  // seconds since 2001
    EXPECT_EQ(json["rawEmbeddings"][0]["segmentId"].get<std::string>().size(), 36u);

    // The dumped text is parsed, so the round trip passes through text rather than the JSON
    // object.
    auto decoded = nlohmann::ordered_json::parse(json.dump()).get<Speaker>();
    EXPECT_EQ(decoded.name, "Five");
    EXPECT_EQ(decoded.currentEmbedding, speaker.currentEmbedding);
    EXPECT_EQ(decoded.createdAt, speaker.createdAt);
    EXPECT_EQ(decoded.updateCount, 4);
    EXPECT_TRUE(decoded.isPermanent);
    ASSERT_EQ(decoded.rawEmbeddings.size(), 1u);
    EXPECT_EQ(decoded.rawEmbeddings[0].segmentId, speaker.rawEmbeddings[0].segmentId);
    EXPECT_EQ(decoded.rawEmbeddings[0].timestamp, dateAt(1500.75));

    auto extra = json;
    extra["note"] = "ignored";
    // Unknown keys are ignored on decoding.
    EXPECT_NO_THROW(extra.get<Speaker>());
    for (const auto& key : keys) {
        auto missing = json;
        missing.erase(key);
        // Removing any one of the nine keys makes decoding throw a json exception.
        EXPECT_THROW(missing.get<Speaker>(), nlohmann::json::exception) << key;
    }
    auto wrongKind = json;
    // A number where a boolean is expected throws rather than being converted.
    wrongKind["isPermanent"] = 1;
    EXPECT_THROW(wrongKind.get<Speaker>(), nlohmann::json::exception);
}

TEST(SpeakerRecord, DatesOfEveryYearTheDatabaseCanHoldReadAndWriteBackUnchanged) {
    // Seconds since 2001 of 0001-01-01, of 1600, of 2300 and of the last second of 9999: beyond the years 1677 to
    // 2262 a count of nanoseconds no longer fits 64 bits.
    for (double seconds : {-63113904000.0, -12649262400.25, 9435484800.5, 252423993599.0}) {
        // Each date survives encoding as the same double, fractional part included, and decodes to
        // an equal SpeakerDate.
        Speaker speaker("1", "One", axis(2), 1.0f, dateAt(seconds), dateAt(seconds));
        auto json = nlohmann::ordered_json::parse(nlohmann::ordered_json(speaker).dump());
        EXPECT_DOUBLE_EQ(json["createdAt"].get<double>(), seconds);
        EXPECT_EQ(json.get<Speaker>().createdAt, speaker.createdAt) << seconds;
    }
    // Seconds outside the accepted range, such as one past the last second of 9999 or 1e300, make
    // decoding throw instead of yielding a date.
    for (double outside : {-63145526401.0, 252423993600.0, 1e300}) {
        auto json = nlohmann::ordered_json(Speaker("1", "One", axis(2)));
        json["updatedAt"] = outside;
        EXPECT_THROW(json.get<Speaker>(), nlohmann::json::exception) << outside;
    }
}

// Feeds mutated copies of a valid encoded speaker to the decoder. Each copy must either decode or
// throw a json exception, and must finish within five seconds.
TEST(SpeakerRecord, DamagedDocumentsFailCleanly) {
    Speaker speaker("5", "Five", axis(2), 3.5f);
    speaker.rawEmbeddings.push_back(RawEmbedding(platform::Uuid::random(), axis(3), dateAt(1)));
    const std::string document = nlohmann::ordered_json(speaker).dump();
    for (const auto& damaged : testsupport::mutationsOf(document, 32, 300)) {
        ASSERT_TRUE(testsupport::finishesWithin(std::chrono::seconds(5), [&] {
            try {
                (void)nlohmann::json::parse(damaged).get<Speaker>();
            } catch (const nlohmann::json::exception&) {
            }
        }));
    }
}

// ---- speaker utilities ----

TEST(SpeakerUtilities, CosineDistanceAndValidation) {
    // cosineDistance is 1 minus the cosine, ignoring length: 0 for the same direction, 1 for
    // orthogonal vectors and 2 for opposite ones. Mismatched or empty lengths and zero vectors
    // return infinity with a log line.
    LogLines log;
    EXPECT_FLOAT_EQ(SpeakerUtilities::cosineDistance(axis(0), axis(0)), 0);
    EXPECT_FLOAT_EQ(SpeakerUtilities::cosineDistance(axis(0), axis(0, 256, -1)), 2);
    EXPECT_FLOAT_EQ(SpeakerUtilities::cosineDistance(axis(0), axis(1)), 1);
    EXPECT_FLOAT_EQ(SpeakerUtilities::cosineDistance(axis(0, 4, 3), axis(0, 4, 5)), 0);  // not unit: divided
    EXPECT_EQ(SpeakerUtilities::cosineDistance(axis(0, 3), axis(0, 4)), std::numeric_limits<float>::infinity());
    EXPECT_TRUE(log.has("Invalid embeddings: a.count=3, b.count=4"));
    EXPECT_EQ(SpeakerUtilities::cosineDistance({}, {}), std::numeric_limits<float>::infinity());
    EXPECT_TRUE(log.has("Invalid embeddings: a.count=0, b.count=0"));
    EXPECT_EQ(SpeakerUtilities::cosineDistance(axis(0), std::vector<float>(256, 0)), std::numeric_limits<float>::infinity());
    EXPECT_TRUE(log.has("Zero magnitude embedding detected"));

    // validateEmbedding rejects a magnitude that is not above the minimum (0.5 against 0.5), any
    // NaN or infinity, and an empty vector.
    EXPECT_FALSE(SpeakerUtilities::validateEmbedding(axis(0, 4, 0.5f), 0.5f));
    EXPECT_TRUE(log.has("Low magnitude embedding: 0.5"));
    auto withInfinity = axis(0, 4, 1.0f);
    withInfinity[2] = std::numeric_limits<float>::infinity();
    EXPECT_FALSE(SpeakerUtilities::validateEmbedding(withInfinity, 0.1f));
    EXPECT_TRUE(log.has("Embedding contains NaN or Inf"));
    EXPECT_FALSE(SpeakerUtilities::validateEmbedding({}, 0.1f));
    EXPECT_TRUE(log.has("Empty embedding"));

    const std::vector<Speaker> candidates = {Speaker("x", "x", axis(1)), Speaker("y", "y", axis(2)),
                                             Speaker("z", "z", axis(0, 8))};
    // axis 3 is at distance 1 from both x and y, and the tie goes to the earlier candidate x; z
    // has length 8 and cannot be compared.
    const auto tie = SpeakerUtilities::findClosestSpeaker(axis(3), candidates);
    ASSERT_TRUE(tie.speaker);
    EXPECT_EQ(tie.speaker->id, "x");
    // A length-5 query matches no candidate's length, so no speaker is returned.
    EXPECT_FALSE(SpeakerUtilities::findClosestSpeaker(axis(0, 5), candidates).speaker);
}

TEST(SpeakerUtilities, AssignmentDecisionTable) {
    // current() equals the macOS preset in this build; the iOS preset has a different assignment
    // limit.
    const auto config = SpeakerUtilities::AssignmentConfig::current();
    EXPECT_EQ(config, SpeakerUtilities::AssignmentConfig::macOS());
    EXPECT_FLOAT_EQ(SpeakerUtilities::AssignmentConfig::iOS().maxDistanceForAssignment, 0.55f);
    const struct {
        float distance, duration;
        bool assign, update;
        const char* reason;
    } rows[] = {
        {0.1f, 0.3f, true, false, "Very high confidence match"},
        {0.1f, 4.0f, true, true, "Very high confidence match"},
        {0.5f, 5.0f, true, false, "Sufficient confidence and duration"},
        {0.4f, 5.0f, true, true, "Sufficient confidence and duration"},
        {0.5f, 0.5f, false, false, "Duration too short"},
        {0.7f, 9.0f, false, false, "Distance too far"},
        {0.65f, 9.0f, false, false, "Distance too far"},
    };
    // At distance 0.1 a speaker is assigned at any duration, but only updated with enough speech
    // (4.0 yes, 0.3 no). At 0.4 and 0.5 with 5 seconds both are assigned, but only 0.4 updates.
    // 0.5 with 0.5 seconds is too short, and 0.65 and 0.7 are too far.
    for (const auto& row : rows) {
        const auto decision = SpeakerUtilities::shouldAssignSpeaker(row.distance, row.duration, config);
        EXPECT_EQ(decision.shouldAssign, row.assign) << row.distance << " " << row.duration;
        EXPECT_EQ(decision.shouldUpdate, row.update) << row.distance << " " << row.duration;
        EXPECT_EQ(decision.reason, row.reason);
    }
    // Confidence is 1 minus the distance, so 0.3 gives 0.7.
    EXPECT_NEAR(SpeakerUtilities::shouldAssignSpeaker(0.3f, 1, config).confidence, 0.7f, 1e-6f);
}

TEST(SpeakerUtilities, CreationUpdatesAndHistories) {
    LogLines log;
    const auto config = SpeakerUtilities::AssignmentConfig::current();
    // A 3-second segment fails against the 4-second minimum, and the reason shows both numbers.
    const auto shortOne = SpeakerUtilities::validateSpeakerCreation("5", std::nullopt, 3, axis(0), config);
    ASSERT_TRUE(std::holds_alternative<SpeakerUtilities::SpeakerCreationFailure>(shortOne));
    EXPECT_EQ(std::get<SpeakerUtilities::SpeakerCreationFailure>(shortOne).reason, "Duration 3.0 < minimum 4.0");
    // With 5 seconds creation succeeds: the name defaults to "Speaker " plus the id and the
    // embedding is normalised.
    const auto made = SpeakerUtilities::validateSpeakerCreation("5", std::nullopt, 5, axis(0, 256, 3), config);
    ASSERT_TRUE(std::holds_alternative<SpeakerUtilities::SpeakerCreationParams>(made));
    EXPECT_EQ(std::get<SpeakerUtilities::SpeakerCreationParams>(made).name, "Speaker 5");
    EXPECT_EQ(std::get<SpeakerUtilities::SpeakerCreationParams>(made).embedding, axis(0));
    // Scale 0.01 fails the quality checks, so nothing is created and the reason is logged.
    EXPECT_FALSE(SpeakerUtilities::createSpeaker("6", std::nullopt, 5, axis(0, 256, 0.01f), config));
    EXPECT_TRUE(log.has("Failed to create speaker: Invalid embedding: failed quality checks"));
    const auto speaker = SpeakerUtilities::createSpeaker("6", "Six", 5, axis(1, 256, 4), config);
    ASSERT_TRUE(speaker);
    EXPECT_EQ(speaker->currentEmbedding, axis(1));
    EXPECT_EQ(speaker->updateCount, 1);

    // An empty current embedding makes updateEmbedding return nothing.
    EXPECT_FALSE(SpeakerUtilities::updateEmbedding({}, axis(0), 0.5f));
    EXPECT_TRUE(log.has("Invalid embeddings for update"));
    // Blending (4, 0) with (0, 2) at weight 0.5 gives (0.7071, 0.7071), which fits both inputs
    // being normalised before they are mixed.
    const auto blended = SpeakerUtilities::updateEmbedding(axis(0, 2, 4), axis(1, 2, 2), 0.5f);
    ASSERT_TRUE(blended);
    EXPECT_NEAR((*blended)[0], std::sqrt(0.5f), 1e-6f);

    // The length-3 entry differs from the first entry's length and is left out, so the mean of (1,
    // 0) and (0, 1) normalises to 0.7071 each.
    const auto mean = SpeakerUtilities::averageEmbeddings({{1, 0}, {0, 1, 0}, {0, 1}});
    ASSERT_TRUE(mean);
    EXPECT_NEAR((*mean)[0], std::sqrt(0.5f), 1e-6f);
    EXPECT_NEAR((*mean)[1], std::sqrt(0.5f), 1e-6f);

    // Cap 3: a single entry asks for no recalculation, while three entries do. A fourth drops the
    // oldest, so old index 1 becomes first.
    const auto one = SpeakerUtilities::addRawEmbedding({}, platform::Uuid::random(), axis(0), dateAt(0), 3);
    ASSERT_TRUE(one);
    EXPECT_EQ(one->updated.size(), 1u);
    EXPECT_FALSE(one->shouldRecalculate);
    const auto three = SpeakerUtilities::addRawEmbedding({raw(0, 0), raw(1, 1)}, platform::Uuid::random(), axis(2), dateAt(2), 3);
    EXPECT_EQ(three->updated.size(), 3u);
    EXPECT_TRUE(three->shouldRecalculate);
    const auto full = SpeakerUtilities::addRawEmbedding(three->updated, platform::Uuid::random(), axis(3), dateAt(3), 3);
    EXPECT_EQ(full->updated.size(), 3u);
    EXPECT_EQ(full->updated.front().segmentId, three->updated[1].segmentId);
    const auto bad = platform::Uuid::random();
    // A zero vector of length 4 is rejected and logged with its segment id.
    EXPECT_FALSE(SpeakerUtilities::addRawEmbedding({}, bad, std::vector<float>(4, 0.0f), dateAt(0), 3));
    EXPECT_TRUE(log.has("Invalid embedding for segment " + bad.uuidString()));

    const auto only = raw(0, 0);
    // Removing the only entry empties the list, returns the removed entry and asks for no
    // recalculation.
    const auto removed = SpeakerUtilities::removeRawEmbedding({only}, only.segmentId);
    EXPECT_TRUE(removed.updated.empty());
    ASSERT_TRUE(removed.removed);
    EXPECT_FALSE(removed.shouldRecalculate);

    std::vector<RawEmbedding> first, second;
    for (int i = 0; i < 3; ++i) first.push_back(raw(0, i));
    for (int i = 3; i < 7; ++i) second.push_back(raw(1, i));
    // first holds times 0 to 2 and second 3 to 6. With cap 5 the newest five are kept newest
    // first, 6 down to 2, and the durations add to 1 + 2 = 3.
    const auto capped = SpeakerUtilities::mergeSpeakers(first, 1, second, 2, 5);
    ASSERT_EQ(capped.mergedRaw.size(), 5u);
    EXPECT_EQ(capped.mergedRaw.front().timestamp, dateAt(6));
    EXPECT_EQ(capped.mergedRaw.back().timestamp, dateAt(2));
    EXPECT_FLOAT_EQ(capped.mergedDuration, 3);
    // With cap 7 everything fits, and entries stay in the given order, first then second.
    const auto all = SpeakerUtilities::mergeSpeakers(first, 1, second, 2, 7);
    EXPECT_EQ(all.mergedRaw.front().timestamp, dateAt(0));
    EXPECT_EQ(all.mergedRaw.back().timestamp, dateAt(6));

    // A 0.5-second segment gives no result, while the 2-second call below succeeds.
    EXPECT_FALSE(SpeakerUtilities::updateSpeakerWithSegment(axis(0), {}, 1, 0.5f, axis(1), platform::Uuid::random(), 0.5f, 1.0f));
    const auto updated =
        SpeakerUtilities::updateSpeakerWithSegment(axis(0), {}, 1, 2, axis(1, 256, 3), platform::Uuid::random(), 0.5f, 1.0f);
    ASSERT_TRUE(updated);
    // Duration becomes 1 + 2 = 3 and the new vector joins the empty history. At weight 0.5 the
    // main embedding moves halfway toward axis 1, so its second component is 0.7071.
    EXPECT_FLOAT_EQ(updated->updatedDuration, 3);
    EXPECT_EQ(updated->updatedRawEmbeddings.size(), 1u);
    ASSERT_TRUE(updated->updatedMainEmbedding);
    EXPECT_NEAR((*updated->updatedMainEmbedding)[1], std::sqrt(0.5f), 1e-6f);
}
