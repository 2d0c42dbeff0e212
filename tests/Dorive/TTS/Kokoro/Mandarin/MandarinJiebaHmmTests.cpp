/*
 * Tests the Jieba HMM word segmenter and the loader of its three tables. The tables are raw
 * little-endian floats: 4 start scores (16 bytes), a 4×4 transition matrix (64 bytes), and
 * emission records of a code point plus four scores. In this file the states are indexed 0 begin,
 * 1 middle, 2 end, 3 single. The tests cover load errors in file order, the encoding round trip,
 * tie breaking, damaged emission tables, and a cross-check against jieba's own cut, read from a
 * folder named by an environment variable.
 */
#include "../../../TextBytes.hpp"
#include "Dorive/TTS/KokoroAne/G2P/Mandarin/MandarinJiebaHmm.hpp"
#include "Dorive/TTS/KokoroAne/G2P/Mandarin/MandarinText.hpp"
#include "MandarinFixtures.hpp"
#include "Platform/Files/Files.hpp"
#include "support/Mutations.hpp"
#include "support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>

using dorive::MandarinJiebaHmm;
using dorive::MandarinJiebaHmmTables;
using JiebaLoadError = MandarinJiebaHmmTables::LoadError;

namespace {

// A start score of minus infinity keeps a path from starting in the middle or end state.
constexpr float minusInfinity = -std::numeric_limits<float>::infinity();

using dorivetest::bytes;

// Start: begin and single 0; every transition 0.
std::string flatStart() { return mandarintest::floatBytes({0, minusInfinity, minusInfinity, 0}); }
// Every transition scores 0, so only the emission scores and the tie rules shape a cut.
std::string flatTrans() { return mandarintest::floatBytes(std::vector<float>(16, 0)); }

MandarinJiebaHmm segmenter(const std::string& emit, const std::string& start = flatStart(),
                           const std::string& trans = flatTrans()) {
    return MandarinJiebaHmm(MandarinJiebaHmmTables(bytes(start), bytes(trans), bytes(emit)));
}

// Returns the load error's message; any other exception propagates.
std::string loadError(const std::string& start, const std::string& trans, const std::string& emit) {
    try {
        MandarinJiebaHmmTables(bytes(start), bytes(trans), bytes(emit));
    } catch (const JiebaLoadError& error) {
        return error.what();
    }
    return "no error";
}

}  // namespace

TEST(MandarinJiebaHmmTest, TableFilesAreCheckedInOrder) {
    const std::string start = flatStart();
    const std::string trans = flatTrans();
    const std::string record = mandarintest::emitBytes({{U'我', {-1, -2, -3, -4}}});
    // The emission "x" in the first two cases is never reported, because the start or transition
    // table fails first. The last two cases reject a code point above U+10FFFF and a surrogate.
    const std::vector<std::pair<std::array<std::string, 3>, std::string>> cases = {
        {{start.substr(1), "", "x"}, "Jieba HMM table start has size 15 bytes, expected 16"},
        {{start, "", "x"}, "Jieba HMM table trans has size 0 bytes, expected 64"},
        {{start, trans, record + "x"}, "Jieba HMM table emit (size not a multiple of 20) is truncated"},
        {{start, trans, record + mandarintest::emitBytes({{0x110000, {0, 0, 0, 0}}})},
         "Jieba HMM table emit codepoint U+110000 is truncated"},
        {{start, trans, mandarintest::emitBytes({{0xD800, {0, 0, 0, 0}}})}, "Jieba HMM table emit codepoint U+d800 is truncated"},
    };
    for (const auto& [files, message] : cases) EXPECT_EQ(loadError(files[0], files[1], files[2]), message);

    try {
        // The transition table is 4 bytes short (60 of 64). The structured fields must carry the
        // same facts as the message.
        MandarinJiebaHmmTables(bytes(start), bytes(trans.substr(4)), {});
        FAIL() << "no error";
    } catch (const JiebaLoadError& error) {
        EXPECT_EQ(error.kind(), JiebaLoadError::Kind::wrongSize);
        EXPECT_EQ(error.payload(), "trans");
        EXPECT_EQ(error.expected(), 64);
        EXPECT_EQ(error.actual(), 60);
    }
}

TEST(MandarinJiebaHmmTest, ParsedTablesLaterRecordsWinAndEncodingRoundTrips) {
    // Row-major layout: trans[i][j] reads back as 4·i + j.
    const std::string trans = mandarintest::floatBytes({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15});
    const MandarinJiebaHmmTables tables(
        bytes(mandarintest::floatBytes({-0.5f, minusInfinity, minusInfinity, -1.25f})), bytes(trans),
        bytes(mandarintest::emitBytes({{U'我', {-1, -2, -3, -4}}, {U'们', {-5, -6, -7, -8}}, {U'我', {-9, -9, -9, -9}}})));
    EXPECT_EQ(tables.start()[3], -1.25);
    EXPECT_EQ(tables.trans()[0][3], 3);  // begin -> single
    EXPECT_EQ(tables.trans()[3][3], 15);
    EXPECT_EQ(tables.emit().size(), 2u);
    EXPECT_EQ((*tables.emission("我"))[0], -9);
    EXPECT_EQ(tables.emission("你"), nullptr);

    // encoded() writes the tables back in file form, and loading that form must give the same
    // tables.
    const auto files = MandarinJiebaHmmTables::encoded(tables.start(), tables.trans(), tables.emit());
    const MandarinJiebaHmmTables again(files.start, files.trans, files.emit);
    EXPECT_EQ(again.start(), tables.start());
    EXPECT_EQ(again.trans(), tables.trans());
    EXPECT_EQ(again.emit(), tables.emit());
    // Records come out sorted by code point: 们 (U+4EEC) before 我 (U+6211).
    EXPECT_EQ(files.emit[0], 0xEC);

    testsupport::TemporaryFolder folder;
    // The start and transition files are written in full, and the emission file is left out.
    std::ofstream(folder / "jieba_hmm_start.bin", std::ios::binary).write(reinterpret_cast<const char*>(files.start.data()), 16);
    std::ofstream(folder / "jieba_hmm_trans.bin", std::ios::binary).write(reinterpret_cast<const char*>(files.trans.data()), 64);
    EXPECT_THROW(MandarinJiebaHmmTables::load(folder.path()), platform::files::FileError);  // no emission file
    // An empty emission file is valid and yields no records.
    std::ofstream(folder / "jieba_hmm_emit.bin", std::ios::binary);
    EXPECT_TRUE(MandarinJiebaHmmTables::load(folder.path()).emit().empty());
}

TEST(MandarinJiebaHmmTest, TiesAndUnknownCharacters) {
    // With every character unknown all paths score alike, so the tie rules alone decide: the earlier
    // predecessor wins, and the text ends in a word of two or more characters.
    const auto unknown = segmenter("");
    // An empty text gives no words. "abc" splits as a single "a" and then "bc", so that the text
    // still ends in a longer word.
    const std::vector<std::pair<std::string, std::vector<std::string>>> ties = {
        {"", {}}, {"a", {"a"}}, {"ab", {"ab"}}, {"abc", {"a", "bc"}}, {"abcd", {"ab", "cd"}},
    };
    for (const auto& [text, words] : ties) EXPECT_EQ(unknown.segment(text), words) << text;

    // Known characters decide by their scores; an unknown one outweighs any known score.
    const auto known = segmenter(mandarintest::emitBytes({
        {U'我', {-9, -9, -9, -1}},
        {U'你', {-1, -9, -9, -9}},
        {U'们', {-9, -9, -1, -9}},
        {U'N', {NAN, NAN, NAN, NAN}},
    }));
    // 我 scores best as a single, 你 as a begin and 们 as an end, so 我你们 cuts as 我 + 你们. A character
    // whose scores are all NaN cuts like the unknown X.
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"我你们", {"我", "你们"}},
        {"你们我", {"你们", "我"}},
        {"我我", {"我", "我"}},
        {"我X", {"我X"}},
        {"我N", {"我N"}},
        {"你\u0301们", {"你\u0301们"}},  // a cluster with a combining mark is one unknown character
    };
    for (const auto& [text, words] : cases) EXPECT_EQ(known.segment(text), words) << text;
}

// Each damaged table must either load and segment, or throw a load error, within five seconds.
// Only load errors are caught.
TEST(MandarinJiebaHmmTest, DamagedTableFilesNeverCrash) {
    const std::string emit = mandarintest::emitBytes({{U'我', {-1, -2, -3, -4}}, {U'们', {-5, -6, -7, -8}}});
    for (const auto& damaged : testsupport::mutationsOf(emit, 36, 200)) {
        EXPECT_TRUE(testsupport::finishesWithin(std::chrono::seconds(5), [&] {
            try {
                segmenter(damaged).segment("我们我们");
            } catch (const JiebaLoadError&) {
            }
        }));
    }
}

// python3-jieba's tables converted by scripts/convert_jieba_hmm.py, with jieba's HMM-only cut of a corpus
// (the CTest fixture JiebaCrossCheckData writes them and names the folder in QUENDEL_JIEBA_CROSS_CHECK_DIR).
// jieba cuts with its own (double) tables. Wherever the two cuts differ, both tag paths must score exactly the
// same under the converted tables: a tie, which the two segmenters break differently.
TEST(MandarinJiebaCrossCheck, CutsAsJiebaHmmOnlyDoesExceptAtTies) {
    // The test is skipped when the data folder's variable is unset.
    const char* folder = std::getenv("QUENDEL_JIEBA_CROSS_CHECK_DIR");
    if (!folder) GTEST_SKIP() << "run through ctest, whose fixture JiebaCrossCheckData prepares the data";
    const std::filesystem::path data(folder);
    const auto tables = MandarinJiebaHmmTables::load(data);
    // More than 5000 emission records are required, so a nearly empty data folder fails instead of
    // passing trivially.
    ASSERT_GT(tables.emit().size(), 5000u);
    const MandarinJiebaHmm hmm(tables);

    // The score of a tag path, added up in the same order as the segmenter does.
    const auto pathScore = [&](const std::vector<std::string>& chars, const std::vector<std::size_t>& lengths) {
        // Tags a word of length 1 as single (3), and a longer one as begin, middles, end: length 3
        // gives 0, 1, 2.
        std::vector<int> states;
        for (std::size_t length : lengths) {
            if (length == 1) {
                states.push_back(3);
            } else {
                states.push_back(0);
                for (std::size_t k = 2; k < length; ++k) states.push_back(1);
                states.push_back(2);
            }
        }
        // An unknown character scores unknownCharLogProb in every state.
        const auto emission = [&](std::size_t t, int s) {
            const auto* scores = tables.emission(chars[t]);
            return scores ? (*scores)[static_cast<std::size_t>(s)] : MandarinJiebaHmmTables::unknownCharLogProb;
        };
        double score = tables.start()[static_cast<std::size_t>(states[0])] + emission(0, states[0]);
        for (std::size_t t = 1; t < chars.size(); ++t) {
            // The order of additions matters because the paths are compared with exact equality,
            // and a different order could round differently.
            score = emission(t, states[t]) +
                    (score + tables.trans()[static_cast<std::size_t>(states[t - 1])][static_cast<std::size_t>(states[t])]);
        }
        return score;
    };

    std::ifstream corpus(data / "corpus.txt");
    std::ifstream expected(data / "jieba_cut.txt");
    std::string line;
    std::string cut;
    std::size_t lines = 0;
    std::size_t ties = 0;
    // Corpus lines and cut lines are read in pairs, stopping at the end of the shorter file.
    while (std::getline(corpus, line) && std::getline(expected, cut)) {
        ++lines;
        const auto chars = dorive::MandarinText::characters(line);
        const auto ours = hmm.wordLengths(chars);
        std::vector<std::size_t> theirs;
        std::istringstream words(cut);
        // jieba's words are separated by white space. Each word's length is counted in
        // MandarinText characters, so the lengths line up with the indexes of `chars`.
        for (std::string word; words >> word;) theirs.push_back(dorive::MandarinText::characters(word).size());
        // Only differing cuts are counted as ties and checked for equal scores.
        if (ours == theirs) continue;
        ++ties;
        EXPECT_EQ(pathScore(chars, ours), pathScore(chars, theirs)) << "line " << lines << ": " << line << " / " << cut;
    }
    // At least 1000 lines must be compared, so the check cannot pass on a stub corpus.
    EXPECT_GT(lines, 1000u);
    std::cout << lines << " lines, " << ties << " cut differently at exact ties\n";
}
