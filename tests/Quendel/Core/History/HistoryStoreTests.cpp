/*
 * Exercises HistoryEntry's JSON form and its ISO 8601 dates, then HistoryStore working on
 * history.json in a temporary folder. Each store test builds a store, changes it with add, remove
 * or clear, and checks both all() and the file, often by loading a second store from the same
 * folder. Together the tests fix the store's rules: loading never writes, and changes rewrite the
 * file. Unreadable content is kept aside as history.json.unreadable before the first write. The
 * list is capped at twenty thousand entries, and concurrent adds all survive in memory and on
 * disk.
 */
#include "Quendel/Core/History/HistoryStore.hpp"

#include "Quendel/Core/Support/TestEnvironment.hpp"
#include "support/Mutations.hpp"
#include "support/TemporaryFolder.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <thread>

namespace quendel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::fileText;
using testing::LogCapture;
using testing::writeFile;

// Builds a date from whole seconds since the Unix epoch, the unit in which every expected value
// below is written.
HistoryEntry::Date at(std::int64_t secondsSinceEpoch) {
    return HistoryEntry::Date(std::chrono::seconds(secondsSinceEpoch));
}

// Each call draws a fresh random identifier, so two entries with the same text still differ; shots
// start empty.
HistoryEntry entry(std::string text, std::int64_t seconds = 1714555800) {
    return HistoryEntry{Uuid::random(), at(seconds), std::move(text), {}};
}

// Writes count entries with the texts "entry 0", "entry 1" and so on, in that order; the store
// reads the first element as its oldest, so "entry 0" comes last in all().
std::string entriesFile(std::size_t count) {
    nlohmann::ordered_json json = nlohmann::ordered_json::array();
    for (std::size_t i = 0; i < count; ++i) json.push_back(entry("entry " + std::to_string(i)).encode());
    return json.dump();
}

std::vector<std::string> entryTexts(const std::vector<HistoryEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.text);
    return out;
}

// The writer puts the keys in the order id, date, text, shots and upper-cases the identifier. It
// drops the 750 ms fraction and turns each shot path into a file URL whose spaces and non-ASCII
// UTF-8 bytes are percent-encoded.
TEST(HistoryEntryTest, StoredForm) {
    const HistoryEntry e{*Uuid::fromString("e621e1f8-c36c-495a-93fc-0c247a3e6e5f"),
                         at(1714555800) + 750ms,
                         "смотри «сюда» \"quoted\"",
                         {"/Users/me/Screen Shot 1.png", "/tmp/снимок.png"}};
    const std::string text = e.encode().dump();
    EXPECT_EQ(text, R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","date":"2024-05-01T09:30:00Z",)"
                    R"("text":"смотри «сюда» \"quoted\"","shots":["file:///Users/me/Screen%20Shot%201.png",)"
                    R"("file:///tmp/%D1%81%D0%BD%D0%B8%D0%BC%D0%BE%D0%BA.png"]})");
    // Decoding cannot bring back the fraction that encode dropped, so the expected entry is
    // adjusted before the comparison.
    HistoryEntry expected = e;
    expected.date = at(1714555800);  // whole seconds only
    EXPECT_EQ(HistoryEntry::decode(nlohmann::json::parse(text)), expected);
    // Readers accept any key order and a lower-case identifier.
    const auto reordered = nlohmann::json::parse(
        R"({"shots":[],"text":"t","date":"2024-05-01T09:30:00Z","id":"e621e1f8-c36c-495a-93fc-0c247a3e6e5f"})");
    EXPECT_EQ(HistoryEntry::decode(reordered).id, e.id);
}

TEST(HistoryEntryTest, DatesAreInternetDateTimes) {
    EXPECT_EQ(dateFromISO8601("2024-05-01T09:30:00Z"), at(1714555800));
    // Offsets, with or without a colon, are subtracted to reach UTC: 12:30 at +03:00 and 04:00 at
    // -05:30 both land on 09:30Z, the same second as the line above.
    EXPECT_EQ(dateFromISO8601("2024-05-01T12:30:00+03:00"), at(1714555800));
    EXPECT_EQ(dateFromISO8601("2024-05-01T04:00:00-0530"), at(1714555800));
    EXPECT_EQ(dateFromISO8601("1970-01-01T00:00:00Z"), at(0));
    EXPECT_EQ(dateFromISO8601("2024-02-29T00:00:00Z"), at(1709164800));
    // Each rejected text either lacks the time, the T separator or the zone, or carries a
    // fraction. The others name an impossible month, day or hour, have a one-digit offset, or have
    // trailing characters.
    for (const char* bad : {"", "2024-05-01", "2024-05-01T09:30:00", "2024-05-01 09:30:00Z",
                            "2024-05-01T09:30:00.5Z", "2024-13-01T09:30:00Z", "2023-02-29T09:30:00Z",
                            "2024-05-01T24:00:00Z", "2024-05-01T09:30:00+3", "2024-05-01T09:30:00ZZ"}) {
        EXPECT_FALSE(dateFromISO8601(bad)) << bad;
    }
    // Writing truncates rather than rounds, so 999 ms past a second still prints that second.
    EXPECT_EQ(iso8601String(at(1714555800) + 999ms), "2024-05-01T09:30:00Z");
    EXPECT_EQ(iso8601String(at(0)), "1970-01-01T00:00:00Z");
}

TEST(HistoryEntryTest, EveryDateOfTheYearsZeroToNineThousandNineHundredNinetyNineReadsAndWritesBackUnchanged) {
    // Past the years 1677 and 2262 a count of nanoseconds no longer fits 64 bits.
    const std::vector<std::pair<std::string, std::int64_t>> dates{
        {"0000-01-01T00:00:00Z", -62167219200}, {"0001-01-01T00:00:00Z", -62135596800},
        {"1677-09-21T00:12:43Z", -9223372037},  {"1600-02-29T12:00:00Z", -11670955200},
        {"2262-04-11T23:47:17Z", 9223372037},   {"2300-01-01T00:00:00Z", 10413792000},
        {"9999-12-31T23:59:59Z", 253402300799},
    };
    for (const auto& [text, seconds] : dates) {
        SCOPED_TRACE(text);
        const auto date = dateFromISO8601(text);
        ASSERT_TRUE(date);
        EXPECT_EQ(*date, at(seconds));
        EXPECT_EQ(iso8601String(*date), text);
        EXPECT_EQ(iso8601String(*date + 999999us), text);  // a fraction, as the clock gives, is dropped
    }
    // A positive offset is subtracted and a negative one added: 253402300799 − 3600 =
    // 253402297199, and −62167219200 + 1800 = −62167217400.
    EXPECT_EQ(dateFromISO8601("9999-12-31T23:59:59+01:00"), at(253402297199));
    EXPECT_EQ(dateFromISO8601("0000-01-01T00:00:00-00:30"), at(-62167217400));
    // An offset that takes the moment out of the years the form can write is no date of this document.
    EXPECT_FALSE(dateFromISO8601("9999-12-31T23:59:59-01:00"));
    EXPECT_FALSE(dateFromISO8601("0000-01-01T00:00:00+00:01"));
}

// Each test gets a fresh temporary folder; file is the path where the store is expected to keep
// its history.
class HistoryStoreTest : public ::testing::Test {
protected:
    testsupport::TemporaryFolder folder;
    fs::path file = folder / "history.json";
};

TEST_F(HistoryStoreTest, NoFileGivesAnEmptyHistoryAndLoadingNeverWrites) {
    HistoryStore store(folder.path());
    EXPECT_TRUE(store.all().empty());
    EXPECT_EQ(store.fileURL(), file);
    EXPECT_FALSE(fs::exists(file));
}

// The block destroys this store before the file is read, so the checks see what the store itself
// wrote.
TEST_F(HistoryStoreTest, ChangesRewriteTheFileAndAllListsNewestFirst) {
    {
        HistoryStore store(folder.path());
        store.add(entry("first"));
        store.add(entry("second"));
        store.add(entry("third"));
        EXPECT_EQ(entryTexts(store.all()), (std::vector<std::string>{"third", "second", "first"}));
        // withEntries exposes the stored order, oldest first, which all() reverses.
        store.withEntries([](const std::vector<HistoryEntry>& entries) {
            EXPECT_EQ(entries.front().text, "first");
        });
    }
    // Each check compares first occurrences, so it holds as long as the first entry is written as
    // id, date, text, shots; the leading bracket shows the file is a bare array.
    const std::string text = fileText(file);
    EXPECT_LT(text.find("\"id\""), text.find("\"date\""));
    EXPECT_LT(text.find("\"date\""), text.find("\"text\""));
    EXPECT_LT(text.find("\"text\""), text.find("\"shots\""));
    EXPECT_EQ(text.front(), '[');
    HistoryStore reloaded(folder.path());
    EXPECT_EQ(entryTexts(reloaded.all()), (std::vector<std::string>{"third", "second", "first"}));
}

TEST_F(HistoryStoreTest, FarDatesSurviveAChangeOfTheHistory) {
    nlohmann::json json = nlohmann::json::array();
    for (const char* date : {"0001-01-01T00:00:00Z", "1500-06-15T08:00:00Z", "2999-01-01T00:00:00Z", "9999-12-31T23:59:59Z"})
        json.push_back({{"id", Uuid::random().uuidString()}, {"date", date}, {"text", date}, {"shots", nlohmann::json::array()}});
    writeFile(file, json.dump());
    HistoryStore store(folder.path());
    store.add(entry("new"));
    const auto written = nlohmann::json::parse(fileText(file));
    ASSERT_EQ(written.size(), 5u);
    // The new entry is appended after the four old ones, so indexes 0 to 3 must carry the
    // hand-written date strings unchanged.
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(written[i]["date"], json[i]["date"]);
    EXPECT_FALSE(fs::exists(folder / "history.json.unreadable"));  // every entry was read
}

TEST_F(HistoryStoreTest, MutatedDocumentsLoadWithinTheTimeLimitAndWhatIsReadWritesBackUnchanged) {
    nlohmann::ordered_json json = nlohmann::ordered_json::array();
    for (std::int64_t seconds : {std::int64_t{-62135596800}, std::int64_t{1714555800}, std::int64_t{253402300799}})
        json.push_back(HistoryEntry{Uuid::random(), at(seconds), "entry", {"/shots/a b.png"}}.encode());
    // For each text that runMutations hands in, the callback loads it, clears it and re-adds the
    // entries; it throws if a fresh load reads them back differently.
    auto outcome = testsupport::runMutations({"history document", 4, 150}, json.dump(2), [&](const std::string& text) {
        testsupport::TemporaryFolder place;
        writeFile(place / "history.json", text);
        HistoryStore store(place.path());
        auto entries = store.all();
        store.clear();
        // Adding oldest first matters: all() lists newest first, so this reproduces the original
        // order.
        for (auto it = entries.rbegin(); it != entries.rend(); ++it) store.add(*it);
        if (HistoryStore(place.path()).all() != entries) throw std::logic_error("the entries read back differently");
    });
    EXPECT_EQ(outcome.rejected, 0);
}

TEST_F(HistoryStoreTest, RemoveTakesEveryEntryWithTheIdentifier) {
    HistoryStore store(folder.path());
    HistoryEntry twin = entry("twin a");
    store.add(twin);
    store.add(entry("other"));
    twin.text = "twin b";
    // Re-adding twin after editing its text stores a second entry under the same identifier, so
    // remove must drop both.
    store.add(twin);
    store.remove(twin.id);
    EXPECT_EQ(entryTexts(store.all()), (std::vector<std::string>{"other"}));

    const std::string before = fileText(file);
    // Deleting the file first makes the rewrite visible: the file can only reappear if remove
    // writes it.
    fs::remove(file);
    store.remove(Uuid::random());  // nothing to remove: the file is still rewritten, with the same content
    EXPECT_EQ(fileText(file), before);
}

// Clearing rewrites the file as an empty JSON array rather than deleting it.
TEST_F(HistoryStoreTest, ClearLeavesAnEmptyArray) {
    HistoryStore store(folder.path());
    store.add(entry("gone"));
    store.clear();
    EXPECT_TRUE(store.all().empty());
    EXPECT_TRUE(nlohmann::json::parse(fileText(file)).empty());
    EXPECT_TRUE(nlohmann::json::parse(fileText(file)).is_array());
}

TEST_F(HistoryStoreTest, KeepsTheNewestTwentyThousand) {
    writeFile(file, entriesFile(20005));
    HistoryStore store(folder.path());
    EXPECT_EQ(store.withEntries([](const auto& entries) { return entries.size(); }), 20005u);  // not trimmed yet

    // The add makes 20005 + 1 = 20006 entries, and trimming to 20000 drops "entry 0" through
    // "entry 5".
    store.add(entry("newest"));
    auto all = store.all();
    ASSERT_EQ(all.size(), 20000u);
    EXPECT_EQ(all.front().text, "newest");
    EXPECT_EQ(all.back().text, "entry 6");  // the six oldest are gone

    store.add(entry("one more"));
    all = store.all();
    EXPECT_EQ(all.size(), 20000u);
    EXPECT_EQ(all.back().text, "entry 7");
    EXPECT_EQ(nlohmann::json::parse(fileText(file)).size(), 20000u);
}

TEST_F(HistoryStoreTest, AnUnreadableEntryCostsOnlyItself) {
    nlohmann::json json = nlohmann::json::parse(entriesFile(3));
    // Entry 1 loses its shots, and a bad identifier, a bad date and a bare number follow. That
    // makes four unreadable elements, so only "entry 0" and "entry 2" load.
    json[1].erase("shots");
    json.push_back({{"id", "not-a-uuid"}, {"date", "2024-05-01T09:30:00Z"}, {"text", "x"}, {"shots", {}}});
    json.push_back({{"id", Uuid::random().uuidString()}, {"date", "yesterday"}, {"text", "x"}, {"shots", {}}});
    json.push_back(42);
    const std::string original = json.dump();
    writeFile(file, original);

    HistoryStore store(folder.path());
    EXPECT_EQ(entryTexts(store.all()), (std::vector<std::string>{"entry 2", "entry 0"}));
    EXPECT_EQ(fileText(file), original);  // loading never writes

    // The first write copies the original bytes aside, then stores only the readable entries plus
    // the new one.
    store.add(entry("new"));
    EXPECT_EQ(fileText(folder / "history.json.unreadable"), original);
    EXPECT_EQ(entryTexts(HistoryStore(folder.path()).all()), (std::vector<std::string>{"new", "entry 2", "entry 0"}));
    store.add(entry("later"));
    // A second write makes no further copy under a numbered name.
    EXPECT_FALSE(fs::exists(folder / "history.json.unreadable-2"));
}

TEST_F(HistoryStoreTest, AnUnreadableFileIsKeptAsideBeforeTheFirstWrite) {
    // The cases are an empty file, cut-off JSON, an object where an array belongs, and bytes that
    // do not start valid JSON.
    const std::vector<std::string> damaged{"", "[{\"id\": \"E621E1F8-C36C", "{\"entries\": []}", "\xff\xfe["};
    for (const std::string& bytes : damaged) {
        SCOPED_TRACE(bytes);
        testsupport::TemporaryFolder place;
        writeFile(place / "history.json", bytes);
        HistoryStore store(place.path());
        EXPECT_TRUE(store.all().empty());
        store.add(entry("after"));
        EXPECT_EQ(fileText(place / "history.json.unreadable"), bytes);
        EXPECT_EQ(entryTexts(HistoryStore(place.path()).all()), (std::vector<std::string>{"after"}));
    }
}

TEST_F(HistoryStoreTest, AHistoryThatCannotBeReadAtAllIsMovedAsideBeforeTheFirstWrite) {
    // Something is there that cannot be read as a file: it is neither destroyed nor in the way of new entries.
    fs::create_directories(file / "inside");
    // A directory standing where the file belongs is moved aside whole, with its content, so the
    // new file can take its place.
    HistoryStore store(folder.path());
    EXPECT_TRUE(store.all().empty());
    store.add(entry("after"));
    EXPECT_TRUE(fs::is_directory(folder / "history.json.unreadable" / "inside"));
    EXPECT_EQ(entryTexts(HistoryStore(folder.path()).all()), (std::vector<std::string>{"after"}));
}

TEST_F(HistoryStoreTest, ConcurrentAddsAreAllKeptInMemoryAndOnDisk) {
    HistoryStore store(folder.path());
    // Six threads add forty entries each through one store with no outside locking, 240 entries in
    // all.
    constexpr int threads = 6, perThread = 40;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&store, t] {
            for (int i = 0; i < perThread; ++i) store.add(entry(std::to_string(t) + ":" + std::to_string(i)));
        });
    }
    for (auto& worker : workers) worker.join();

    const auto all = store.all();
    ASSERT_EQ(all.size(), static_cast<std::size_t>(threads * perThread));
    // Each thread's entries keep their order.
    for (int t = 0; t < threads; ++t) {
        // Scanning all() from the front must meet thread t's entries as 39, 38 and so on down to
        // 0; next ending at −1 proves that all forty were seen in that order.
        int next = perThread - 1;
        for (const auto& e : all) {
            if (e.text.starts_with(std::to_string(t) + ":")) {
                EXPECT_EQ(e.text, std::to_string(t) + ":" + std::to_string(next--));
            }
        }
        EXPECT_EQ(next, -1);
    }
    // The file ends up with the latest list, never an older copy written late.
    EXPECT_EQ(HistoryStore(folder.path()).all(), all);
}

TEST_F(HistoryStoreTest, AFailedWriteIsLoggedAndMemoryStaysAhead) {
    // The folder "missing" does not exist yet, so writing the file fails.
    HistoryStore store(folder / "missing");
    LogCapture log;
    store.add(entry("kept in memory"));
    EXPECT_TRUE(log.contains(platform::LogLevel::error, "Не удалось записать историю: "));
    EXPECT_EQ(store.all().size(), 1u);

    // Once the folder exists, the next add writes the whole in-memory list, including the entry
    // that failed before.
    fs::create_directories(folder / "missing");
    store.add(entry("written"));
    EXPECT_EQ(HistoryStore(folder / "missing").all().size(), 2u);
}

}  // namespace
}  // namespace quendel
