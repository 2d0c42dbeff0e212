/*
 * Tests the lexicon asset cache, which reads us_lexicon_cache.json from a folder, keeps only the
 * tokens of each word that are in the allowed set, and hands out the word map and the
 * case-sensitive map through lexicons(). ensureLoaded throws a processingFailed TTSError whose
 * payload says whether the file was missing, had no entries after filtering, or failed to decode.
 * A failed decode empties the cache. A cache whose case-sensitive map has entries skips the file
 * on later calls, while an empty map makes each call read the file again. Damaged files must end
 * in a load or an error within a time limit.
 */
#include "Dorive/TTS/Shared/LexiconAssetCache.hpp"
#include "Dorive/TTS/Shared/TTSError.hpp"
#include "TtsFixtures.hpp"
#include "support/Mutations.hpp"
#include "support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

using namespace dorive;
using hubtest::writeFile;

namespace {

// Most loads use this token set. "X" and "Y" are left out so filtering shows: "hello" loses its
// "X", and "xyz" ends up with no tokens.
const std::set<std::string> allowed = {"h", "ə", "l", "o", "ʊ", "A", "I"};

// Holds a lower word map, a caseSensitive map and an unknown "extra" key, which the loads in these
// tests accept.
std::string lexiconJson() {
    return R"({"lower": {"hello": ["h", "ə", "l", "X", "o", "ʊ"], "xyz": ["X", "Y"]},
               "caseSensitive": {"A": ["A"], "I": ["I"]}, "extra": 1})";
}

// Returns the payload of the TTSError the call throws and checks that its kind is
// processingFailed. If nothing is thrown, the test fails and an empty string comes back, so a
// following check on the payload fails too.
std::string processingPayload(const std::function<void()>& call) {
    try {
        call();
    } catch (const TTSError& error) {
        EXPECT_EQ(error.kind(), TTSError::Kind::processingFailed);
        return error.payload();
    }
    ADD_FAILURE() << "no TTSError";
    return {};
}

}  // namespace

TEST(LexiconAssetCache, LoadsFiltersAndKeepsItsState) {
    testsupport::TemporaryFolder folder;
    LexiconAssetCache cache;
    // The folder is still empty, and the error names the file it expected.
    EXPECT_EQ(processingPayload([&] { cache.ensureLoaded(folder.path(), allowed); }),
              "Missing lexicon cache (expected us_lexicon_cache.json)");

    writeFile(folder / "us_lexicon_cache.json", lexiconJson());
    cache.ensureLoaded(folder.path(), allowed);
    const auto first = cache.lexicons();
    // The disallowed "X" is dropped and the remaining tokens keep their order.
    EXPECT_EQ(first.word->at("hello"), (std::vector<std::string>{"h", "ə", "l", "o", "ʊ"}));
    // A word whose tokens are all filtered out stays in the map with an empty list.
    EXPECT_TRUE(first.word->at("xyz").empty());
    EXPECT_EQ(first.caseSensitive->at("A"), std::vector<std::string>{"A"});

    // Loaded with a non-empty case-sensitive map: the file is not read again.
    std::filesystem::remove(folder / "us_lexicon_cache.json");
    // The file is gone, yet nothing throws, because the case-sensitive map already has entries.
    cache.ensureLoaded(folder.path(), allowed);
    EXPECT_TRUE(cache.isLoaded());

    // A failed decode clears what was loaded; a pair handed out before stays as it was.
    LexiconAssetCache other;
    writeFile(folder / "us_lexicon_cache.json", lexiconJson());
    other.ensureLoaded(folder.path(), allowed);
    const auto handedOut = other.lexicons();
    // A file with no caseSensitive key counts as malformed, not as an empty map.
    writeFile(folder / "us_lexicon_cache.json", R"({"lower": {"a": ["h"]}})");
    LexiconAssetCache emptyCaseSensitive;
    EXPECT_NE(processingPayload([&] { emptyCaseSensitive.ensureLoaded(folder.path(), allowed); })
                  .find("Failed to load lexicon cache: "),
              std::string::npos);
    EXPECT_FALSE(emptyCaseSensitive.isLoaded());
    // handedOut came from the cache 'other', which still holds hello and xyz; rewriting the file
    // does not change it.
    EXPECT_EQ(handedOut.word->size(), 2u);
}

TEST(LexiconAssetCache, FileShapes) {
    testsupport::TemporaryFolder folder;
    const auto file = folder / "us_lexicon_cache.json";

    // No allowed tokens: every word stays, with no tokens.
    writeFile(file, lexiconJson());
    LexiconAssetCache none;
    // An empty allowed set strips every token, yet the load succeeds because the words themselves
    // are kept.
    none.ensureLoaded(folder.path(), {});
    EXPECT_TRUE(none.lexicons().word->at("hello").empty());

    writeFile(file, R"({"lower": {}, "caseSensitive": {"A": ["A"]}})");
    LexiconAssetCache emptyLower;
    // An empty lower map fails even when caseSensitive has entries.
    EXPECT_EQ(processingPayload([&] { emptyLower.ensureLoaded(folder.path(), allowed); }),
              "us_lexicon_cache.json had no entries within the allowed token set");

    // An empty case-sensitive map loads, but every call reads the file again.
    writeFile(file, R"({"lower": {"hello": ["h"]}, "caseSensitive": {}})");
    LexiconAssetCache rereads;
    rereads.ensureLoaded(folder.path(), allowed);
    writeFile(file, R"({"lower": {"bye": ["o"]}, "caseSensitive": {}})");
    // This second call sees the new file only because the case-sensitive map is empty.
    rereads.ensureLoaded(folder.path(), allowed);
    EXPECT_TRUE(rereads.lexicons().word->contains("bye"));

    // A cache loaded before is emptied by a malformed file.
    for (const char* bad : {R"({"lower": {"a": ["h"]}})", R"({"lower": {"a": "h"}, "caseSensitive": {}})",
                            R"({"lower": {"a": [1]}, "caseSensitive": {}})", "[1, 2]", "{not json"}) {
        // The shapes are a missing caseSensitive key, a form given as a string, a number token, a
        // top-level array and broken JSON.
        writeFile(file, bad);
        EXPECT_NE(processingPayload([&] { rereads.ensureLoaded(folder.path(), allowed); })
                      .find("Failed to load lexicon cache: "),
                  std::string::npos)
            << bad;
        // Each failure empties the word map, so the next iteration again starts from an empty
        // cache.
        EXPECT_TRUE(rereads.lexicons().word->empty());
        EXPECT_FALSE(rereads.isLoaded());
    }
}

TEST(LexiconAssetCache, DamagedFilesGiveErrorsNeverCrashes) {
    testsupport::TemporaryFolder folder;
    // Damaged copies of the fixture JSON come from the shared mutation helper, called with the
    // seed and count shown.
    const auto mutations = testsupport::mutationsOf(lexiconJson(), 35, 200);
    for (const auto& damaged : mutations) {
        writeFile(folder / "us_lexicon_cache.json", damaged);
        // TTSError is caught inside the body, so an error counts as finishing; a hang longer than
        // five seconds fails the check.
        EXPECT_TRUE(testsupport::finishesWithin(std::chrono::seconds(5), [&] {
            LexiconAssetCache cache;
            try {
                cache.ensureLoaded(folder.path(), allowed);
            } catch (const TTSError&) {
            }
        }));
    }
}
