/*
 * Checks how LuxTtsG2p reads its two resources: the columns of the deflated tab-separated lexicon,
 * and the phrases, homographs, flag sets and letters of the aux JSON. Shape errors in either file
 * throw a LuxTtsError of kind tokenizerFailed with a fixed message. Missing files and JSON syntax
 * errors escape as other exception types. The last test builds converters from mutated compressed
 * bytes, mutated lexicon text and mutated JSON, runs one conversion on each, and expects both
 * accepted and rejected builds where it checks for them.
 */
#include "LuxTtsG2pFixture.hpp"

#include "Dorive/Shared/ModuleBundle.hpp"
#include "Dorive/TTS/LuxTts/LuxTtsError.hpp"
#include "Platform/Files/Files.hpp"
#include "Platform/Files/JsonFile.hpp"
#include "support/Mutations.hpp"
#include "support/TemporaryFolder.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <string>

using namespace dorive;
using luxtts_g2p_fixture::auxJson;
using luxtts_g2p_fixture::lexiconText;

namespace {

// All four required keys, present and empty: enough for a build, as the blank-lexicon case below
// shows.
const std::string minimalAux = R"({"phrases": {}, "homographs": {}, "flag_sets": {}, "letters": {}})";

// Writes both files under their fixed names, so each call replaces the files of the call before.
LuxTtsG2p build(const testsupport::TemporaryFolder& folder, const std::string& lexicon, const std::string& aux) {
    const auto files = luxtts_g2p_fixture::write(folder.path(), lexicon, aux);
    return LuxTtsG2p(files.lexicon, files.aux);
}

// The message of the LuxTtsError the build throws, or a note that it threw something else or nothing.
std::string tokenizerFailure(const std::function<void()>& buildIt) {
    // Turns the outcome into one string so a single EXPECT_EQ covers it. It returns the text of a
    // tokenizerFailed error, a marker for other kinds, the prefixed what() of other standard
    // exceptions, or "no error". Exceptions not derived from std::exception propagate.
    try {
        buildIt();
    } catch (const LuxTtsError& error) {
        return error.kind() == LuxTtsError::Kind::tokenizerFailed ? error.text() : "another LuxTtsError";
    } catch (const std::exception& error) {
        return std::string("not a LuxTtsError: ") + error.what();
    }
    return "no error";
}

}  // namespace

TEST(LuxTtsG2pResources, ReadsLexiconColumnsAsWritten) {
    testsupport::TemporaryFolder folder;
    const std::string lexicon =
        "\n"
        "four\tm\t\tu\n"
        "empty\t\n"
        "notab\n"
        "all\t1\t2\t3\t4\t5\t6\t7\t8\textra\n"
        "crlf\tm\tf\r\n"
        "twice\tfirst\n"
        "twice\tsecond\tfin\n"
        "Twice\tcapital\n"
        "\n\n";
    // The lexicon has blank lines at both ends, an empty mid, a line without a tab, more fields
    // than columns, a CRLF ending, a repeated word and a capitalised twin.
    const auto g2p = build(folder, lexicon, minimalAux);
    using Row = LuxTtsG2p::Row;
    // Empty fields after mid become nullopt, while an empty mid stays an empty string. For 'all',
    // the fields '8' and 'extra' past the seventh column are dropped. The '\r' stays in the last
    // field, and the second 'twice' replaces the first.
    const std::pair<const char*, Row> rows[] = {
        {"four", Row{"m", std::nullopt, "u"}},
        {"empty", Row{""}},
        {"all", Row{"1", "2", "3", "4", "5", "6", "7"}},
        {"crlf", Row{"m", "f\r"}},
        {"twice", Row{"second", "fin"}},
        {"Twice", Row{"capital"}},
    };
    for (const auto& [word, row] : rows) {
        const auto found = g2p.entries().find(word);
        ASSERT_NE(found, g2p.entries().end()) << word;
        EXPECT_EQ(found->second, row) << word;
    }
    // Six keys remain: blank lines add nothing and the duplicate collapses into one.
    EXPECT_EQ(g2p.entries().size(), std::size(rows)) << "the line without a tab is skipped";

    // A converter is never left empty, not even by a move.
    auto copy = g2p;
    const auto moved = std::move(copy);
    // The fixture rows are not empty, so equal sizes show that the moved-from copy kept its
    // entries.
    EXPECT_EQ(copy.entries().size(), moved.entries().size());  // NOLINT(bugprone-use-after-move)

    const auto onlyEmptyLines = build(folder, "\n\n\n", minimalAux);
    EXPECT_TRUE(onlyEmptyLines.entries().empty());
    // With no phrases the longest phrase length still counts as one word.
    EXPECT_EQ(onlyEmptyLines.maxPhraseLength(), 1u);
}

TEST(LuxTtsG2pResources, ReadsPhrasesWordClassesAndLetters) {
    testsupport::TemporaryFolder folder;
    // Unknown keys inside a phrase and at the top level are ignored. 'flags' counts only as a list
    // of strings, and "unknown" names no flag set.
    const std::string aux = R"({
      "phrases": {
        "a b": {"mid": "m", "midcap": "M", "final": "f", "vowel": "v", "start": "s", "startcap": "S", "r": "rr",
                "flags": ["x", "$atend"], "other": 1},
        "c  d": {"final": 7, "flags": "$atend"},
        "e f g": {"flags": [1, "$atend"]}
      },
      "homographs": {"lead": {"verb": "liːd", "noun": "lɛd"}},
      "flag_sets": {"verbf": ["to"], "pause": ["but"], "brk": ["and", "but"], "allcaps": ["nasa", "ok"],
                    "abbrev": ["ok", "etc"], "unknown": ["x"]},
      "letters": {"a": "eɪ"},
      "ignored": true
    })";
    const auto g2p = build(folder, "w\tm\n", aux);

    using Entry = LuxTtsG2p::PhraseEntry;
    // The 'r' key fills the seventh slot and the '$atend' flag sets atEndOnly; 'x' and 'other'
    // leave no trace.
    EXPECT_EQ(g2p.phrases().at("a b"), (Entry{"m", "M", "f", "v", "s", "S", "rr", true}));
    EXPECT_EQ(g2p.phrases().at("c  d"), Entry{}) << "a number is no form and a string is no flag list";
    EXPECT_FALSE(g2p.phrases().at("e f g").atEndOnly) << "a flag list with a number counts as empty";
    // 'e f g' has three words, the longest key here.
    EXPECT_EQ(g2p.maxPhraseLength(), 3u);

    EXPECT_EQ(g2p.homographs().at("lead").at("noun"), "lɛd");
    EXPECT_EQ(g2p.verbf(), LuxTtsG2p::StringSet{"to"});
    EXPECT_TRUE(g2p.verbsf().empty());
    EXPECT_TRUE(g2p.pastf().empty());
    // 'but' is in both pause and brk, and the pause words hold the union of the two sets.
    EXPECT_EQ(g2p.pauseWords(), (LuxTtsG2p::StringSet{"but", "and"}));
    // 'ok' is listed under both allcaps and abbrev and is left out of allcapsWords, while 'etc'
    // appears only under abbrev.
    EXPECT_EQ(g2p.allcapsWords(), LuxTtsG2p::StringSet{"nasa"});
    EXPECT_EQ(g2p.letters().at("a"), "eɪ");

    // A two-space key counts its words but is kept as written.
    const auto spaced = build(folder, "w\tm\n", R"({"phrases": {"x  y": {"mid": "m"}}, "homographs": {},
                                                     "flag_sets": {}, "letters": {}})");
    EXPECT_EQ(spaced.maxPhraseLength(), 2u);
    EXPECT_TRUE(spaced.phrases().contains("x  y"));
}

TEST(LuxTtsG2pResources, RejectsBrokenResourcesWithTheirOwnErrors) {
    testsupport::TemporaryFolder folder;
    // Valid fixture files; each broken case below replaces just one of them.
    const auto files = luxtts_g2p_fixture::write(folder.path(), lexiconText(), auxJson());

    platform::files::writeAtomically(folder / "plain.tsv", std::string_view("w\tm\n"));
    // A lexicon written without deflating fails to decompress; only the message prefix is checked.
    EXPECT_EQ(tokenizerFailure([&] { LuxTtsG2p(folder / "plain.tsv", files.aux); }).rfind("cannot decompress lexicon: ", 0),
              0u);
    // The byte after 'caf' decompresses without error but makes the text invalid UTF-8.
    platform::files::writeAtomically(folder / "latin1.zz", luxtts_g2p_fixture::deflated("caf\xE9\tm\n"));
    EXPECT_EQ(tokenizerFailure([&] { LuxTtsG2p(folder / "latin1.zz", files.aux); }), "lexicon is not UTF-8");

    const std::string malformed = "malformed G2P aux JSON";
    // Each case breaks one shape rule, and all give the same message. The rules broken are a
    // non-object root, a missing required key, a phrase that is not an object, and a homograph
    // form or form map of the wrong type. The rest are a flag set that is not a string list and
    // letters of the wrong type. A phrase form of the wrong type, by contrast, is tolerated.
    const std::pair<const char*, std::string> auxCases[] = {
        {"[]", malformed},
        {R"({"homographs": {}, "flag_sets": {}, "letters": {}})", malformed},
        {R"({"phrases": {"a b": "m"}, "homographs": {}, "flag_sets": {}, "letters": {}})", malformed},
        {R"({"phrases": {}, "homographs": {"lead": {"verb": 1}}, "flag_sets": {}, "letters": {}})", malformed},
        {R"({"phrases": {}, "homographs": {"lead": []}, "flag_sets": {}, "letters": {}})", malformed},
        {R"({"phrases": {}, "homographs": {}, "flag_sets": {"verbf": "to"}, "letters": {}})", malformed},
        {R"({"phrases": {}, "homographs": {}, "flag_sets": {"verbf": ["to", 2]}, "letters": {}})", malformed},
        {R"({"phrases": {}, "homographs": {}, "flag_sets": {}})", malformed},
        {R"({"phrases": {}, "homographs": {}, "flag_sets": {}, "letters": 5})", malformed},
        {R"({"phrases": {}, "homographs": {}, "flag_sets": {}, "letters": {"a": ["eɪ"]}})", malformed},
    };
    for (const auto& [aux, expected] : auxCases) {
        platform::files::writeAtomically(folder / "aux.json", std::string_view(aux));
        EXPECT_EQ(tokenizerFailure([&] { LuxTtsG2p(files.lexicon, folder / "aux.json"); }), expected) << aux;
    }

    // Read and syntax errors pass through as their own kinds.
    platform::files::writeAtomically(folder / "aux.json", std::string_view("{\"phrases\": "));
    // Truncated JSON throws the platform JSON error rather than a LuxTtsError.
    EXPECT_THROW(LuxTtsG2p(files.lexicon, folder / "aux.json"), platform::JsonError);
    // A missing file throws an exception that is not a LuxTtsError, so only the prefix is checked.
    EXPECT_EQ(tokenizerFailure([&] { LuxTtsG2p(folder / "missing.zz", files.aux); }).rfind("not a LuxTtsError", 0), 0u);
    EXPECT_EQ(tokenizerFailure([&] { LuxTtsG2p(files.lexicon, folder / "missing.json"); }).rfind("not a LuxTtsError", 0),
              0u);
}

// The resources are not shipped yet. Nothing is written into the bundle here: other engines' tests rely on the
// text path failing cleanly without them and may run at the same time.
TEST(LuxTtsG2pResources, SaysWhenTheSdkBundleLacksTheResources) {
    // If the bundle ships both resources, the default constructor could succeed, so the test skips
    // instead of expecting the error.
    const auto& bundle = moduleBundle();
    if (bundle.url(LuxTtsG2p::lexiconResourceName, LuxTtsG2p::lexiconResourceExtension) &&
        bundle.url(LuxTtsG2p::auxResourceName, LuxTtsG2p::auxResourceExtension)) {
        GTEST_SKIP() << "the bundle beside the test program ships the G2P resources";
    }
    // The default constructor looks its resources up in the module bundle.
    EXPECT_EQ(tokenizerFailure([] { LuxTtsG2p(); }), "bundled G2P resources missing");
}

TEST(LuxTtsG2pResources, MutatedResourcesBuildOrFailCleanly) {
    testsupport::TemporaryFolder folder;
    const auto files = luxtts_g2p_fixture::write(folder.path(), lexiconText(), auxJson());
    // Running one conversion on each built converter makes the loaded tables get used, not just
    // parsed.
    const auto convert = [](const LuxTtsG2p& g2p) {
        (void)g2p.phonemizeNormalized("The dog, of course, will read \"up to date\" NASA's dogHouse-books. Nice!");
    };

    const auto compressedLexicon = luxtts_g2p_fixture::deflated(lexiconText());
    // Mutating the compressed bytes must get at least one build rejected.
    const auto compressedRun = testsupport::runMutations(
        {.name = "LuxTts lexicon, compressed", .seed = 40, .count = 200}, compressedLexicon,
        [&](const std::vector<std::uint8_t>& bytes) {
            platform::files::writeAtomically(folder / "mutated.zz", bytes);
            convert(LuxTtsG2p(folder / "mutated.zz", files.aux));
        });
    EXPECT_GT(compressedRun.rejected, 0);

    // Mutated text is deflated again before writing, so it reaches the lexicon parser; at least
    // one mutation must still build.
    const auto textRun = testsupport::runMutations(
        {.name = "LuxTts lexicon, text", .seed = 41, .count = 200}, lexiconText(), [&](const std::string& text) {
            platform::files::writeAtomically(folder / "mutated.zz", luxtts_g2p_fixture::deflated(text));
            convert(LuxTtsG2p(folder / "mutated.zz", files.aux));
        });
    EXPECT_GT(textRun.accepted, 0);

    // JSON mutations must give both accepted and rejected builds.
    const auto auxRun = testsupport::runMutations(
        {.name = "LuxTts G2P aux JSON", .seed = 42, .count = 300}, auxJson(), [&](const std::string& aux) {
            platform::files::writeAtomically(folder / "mutated.json", std::string_view(aux));
            convert(LuxTtsG2p(files.lexicon, folder / "mutated.json"));
        });
    EXPECT_GT(auxRun.rejected, 0);
    EXPECT_GT(auxRun.accepted, 0);
}
