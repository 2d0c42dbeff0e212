// User rules and the C interface's contract: ownership, NULL and invalid input, threads.
#include "textnorm.h"

#include <gtest/gtest.h>

#include "TextnormTestSupport.hpp"

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// Defined in CHeaderCheck.c, which is compiled as C; extern "C" lets this call link to it without
// C++ name mangling.
extern "C" int textnorm_c_header_check(void);

namespace {

using textnorm::testing::writtenExpression;
using textnorm::testing::writtenSentence;

// The rule table is shared process-wide, so each test starts and ends with it empty and no rule
// leaks into another test.
class Rules : public ::testing::Test {
protected:
    void SetUp() override { textnorm_clear_rules(); }
    void TearDown() override { textnorm_clear_rules(); }
};

TEST_F(Rules, KeysAreLowerCasedAndUpdatedInPlace) {
    textnorm_add_rule("Hello World", "first");
    textnorm_add_rule("other", "second");
    // The key lower-cases to the first rule's key, so it replaces that rule's answer and the count
    // stays at 2.
    textnorm_add_rule("hello world", "Hello, World!");
    EXPECT_EQ(textnorm_rule_count(), 2u);
    EXPECT_EQ(writtenExpression("  HELLO WORLD  "), "Hello, World!");
    // Outer blanks are trimmed before lookup, but inner ones are not collapsed, so two spaces miss
    // the key.
    EXPECT_EQ(writtenExpression("hello  world"), "hello  world");
    EXPECT_EQ(writtenSentence("say hello world now"), "say Hello, World! now");
    // Full Unicode lower-casing, final sigma included; no folding beyond it.
    textnorm_add_rule("\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "odos");
    EXPECT_EQ(writtenExpression("\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82"), "odos");
    textnorm_add_rule("stra\xC3\x9F" "e", "street");
    EXPECT_EQ(writtenExpression("strasse"), "strasse");
    // A key with blanks around it is stored as given and never matches a trimmed text.
    textnorm_add_rule(" padded ", "P");
    EXPECT_EQ(writtenExpression("padded"), "padded");
    EXPECT_EQ(writtenExpression(" padded "), "padded");
}

TEST_F(Rules, RemoveAndClear) {
    textnorm_add_rule("hello world", "HW");
    EXPECT_EQ(textnorm_remove_rule("nothing"), 0);
    EXPECT_EQ(textnorm_rule_count(), 1u);
    // Removal lower-cases its key the same way adding does.
    EXPECT_EQ(textnorm_remove_rule("HELLO WORLD"), 1);
    EXPECT_EQ(textnorm_rule_count(), 0u);
    EXPECT_EQ(textnorm_remove_rule("hello world"), 0);
    textnorm_clear_rules();
    EXPECT_EQ(textnorm_rule_count(), 0u);
    // Order survives a removal in the middle: the remaining rules still answer.
    textnorm_add_rule("a", "1");
    textnorm_add_rule("b", "2");
    textnorm_add_rule("c", "3");
    EXPECT_EQ(textnorm_remove_rule("b"), 1);
    EXPECT_EQ(writtenExpression("a"), "1");
    EXPECT_EQ(writtenExpression("c"), "3");
    EXPECT_EQ(writtenExpression("b"), "b");
}

TEST_F(Rules, NullAndInvalidArgumentsChangeNothing) {
    const char* invalid = "\xC3\x28";
    textnorm_add_rule(nullptr, "x");
    textnorm_add_rule("x", nullptr);
    textnorm_add_rule(invalid, "x");
    textnorm_add_rule("x", invalid);
    // All four calls were rejected, and none of them added a rule.
    EXPECT_EQ(textnorm_rule_count(), 0u);
    textnorm_add_rule("x", "y");
    // Rejected removals return 0, as a removal of an absent key does, and leave the one rule in
    // place.
    EXPECT_EQ(textnorm_remove_rule(nullptr), 0);
    EXPECT_EQ(textnorm_remove_rule(invalid), 0);
    EXPECT_EQ(textnorm_rule_count(), 1u);
}

TEST_F(Rules, ResultsAreOwnedAndNullMeansNoResult) {
    // Every bad input gives NULL from all three entries.
    for (const char* bad : {static_cast<const char*>(nullptr), "\xFF", "abc\xE2\x82", "\xED\xA0\x80"}) {
        EXPECT_EQ(textnorm_normalize(bad), nullptr);
        EXPECT_EQ(textnorm_normalize_sentence(bad), nullptr);
        EXPECT_EQ(textnorm_normalize_sentence_with_options(bad, 1, 3, 1), nullptr);
    }
    // Empty text gives an empty string, not NULL, so NULL always means "no result".
    char* empty = textnorm_normalize_sentence("");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty[0], '\0');
    textnorm_free_string(empty);
    textnorm_free_string(nullptr);
    EXPECT_STREQ(textnorm_version(), "0.3.0");
    // The same pointer comes back each call: the version string is not a result the caller frees.
    EXPECT_EQ(textnorm_version(), textnorm_version());
    EXPECT_EQ(textnorm_c_header_check(), 1);
}

// Eight readers run against a single writer.
TEST_F(Rules, ConcurrentEditsAndReadsStayWhole) {
    // Eight readers normalise while one thread keeps adding and removing the rule: each result is one of the two
    // whole answers, never a torn or missing one.
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 8; ++t) {
        readers.emplace_back([&] {
            while (!stop.load()) {
                auto written = writtenSentence("say hello there at twenty one");
                // Any other answer, or none, counts as torn.
                if (!written || (*written != "say HT at 21" && *written != "say hello there at 21")) {
                    ++torn;
                }
            }
        });
    }
    // Each pass adds one new distinct rule and leaves "hello there" removed, so 300 passes leave
    // exactly 300 rules.
    for (int i = 0; i < 300; ++i) {
        textnorm_add_rule("hello there", "HT");
        textnorm_add_rule(("rule " + std::to_string(i)).c_str(), "x");
        textnorm_remove_rule("hello there");
    }
    stop = true;
    for (auto& r : readers) r.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(textnorm_rule_count(), 300u);
}

}  // namespace
