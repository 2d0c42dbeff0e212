/*
 * Exercises SpeakerManager only through its public calls. Each check looks at both the returned
 * records and the log lines captured by LogLines. Every test starts from database(), a manager
 * built with fixed arguments, and then drives it through assignment, upsert, bulk initialisation,
 * reset, removal, merging and segment reassignment. The identifier counters nextSpeakerId and
 * highestSpeakerId are checked after each kind of change, because they follow the numeric
 * identifiers held by stored speakers. Embeddings come from axis and atDistance, so the cosine
 * distance to each stored speaker is known before the call.
 */
#include "DiarizerTestSupport.hpp"
#include "Dorive/Diarizer/Clustering/SpeakerManager.hpp"
#include "Dorive/Diarizer/Clustering/SpeakerOperations.hpp"

#include <gtest/gtest.h>

#include <limits>

using namespace dorive;
using diarizationtest::axis;
using diarizationtest::LogLines;

namespace {

// Fixed arguments shared by every test. In the assignment test, 0.7 falls between two thresholds
// and 0.1 falls below the one that moves embeddings. A segment of 0.5 seconds is too short to
// create a speaker, while 2 seconds is enough.
SpeakerManager database() { return SpeakerManager(0.84f, 0.56f, 1.0f, 2.0f); }

// A unit vector at the given cosine distance from axis 0 (in the plane of axes 0 and 1).
std::vector<float> atDistance(float distance) {
    // 256 is the embedding length the manager accepts; lengths 255 and 512 are rejected in the
    // assignment test.
    std::vector<float> v(256, 0.0f);
    // The cosine to axis 0 is 1 - distance, so the cosine distance to axis(0) equals the argument.
    // For example, 0.7 gives components 0.3 and about 0.954.
    v[0] = 1 - distance;
    // Axis 1 is filled so the vector keeps unit length; the square root stays real for any
    // distance from 0 to 2.
    v[1] = std::sqrt(1 - v[0] * v[0]);
    return v;
}

}  // namespace

// Covers the three outcomes of assignSpeaker: refusal, creation of a new speaker, and a match to a
// stored one. It also covers what happens at an exact threshold.
TEST(SpeakerManager, AssignmentCreatesMatchesAndRefuses) {
    LogLines log;
    auto db = database();
    // With no speakers there is nothing to match, so only creation is possible, and 0.5 seconds is
    // below the creation minimum.
    EXPECT_FALSE(db.assignSpeaker(axis(0), 0.5f));  // too short on an empty database
    EXPECT_TRUE(log.has("Audio segment too short (0.5s) to create new speaker"));
    EXPECT_EQ(db.speakerCount(), 0);

    // The input of length 3 is stored normalised. It takes id "1" from the counter and a name
    // built from that id, and the log reports inf because no speaker existed to compare with.
    const auto first = db.assignSpeaker(axis(0, 256, 3.0f), 2.0f);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->id, "1");
    EXPECT_EQ(first->name, "Speaker 1");
    EXPECT_EQ(first->currentEmbedding, axis(0));
    EXPECT_EQ(first->rawEmbeddings.size(), 1u);
    EXPECT_TRUE(log.has("Created new speaker 1 (distance to closest: inf)"));
    // Creation advances the counters: next becomes 2 and highest becomes 1.
    EXPECT_EQ(db.nextSpeakerId(), 2);
    EXPECT_EQ(db.highestSpeakerId(), 1);

    // Wrong lengths are refused even with 5 seconds of speech, and the counter stays at 2.
    for (std::size_t size : {255u, 512u}) {
        EXPECT_FALSE(db.assignSpeaker(axis(0, size), 5.0f));
        EXPECT_TRUE(log.has("Invalid embedding size: " + std::to_string(size)));
    }
    EXPECT_EQ(db.nextSpeakerId(), 2);

    // Between the two thresholds: duration and time only.
    const auto middle = db.assignSpeaker(atDistance(0.7f), 1.5f);
    // At distance 0.7 speaker 1 matches, but only its duration grows, 2.0 + 1.5 = 3.5. Its
    // embedding, its history and its updateCount of 1 stay as they were.
    ASSERT_TRUE(middle);
    EXPECT_EQ(middle->id, "1");
    EXPECT_FLOAT_EQ(middle->duration, 3.5f);
    EXPECT_EQ(middle->updateCount, 1);
    EXPECT_EQ(middle->rawEmbeddings.size(), 1u);
    EXPECT_EQ(middle->currentEmbedding, axis(0));

    // Below the embedding threshold: the embedding and history move too.
    const auto close = db.assignSpeaker(atDistance(0.1f), 1.0f);
    // At distance 0.1 the match also appends a raw embedding, giving 2 entries, and pulls
    // currentEmbedding away from axis 0.
    EXPECT_EQ(close->updateCount, 2);
    EXPECT_EQ(close->rawEmbeddings.size(), 2u);
    EXPECT_NE(close->currentEmbedding, axis(0));

    // A distance equal to the threshold is no match for the assignment, but is for the searches.
    auto exact = database();
    // A separate database holding one speaker on axis 0, used to test a distance exactly equal to
    // the limit passed in.
    exact.assignSpeaker(axis(0), 2.0f);
    // The distance is computed with cosineDistance, so the limit handed to each call is exactly
    // the distance to speaker 1.
    const float distance = SpeakerUtilities::cosineDistance(axis(0), atDistance(0.5f));
    EXPECT_EQ(exact.findSpeaker(atDistance(0.5f), distance).id, std::optional<std::string>("1"));
    EXPECT_EQ(exact.findMatchingSpeakers(atDistance(0.5f), distance).size(), 1u);
    // Here the limit is the fourth argument. The new id "2" shows that assignSpeaker rejected the
    // equal distance and created a speaker instead.
    EXPECT_EQ(exact.assignSpeaker(atDistance(0.5f), 2.0f, 1.0f, distance)->id, "2");

    // An all-zero embedding never matches; with enough speech it makes a speaker without history.
    const auto zero = exact.assignSpeaker(std::vector<float>(256, 0.0f), 2.0f);
    ASSERT_TRUE(zero);
    // The zero vector is stored as given, not normalised, and no raw embedding is recorded for it.
    EXPECT_EQ(zero->currentEmbedding, std::vector<float>(256, 0.0f));
    EXPECT_TRUE(zero->rawEmbeddings.empty());
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    // A NaN duration is refused even though axis 7 is a valid embedding.
    EXPECT_FALSE(exact.assignSpeaker(axis(7), nan));
}

// Checks that speaker creation skips ids that stored speakers already hold. This holds after
// resets and after bulk initialisation, and creation stops at the signed 64-bit limit.
TEST(SpeakerManager, NewSpeakersNeverReplaceStoredOnes) {
    auto db = database();
    // Loads speakers 2 and 3. Neither is permanent, so the reset(true) that follows drops both.
    db.initializeKnownSpeakers({Speaker("2", "Two", axis(1)), Speaker("3", "Three", axis(2))},
                               SpeakerInitializationMode::overwrite, true);
    db.reset(true);  // nothing permanent: counters back to 1 and 0, speakers gone
    // The seventh constructor argument marks speaker 1 permanent, so it survives the next
    // reset(true) while speaker 2 does not.
    db.upsertSpeaker(Speaker("1", "Kept", axis(5), 0, std::nullopt, std::nullopt, true));
    db.upsertSpeaker(Speaker("2", "Also kept", axis(6)));
    db.reset(true);  // keeps 1; the counters come from it
    db.initializeKnownSpeakers({Speaker("2", "Two", axis(1))}, SpeakerInitializationMode::merge, true);
    // The counters now say 3 is next; put 3 in the way to see it skipped.
    db.upsertSpeaker(Speaker("3", "Three", axis(2)));
    // Id 3 is already taken, so creation moves on to 4 and leaves the stored speaker 3 untouched.
    const auto created = db.assignSpeaker(axis(9), 2.0f);
    ASSERT_TRUE(created);
    EXPECT_EQ(created->id, "4");
    EXPECT_EQ(db.getSpeaker("3")->name, "Three");

    // A lowered counter after bulk initialisation in skip mode: 1 stays stored and is skipped.
    auto skip = database();
    skip.upsertSpeaker(Speaker("1", "One", axis(1)));
    skip.upsertSpeaker(Speaker("2", "Two", axis(2)));
    skip.initializeKnownSpeakers({}, SpeakerInitializationMode::skip, true);
    EXPECT_EQ(skip.nextSpeakerId(), 1);
    // The counter says 1, but 1 and 2 are both stored, so the new speaker gets 3 and the stored
    // speaker 1 keeps its name.
    EXPECT_EQ(skip.assignSpeaker(axis(9), 2.0f)->id, "3");
    EXPECT_EQ(skip.getSpeaker("1")->name, "One");

    // The 64-bit limit: the largest identifier can be stored, but nothing can follow it.
    auto limit = database();
    limit.upsertSpeaker(Speaker("9223372036854775807", "Max", axis(1)));
    EXPECT_EQ(limit.highestSpeakerId(), std::numeric_limits<std::int64_t>::max());
    // The counter cannot step past the maximum, so it stays equal to the highest id instead of
    // wrapping.
    EXPECT_EQ(limit.nextSpeakerId(), std::numeric_limits<std::int64_t>::max());
    // The only candidate id is taken and no larger one exists, so creation is refused and the
    // count stays 1.
    EXPECT_FALSE(limit.assignSpeaker(axis(9), 2.0f));
    EXPECT_EQ(limit.speakerCount(), 1);
}

// Checks how the field-by-field upsertSpeaker inserts or updates a speaker. Numeric ids raise the
// counters; non-numeric ids leave them alone.
TEST(SpeakerManager, UpsertAndCounters) {
    LogLines log;
    auto db = database();
    // Creates speakers 1 to 4 on axes 0, 10, 20 and 30, so the next id is 5.
    for (int i = 0; i < 4; ++i) db.assignSpeaker(axis(static_cast<std::size_t>(i) * 10), 2.0f);
    EXPECT_EQ(db.nextSpeakerId(), 5);
    // Inserting id 42 with no name uses "42" as the name and normalises the length-2 embedding.
    // The counters jump to 43 and 42.
    db.upsertSpeaker("42", std::nullopt, axis(50, 256, 2), 1, {}, 1, std::nullopt, std::nullopt, false);
    EXPECT_EQ(db.nextSpeakerId(), 43);
    EXPECT_EQ(db.highestSpeakerId(), 42);
    EXPECT_EQ(db.getSpeaker("42")->name, "42");
    EXPECT_EQ(db.getSpeaker("42")->currentEmbedding, axis(50));
    EXPECT_TRUE(log.has("Inserted new speaker: 42"));
    // Id 3 already exists, so this call updates it. Because 3 is below 42, the counter stays at
    // 43.
    db.upsertSpeaker("3", std::nullopt, axis(60), 1, {}, 1, std::nullopt, std::nullopt, false);  // stored: updated
    EXPECT_EQ(db.nextSpeakerId(), 43);
    db.makeSpeakerPermanent("42");
    // Updating a stored speaker keeps its name when none is given. It stores the embedding exactly
    // as passed (length 2, not normalised, unlike on insertion) and takes the given updateCount of
    // 9.
    db.upsertSpeaker("42", std::nullopt, axis(51, 256, 2), 7, {}, 9, std::nullopt, std::nullopt, false);
    const auto updated = db.getSpeaker("42");
    EXPECT_TRUE(updated->isPermanent);  // an upsert never revokes permanence
    EXPECT_EQ(updated->name, "42");
    EXPECT_EQ(updated->currentEmbedding, axis(51, 256, 2));  // stored as given
    EXPECT_EQ(updated->updateCount, 9);
    EXPECT_TRUE(log.has("Updated existing speaker: 42"));
    EXPECT_EQ(db.nextSpeakerId(), 43);
    // A non-numeric id is inserted but never moves the counters.
    db.upsertSpeaker("hello", "Hi", axis(70), 0, {}, 1, std::nullopt, std::nullopt, false);
    EXPECT_EQ(db.nextSpeakerId(), 43);
}

// Covers the id listings and their order, permanence, removal one at a time and by predicate,
// removal by inactivity date, and how reset treats permanent speakers.
TEST(SpeakerManager, QueriesPermanenceAndRemoval) {
    LogLines log;
    auto db = database();
    // The embedding axis is the id's length, so 2, 10 and abc sit on axes 1, 2 and 3.
    for (const char* id : {"2", "10", "abc"}) db.upsertSpeaker(Speaker(id, id, axis(std::string(id).size())));
    // speakerIds is sorted as strings, so "10" comes before "2". getCurrentSpeakerNames gives the
    // same list here because each name equals its id.
    EXPECT_EQ(db.speakerIds(), (std::vector<std::string>{"10", "2", "abc"}));
    EXPECT_EQ(db.getCurrentSpeakerNames(), db.speakerIds());
    std::vector<std::string> order;
    for (const auto& speaker : db.getSpeakerList()) order.push_back(speaker.id);
    EXPECT_EQ(order, (std::vector<std::string>{"2", "10", "abc"}));  // insertion order

    db.makeSpeakerPermanent("abc");
    // Marking an unknown id only logs a failure; nothing else changes.
    db.makeSpeakerPermanent("zzz");
    EXPECT_TRUE(log.has("Failed to mark speaker zzz as permanent (speaker not found)."));
    EXPECT_EQ(db.permanentSpeakerIds(), std::vector<std::string>{"abc"});
    // removeSpeaker refuses a permanent speaker and logs the reason; an unknown id is logged the
    // same way.
    db.removeSpeaker("abc");
    EXPECT_TRUE(log.has("Failed to remove speaker: abc (Speaker is permanent)"));
    db.removeSpeaker("nope");
    EXPECT_TRUE(log.has("Failed to remove speaker: nope (Speaker not found)"));

    int calls = 0;
    // The predicate accepts all three speakers, yet the permanent abc remains, so permanence
    // overrides the predicate's answer.
    db.removeSpeakers([&](const Speaker&) {
        ++calls;
        return true;
    });
    EXPECT_EQ(calls, 3);  // the predicate sees permanent speakers too
    EXPECT_EQ(db.speakerIds(), std::vector<std::string>{"abc"});
    EXPECT_TRUE(log.has("Removing speaker 2 based on predicate"));

    auto aging = database();
    // The cut is the current time as a speaker date. The speaker "old" is five seconds before it
    // and "edge" is exactly on it.
    const auto cut = platform::calendar::dateOf(std::chrono::system_clock::now());
    aging.upsertSpeaker("old", std::nullopt, axis(1), 0, {}, 1, std::nullopt, cut - std::chrono::seconds(5), false);
    aging.upsertSpeaker("edge", std::nullopt, axis(2), 0, {}, 1, std::nullopt, cut, false);
    // Only speakers whose date (the eighth upsert argument) lies strictly before the cut are
    // removed; edge, equal to the cut, stays.
    aging.removeSpeakersInactive(cut);
    EXPECT_EQ(aging.speakerIds(), std::vector<std::string>{"edge"});
    EXPECT_TRUE(log.has("Removing speaker old due to inactivity"));

    auto reset = database();
    for (const char* id : {"7", "abc", "9", "-4"}) reset.upsertSpeaker(Speaker(id, id, axis(1)));
    reset.makeSpeakerPermanent("7");
    reset.makeSpeakerPermanent("abc");
    reset.makeSpeakerPermanent("-4");
    // Keeps the permanent -4, 7 and abc. The counters come from the highest numeric id, 7, so next
    // becomes 8; -4 and abc do not raise them.
    reset.reset(true);
    EXPECT_EQ(reset.speakerIds(), (std::vector<std::string>{"-4", "7", "abc"}));
    EXPECT_EQ(reset.highestSpeakerId(), 7);
    EXPECT_EQ(reset.nextSpeakerId(), 8);
    // With 7 no longer permanent, the next reset(true) keeps only -4 and abc, and the counters
    // fall back to 0 and 1.
    reset.revokePermanence("7");
    reset.reset(true);
    EXPECT_EQ(reset.highestSpeakerId(), 0);
    EXPECT_EQ(reset.nextSpeakerId(), 1);
    // reset(false) removes permanent speakers as well.
    reset.reset(false);
    EXPECT_EQ(reset.speakerCount(), 0);
    EXPECT_TRUE(log.has("Speaker database reset"));
}

// Checks which pairs findMergeablePairs reports and in which order, and when mergeSpeaker refuses
// to act.
TEST(SpeakerManager, MergingAndMergeablePairs) {
    auto db = database();
    db.upsertSpeaker(Speaker("a", "A", axis(0)));
    // b lies at cosine distance 0.1 from a, while c on axis 5 is at distance 1 from both, so only
    // a and b can pair.
    db.upsertSpeaker(Speaker("b", "B", atDistance(0.1f)));
    db.upsertSpeaker(Speaker("c", "C", axis(5)));
    // With neither speaker permanent the pair is listed as (b, a). Once b is permanent it flips to
    // (a, b), so the permanent speaker is placed second.
    EXPECT_EQ(db.findMergeablePairs(), (std::vector<SpeakerManager::MergeablePair>{{"b", "a"}}));
    db.makeSpeakerPermanent("b");
    EXPECT_EQ(db.findMergeablePairs(), (std::vector<SpeakerManager::MergeablePair>{{"a", "b"}}));
    db.makeSpeakerPermanent("a");
    EXPECT_TRUE(db.findMergeablePairs().empty());
    // Passing false as the second argument lists pairs even when both speakers are permanent.
    EXPECT_EQ(db.findMergeablePairs(std::nullopt, false), (std::vector<SpeakerManager::MergeablePair>{{"a", "b"}}));

    {
        LogLines log;
        const auto before = db.getSpeakerList();
        // All three calls are refused without any log line: the same id twice, an unknown id, and
        // two permanent speakers while the default stop flag applies.
        db.mergeSpeaker("a", "a");
        db.mergeSpeaker("a", "missing");
        db.mergeSpeaker("b", "a");  // a permanent source with stopIfPermanent
        EXPECT_EQ(db.speakerCount(), 3);
        EXPECT_TRUE(log.empty());
    }
    // With the flag false the merge goes ahead even though both are permanent: b disappears and a
    // survives under the new name.
    db.mergeSpeaker("b", "a", std::string("Merged"), false);
    EXPECT_FALSE(db.hasSpeaker("b"));
    EXPECT_EQ(db.getSpeaker("a")->name, "Merged");
}

// Drives initializeKnownSpeakers through the skip, overwrite, merge and reset modes, with the last
// argument true and false. It checks which stored speakers each mode leaves behind.
TEST(SpeakerManager, BulkInitialisationModes) {
    LogLines log;
    auto db = database();
    db.upsertSpeaker(Speaker("5", "Stored", axis(1), 1.0f));
    // Skip mode keeps the stored 5, rejects the length-100 embedding with a log line, and adds 8.
    db.initializeKnownSpeakers({Speaker("5", "Given", axis(2)), Speaker("8", "Eight", axis(3)),
                                Speaker("bad", "Bad", axis(0, 100))},
                               SpeakerInitializationMode::skip, true);
    EXPECT_EQ(db.getSpeaker("5")->name, "Stored");
    EXPECT_TRUE(log.has("Speaker 5 is already initialized. Skipping new speaker."));
    EXPECT_TRUE(log.has("Skipping speaker bad - invalid embedding size: 100"));
    EXPECT_EQ(db.nextSpeakerId(), 9);  // from 8 only: the skipped 5 does not count
    EXPECT_TRUE(log.has("Initialized with 2 known speakers, next ID will be: 9"));

    db.makeSpeakerPermanent("5");
    // With the last argument true, a permanent stored speaker is neither overwritten nor merged
    // into, and each refusal is logged.
    db.initializeKnownSpeakers({Speaker("5", "Given", axis(2))}, SpeakerInitializationMode::overwrite, true);
    EXPECT_TRUE(log.has("Failed to overwrite Speaker 5 because it is permanent. Skipping"));
    db.initializeKnownSpeakers({Speaker("5", "Given", axis(2))}, SpeakerInitializationMode::merge, true);
    EXPECT_TRUE(log.has("Failed to merge Speaker 5 into Speaker 5 because the existing speaker is permanent. Skipping"));
    // With the last argument false the merge goes ahead: the given name replaces the stored one
    // and the durations add, 1 + 2 = 3.
    db.initializeKnownSpeakers({Speaker("5", "Given", axis(2), 2.0f)}, SpeakerInitializationMode::merge, false);
    EXPECT_EQ(db.getSpeaker("5")->name, "Given");
    EXPECT_FLOAT_EQ(db.getSpeaker("5")->duration, 3.0f);
    // Overwrite with false replaces the record, and permanence goes with it because the given
    // speaker is not permanent.
    db.initializeKnownSpeakers({Speaker("5", "Over", axis(4))}, SpeakerInitializationMode::overwrite, false);
    EXPECT_EQ(db.getSpeaker("5")->currentEmbedding, axis(4));
    EXPECT_FALSE(db.getSpeaker("5")->isPermanent);

    // Reset mode drops the stored 5 and 8 and keeps only the given 3, so the next id is 4.
    db.initializeKnownSpeakers({Speaker("3", "Three", axis(4))}, SpeakerInitializationMode::reset, false);
    EXPECT_EQ(db.speakerIds(), std::vector<std::string>{"3"});
    EXPECT_EQ(db.nextSpeakerId(), 4);
}

// Checks reassignSegment between two speakers and within one speaker, and the totals from
// getGlobalSpeakerStats.
TEST(SpeakerManager, MaintenanceReassignAndStats) {
    LogLines log;
    auto db = database();
    db.upsertSpeaker(Speaker("1", "One", axis(1)));
    db.upsertSpeaker(Speaker("2", "Two", axis(2)));
    auto one = *db.getSpeaker("1");
    const auto segment = platform::Uuid::random();
    // Speaker 1 gets three entries, the middle one tagged with segment, and then a fourth with the
    // same segment. So segment occurs at positions 1 and 3.
    for (int i = 0; i < 3; ++i) one.rawEmbeddings.push_back(RawEmbedding(i == 1 ? segment : platform::Uuid::random(), axis(10), {}));
    one.rawEmbeddings.push_back(RawEmbedding(segment, axis(11), {}));
    db.upsertSpeaker(one);
    auto two = *db.getSpeaker("2");
    // Speaker 2 gets 50 entries, the same count the record tests show addRawEmbedding keeps at
    // most.
    for (int i = 0; i < 50; ++i) two.rawEmbeddings.push_back(RawEmbedding(platform::Uuid::random(), axis(12), {}));
    db.upsertSpeaker(two);

    // Only the first occurrence, at position 1 on axis 10, moves. Speaker 1 keeps 3 entries.
    EXPECT_TRUE(db.reassignSegment(segment, "1", "2"));
    EXPECT_EQ(db.getSpeaker("1")->rawEmbeddings.size(), 3u);
    EXPECT_EQ(db.getSpeaker("1")->rawEmbeddings[2].segmentId, segment);  // the second occurrence stays
    // Speaker 2 grows to 51 entries, and the moved axis-10 entry comes last.
    EXPECT_EQ(db.getSpeaker("2")->rawEmbeddings.size(), 51u);
    EXPECT_EQ(db.getSpeaker("2")->rawEmbeddings.back().embedding, axis(10));
    // Speaker 1's currentEmbedding stays axis(1) after it loses an entry.
    EXPECT_EQ(db.getSpeaker("1")->currentEmbedding, axis(1));
    EXPECT_TRUE(log.has("Reassigned segment " + segment.uuidString() + " from 1 to 2"));

    // An unknown target id fails without moving anything and logs both ids.
    EXPECT_FALSE(db.reassignSegment(segment, "1", "9"));
    EXPECT_TRUE(log.has("One or both speakers not found: from=1, to=9"));
    const auto absent = platform::Uuid::random();
    EXPECT_FALSE(db.reassignSegment(absent, "2", "1"));
    EXPECT_TRUE(log.has("Segment " + absent.uuidString() + " not found in speaker 2"));

    // To the same speaker: moved to the end of its own history, not duplicated.
    EXPECT_TRUE(db.reassignSegment(segment, "1", "1"));
    const auto self = db.getSpeaker("1")->rawEmbeddings;
    ASSERT_EQ(self.size(), 3u);
    EXPECT_EQ(self.back().segmentId, segment);

    auto stats = database();
    EXPECT_EQ(stats.getGlobalSpeakerStats().totalSpeakers, 0);
    // a has duration 12, one raw entry and updateCount 30; b has 3.5 seconds and no history. The
    // totals are therefore 2 speakers, 12 + 3.5 = 15.5 seconds, and 1 speaker with history.
    stats.upsertSpeaker("a", std::nullopt, axis(1), 12, {RawEmbedding(platform::Uuid::random(), axis(1), {})}, 30,
                        std::nullopt, std::nullopt, false);
    stats.upsertSpeaker("b", std::nullopt, axis(2), 3.5f, {}, 10, std::nullopt, std::nullopt, false);
    const auto summary = stats.getGlobalSpeakerStats();
    EXPECT_EQ(summary.totalSpeakers, 2);
    EXPECT_FLOAT_EQ(summary.totalDuration, 15.5f);
    EXPECT_FLOAT_EQ(summary.averageConfidence, 1.0f);
    EXPECT_EQ(summary.speakersWithHistory, 1);
    EXPECT_TRUE(log.has("Global stats - Speakers: 2, Duration: 15.5s, Avg confidence: 2.00, With history: 1"));
}
