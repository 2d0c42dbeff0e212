/*
 * Checks the Regex wrapper. It covers Unicode-aware matching with UTF-8 byte offsets, look-around,
 * options, capture groups, replacement templates and callbacks, and splitting. It also covers a
 * work budget against catastrophic backtracking and concurrent use of one compiled pattern.
 * Results come back as RegexMatch values whose text, offsets and groups are compared with expected
 * values.
 */
#include "Platform/Text/Regex.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using platform::text::Regex;
using platform::text::RegexError;
using platform::text::RegexMatch;

// Collects each match's text in order, so a whole result list compares in one expectation.
std::vector<std::string> texts(const std::vector<RegexMatch>& matches) {
    std::vector<std::string> out;
    for (const auto& m : matches) out.push_back(m.text());
    return out;
}

TEST(Regex, UnicodePropertiesLookaroundAndByteOffsets) {
    // Letters of any script; offsets are UTF-8 bytes even after a surrogate pair.
    Regex words(R"(\p{L}+)");
    // A four-byte character and a space come first, so the second word starts at byte 5. Its six
    // two-byte letters end at byte 17, and 42 is skipped because digits are not letters.
    const std::string text = "\xF0\x9F\x98\x80 \xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82, na\xC3\xAFve 42";
    auto matches = words.allMatches(text);
    ASSERT_EQ(texts(matches), (std::vector<std::string>{"\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82",
                                                        "na\xC3\xAFve"}));
    EXPECT_EQ(matches[0].begin(), 5u);
    EXPECT_EQ(matches[0].end(), 17u);
    EXPECT_EQ(text.substr(matches[1].begin(), matches[1].end() - matches[1].begin()), "na\xC3\xAFve");

    Regex beforeDollar(R"(\d+(?=\$))");
    // Look-ahead checks for $ without consuming it, so only the digits are returned, and 5 is
    // skipped.
    EXPECT_EQ(texts(beforeDollar.allMatches("5 apples, 10$ and 7$")), (std::vector<std::string>{"10", "7"}));
    Regex notAfterMinus(R"((?<!-)\b\d+)");
    // \b stops a match from starting on a later digit of a multi-digit negative number, past the
    // look-behind.
    EXPECT_EQ(texts(notAfterMinus.allMatches("-3 4 -5 6")), (std::vector<std::string>{"4", "6"}));

    // Searching from a byte offset keeps the text before it visible to look-behind.
    auto fromMiddle = notAfterMinus.firstMatch("-3 4 -5 6", 6);
    ASSERT_TRUE(fromMiddle);
    EXPECT_EQ(fromMiddle->text(), "6");
    // Offset 6 is the 5 of -5. Look-behind still sees the minus before it, so the first match is
    // the 6 at byte 8.
    EXPECT_EQ(fromMiddle->begin(), 8u);
    // A start offset past the end gives no match rather than an error.
    EXPECT_FALSE(notAfterMinus.firstMatch("-3 4", 99));
}

TEST(Regex, CaseInsensitiveGroupsAndWholeMatches) {
    // Case-insensitive matching covers Cyrillic letters, not only ASCII.
    Regex greeting("(привет)\\s+(мир)?", Regex::Options{.caseInsensitive = true});
    auto match = greeting.firstMatch("Скажи ПРИВЕТ  Мир!");
    ASSERT_TRUE(match);
    EXPECT_EQ(match->text(), "ПРИВЕТ  Мир");
    // Index 0 is the whole match, so capture groups start at 1; the two spaces fall between them.
    EXPECT_EQ(match->groups[1].text, "ПРИВЕТ");
    EXPECT_EQ(match->groups[2].text, "Мир");

    auto partial = greeting.firstMatch("привет ");
    ASSERT_TRUE(partial);
    // The optional group did not take part, so it reports matched as false instead of empty text.
    EXPECT_FALSE(partial->groups[2].matched);

    // matches needs the whole text to match, while contains accepts a match anywhere.
    EXPECT_TRUE(Regex("[a-z]+").matches("abc"));
    EXPECT_FALSE(Regex("[a-z]+").matches("abc1"));
    EXPECT_TRUE(Regex("[a-z]+").contains("123abc"));
    EXPECT_TRUE(Regex("^b$", Regex::Options{.multiline = true}).contains("a\nb\nc"));
    // Without multiline, ^ and $ anchor to the whole text, so a b between line breaks is not
    // found.
    EXPECT_FALSE(Regex("^b$").contains("a\nb\nc"));
    EXPECT_TRUE(Regex("a.b", Regex::Options{.dotMatchesLineBreaks = true}).contains("a\nb"));

    EXPECT_THROW(Regex("(unclosed"), RegexError);
    EXPECT_THROW(Regex("\\p{NoSuchProperty}"), RegexError);
    // Invalid UTF-8 in the subject is searched as U+FFFD.
    EXPECT_EQ(Regex("\\x{FFFD}").allMatches(std::string("a\xFF" "b")).size(), 1u);
}

TEST(Regex, ReplaceAndSplit) {
    Regex pair(R"((\w+)@(\w+))");
    EXPECT_EQ(pair.replaceAll("ann@home bob@work", "$2:$1"), "home:ann work:bob");
    // A backslash makes $1 literal. In $$1 the first $ has no digit after it and stays, and the $1
    // after it inserts ann.
    EXPECT_EQ(pair.replaceAll("ann@home", "\\$1 costs $$1"), "$1 costs $ann");
    EXPECT_EQ(pair.replaceAll("ann@home", "$3$0"), "$3ann@home");  // no group 3: literal
    Regex many("(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)(k)");
    // $11 names an existing group and inserts k, while $12 does not, so it becomes $1 followed by
    // a literal 2.
    EXPECT_EQ(many.replaceAll("abcdefghijk", "$11-$12"), "k-a2");

    Regex number(R"(\d+)");
    EXPECT_EQ(number.replaceAll("3 cats, 12 dogs",
                                [](const RegexMatch& m) { return std::to_string(std::stoi(m.text()) * 2); }),
              "6 cats, 24 dogs");
    // With no match, the text comes back unchanged.
    EXPECT_EQ(number.replaceAll("no digits", "x"), "no digits");

    Regex comma(R"(\s*,\s*)");
    // Spaces around commas belong to the separator, and two adjacent separators leave an empty
    // piece between them.
    EXPECT_EQ(comma.split("a , b,,c"), (std::vector<std::string>{"a", "b", "", "c"}));
    EXPECT_EQ(comma.split(""), (std::vector<std::string>{""}));
    EXPECT_EQ(Regex("").split("ab"), (std::vector<std::string>{"", "a", "b", ""}));
    // x* matches empty text at positions 0, 1 and 2, giving three insertions.
    EXPECT_EQ(Regex("x*").replaceAll("ab", "-"), "-a-b-");
}

// Nested repetition backtracks exponentially on a short text that almost matches. A bounded expression gives up
// after its budget; linear expressions keep working on long texts.
TEST(Regex, BoundedWorkStopsCatastrophicBacktrackingOnly) {
    const Regex::Options bounded{.boundedWork = true};
    // Forty a's followed by ! rule out any match, so nested quantifiers try every way of splitting
    // the a's.
    const std::string almost = std::string(40, 'a') + "!";
    for (const char* pattern : {"(a+)+$", "(a|aa)*$", "(?:a*)*b"}) {
        const Regex regex(pattern, bounded);
        const auto started = std::chrono::steady_clock::now();
        EXPECT_THROW(regex.allMatches(almost), platform::text::RegexBudgetError) << pattern;
        EXPECT_THROW(regex.matches(almost), platform::text::RegexBudgetError) << pattern;
        EXPECT_THROW(regex.replaceAll(almost, "x"), RegexError) << pattern;
        // The time bound confirms the budget stops the work early instead of letting the
        // backtracking finish.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20)) << pattern;
    }
    // Short texts are within the budget even for those expressions.
    EXPECT_EQ(Regex("(a+)+$", bounded).allMatches("aaab").size(), 0u);
    EXPECT_EQ(texts(Regex("(a+)+$", bounded).allMatches("baaa")), (std::vector<std::string>{"aaa"}));

    std::string prose;
    while (prose.size() < 400'000) prose += "Hello world, it's 42 times!\n   ";
    const Regex byteLevel(R"('s|'t|'re|'ve|'m|'ll|'d| ?\p{L}+| ?\p{N}+| ?[^\s\p{L}\p{N}]+|\s+(?!\S)|\s+)", bounded);
    // On 400 KB of prose, this linear pattern must give the same match count with and without the
    // budget, so the budget does not cut off ordinary work.
    EXPECT_EQ(byteLevel.allMatches(prose).size(), Regex(byteLevel.pattern()).allMatches(prose).size());
}

TEST(Regex, OnePatternServesManyThreads) {
    const Regex word(R"(\p{Lu}\p{Ll}+)");
    // Odd threads use the original and even threads the copy, so a pattern and its copy are both
    // used concurrently.
    const Regex copy = word;
    std::vector<std::thread> threads;
    std::vector<int> counts(8, 0);
    for (int t = 0; t < 8; ++t) {
        // Each thread writes only its own slot in counts, so no lock is needed.
        threads.emplace_back([&, t] {
            const Regex& r = t % 2 ? word : copy;
            for (int i = 0; i < 300; ++i) counts[t] += static_cast<int>(r.allMatches("Ärger mit Öl und Übel").size());
        });
    }
    for (auto& thread : threads) thread.join();
    // Three capitalised words per call over 300 calls give 900 per thread.
    for (int count : counts) EXPECT_EQ(count, 300 * 3);
}

}  // namespace
