/*
 * Tests the LuxTTS phoneme table and its lookup. The table has one line per token, a tab and an
 * integer id. Text is matched one Unicode scalar at a time, and unknown scalars are dropped and
 * reported once on standard error. Malformed tables must fail naming the offending line, and
 * randomly mutated tables must either load or fail with the tokenizer error.
 */
#include "Dorive/TTS/LuxTts/LuxTtsError.hpp"
#include "Dorive/TTS/LuxTts/LuxTtsTokenizer.hpp"
#include "Platform/Files/Files.hpp"
#include "support/Mutations.hpp"
#include "support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace dorive;

namespace {

std::filesystem::path writeTable(const testsupport::TemporaryFolder& folder, const std::string& text) {
    const auto path = folder / "tokens.txt";
    platform::files::writeAtomically(path, std::string_view(text));
    return path;
}

// The ids of the text and what the tokenizer wrote to standard error meanwhile.
std::pair<std::vector<std::int64_t>, std::string> idsAndLog(const LuxTtsTokenizer& tokenizer, const std::string& text) {
    testing::internal::CaptureStderr();
    auto ids = tokenizer.tokenIds(text);
    return {ids, testing::internal::GetCapturedStderr()};
}

}  // namespace

TEST(LuxTtsTokenizer, LooksUpScalarsAndNamesTheUnknownOnesOnce) {
    testsupport::TemporaryFolder folder;
    // Blank lines are skipped, and a leading + and negative ids are accepted. The multi-scalar
    // entry still counts toward the five entries, although text lookup never matches it.
    const LuxTtsTokenizer tokenizer(writeTable(folder, "_\t0\na\t5\n\nb\t+7\n\xC9\x99\t-3\nlong token\t9\n"));
    EXPECT_EQ(tokenizer.padId(), 0);
    EXPECT_EQ(tokenizer.vocabSize(), 5u);

    const auto [aba, abaLog] = idsAndLog(tokenizer, "aba\xC9\x99");
    EXPECT_EQ(aba, (std::vector<std::int64_t>{5, 7, 5, -3}));
    EXPECT_EQ(abaLog, "");
    const auto [axa, axaLog] = idsAndLog(tokenizer, "axa");
    EXPECT_EQ(axa, (std::vector<std::int64_t>{5, 5}));
    EXPECT_NE(axaLog.find("Skipped OOV phoneme tokens: x\n"), std::string::npos) << axaLog;
    // Distinct unknowns in ascending order, a space among them; a base letter and its combining mark are two.
    const auto [yxxy, yxxyLog] = idsAndLog(tokenizer, "yx xya\xCC\x81");
    // Only the final a is known. The logged set names each unknown once, sorted, with the space
    // itself as the first entry.
    EXPECT_EQ(yxxy, (std::vector<std::int64_t>{5}));
    EXPECT_NE(yxxyLog.find("Skipped OOV phoneme tokens:   x y \xCC\x81\n"), std::string::npos) << yxxyLog;
    const auto [none, noneLog] = idsAndLog(tokenizer, "");
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(noneLog, "");

    // The list form matches whole strings, so long token is found and zz is dropped.
    EXPECT_EQ(tokenizer.tokenIds(std::vector<std::string>{"a", "zz", "b", "long token"}),
              (std::vector<std::int64_t>{5, 7, 9}));
}

TEST(LuxTtsTokenizer, RejectsMalformedTablesWithTheOffendingLine) {
    // The cases are an empty id, a space in place of the tab, a trailing carriage return kept as
    // part of the line, a third column, an id too large for 64 bits, a repeated token, and tables
    // with no pad token _.
    const std::pair<std::string, std::string> rows[] = {
        {"_\t0\na\t\n", "LuxTTS tokenizer failure: malformed tokens.txt line: a\t"},
        {"_\t0\na 5\n", "LuxTTS tokenizer failure: malformed tokens.txt line: a 5"},
        {"_\t0\na\t5\r\n", "LuxTTS tokenizer failure: malformed tokens.txt line: a\t5\r"},
        {"_\t0\na\t5\t6\n", "LuxTTS tokenizer failure: malformed tokens.txt line: a\t5\t6"},
        {"_\t0\na\t99999999999999999999\n", "LuxTTS tokenizer failure: malformed tokens.txt line: a\t99999999999999999999"},
        {"_\t0\n_\t1\n", "LuxTTS tokenizer failure: duplicate token: _"},
        {"a\t1\nb\t2\n", "LuxTTS tokenizer failure: tokens.txt has no pad token '_'"},
        {"", "LuxTTS tokenizer failure: tokens.txt has no pad token '_'"},
    };
    for (const auto& [table, message] : rows) {
        testsupport::TemporaryFolder folder;
        try {
            LuxTtsTokenizer tokenizer(writeTable(folder, table));
            ADD_FAILURE() << "accepted: " << table;
        } catch (const LuxTtsError& error) {
            EXPECT_EQ(error.kind(), LuxTtsError::Kind::tokenizerFailed);
            EXPECT_EQ(std::string(error.what()), message);
        }
    }
    testsupport::TemporaryFolder folder;
    try {
        LuxTtsTokenizer tokenizer(folder / "missing.txt");
        ADD_FAILURE() << "read a missing file";
    } catch (const LuxTtsError& error) {
        // Only the prefix is fixed; the rest is the system's reason for the failed read.
        EXPECT_EQ(std::string(error.what()).rfind("LuxTTS tokenizer failure: cannot read " + (folder / "missing.txt").string() + ": ", 0), 0u)
            << error.what();
    }
}

TEST(LuxTtsTokenizer, MutatedTablesAreReadOrRejectedCleanly) {
    testsupport::TemporaryFolder folder;
    const std::string original = "_\t0\na\t5\nb\t7\n\xC9\x99\t12\n";
    const auto outcome = testsupport::runMutations(
        {.name = "LuxTts tokens.txt", .seed = 40, .count = 300}, original, [&](const std::string& table) {
            const LuxTtsTokenizer tokenizer(writeTable(folder, table));
            // Standard error is captured so that reports of unknown scalars from mutated tables
            // stay out of the test log.
            testing::internal::CaptureStderr();
            (void)tokenizer.tokenIds("ab\xC9\x99 x");
            (void)testing::internal::GetCapturedStderr();
        });
    EXPECT_GT(outcome.rejected, 0);
    EXPECT_GT(outcome.accepted, 0);
}
