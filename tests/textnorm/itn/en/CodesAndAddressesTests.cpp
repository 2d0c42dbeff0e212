// Telephone numbers, spelled codes and electronic addresses.
#include "itn/en/electronic.hpp"
#include "itn/en/telephone.hpp"

#include <gtest/gtest.h>

#include "TextnormTestSupport.hpp"

#include <optional>
#include <string>
#include <vector>

namespace {

namespace en = textnorm::itn::en;

using Case = textnorm::testing::ReaderCase;

TEST(Telephone, SpokenNumbersAndCodes) {
    const std::vector<Case> cases = {
        {"five five five one two three four", "555-1234"},
        {"five five five one two three four five six seven", "555-123-4567"},
        {"one five five five one two three four five six seven", "1 555-123-4567"},
        {"one two three four", "123-4"},
        {"one two three four five six seven eight nine zero one two", "123 4567 8 9012"},
        {"one eight hundred five five five", std::nullopt},
        {"double five one two", "551-2"},
        {"triple nine one", "999-1"},
        {"double twenty one", "202-01"},
        // A word that is no number makes the text no telephone number: it is never dropped.
        {"double blah one two three", std::nullopt},
        {"call five five five one two three four", std::nullopt},
        {"twenty past four", std::nullopt},
        {"three euros fifty", std::nullopt},
        {"one two three dot four five dot blah", std::nullopt},
        {"plus forty four two oh seven nine four six oh oh one eight", "+44 207-946-0018"},
        {"plus one", std::nullopt},
        {"plus one two three", "+12 3"},
        {"plus forty four", std::nullopt},
        {"one two", std::nullopt},
        {"twenty three forty five", "234-5"},
        {"one two three dot four five dot six dot seven", "123.45.6.7"},
        {"two fifty five dot zero", "255.0"},
        {"blah dot blah", std::nullopt},
        {"ssn one two three four five six seven eight nine", "ssn is 123-45-6789"},
        {"SSN is one two three four five six seven eight nine", "SSN is 123-45-6789"},
        // The words before the keyword keep their space to it.
        {"my ssn is one two three four five six seven eight nine", "my ssn is 123-45-6789"},
        {"ssn one two three four five six seven eight", std::nullopt},
        // A social security number has exactly nine digits: ten decline, no digit is dropped.
        {"ssn one two three four five six seven eight nine zero", std::nullopt},
        // The keyword and the words before it are copied whole, after longer lower-case forms.
        {"\xE1\xBA\x9E Ssn one two three four five six seven eight nine", "\xE1\xBA\x9E Ssn is 123-45-6789"},
        {"r t x forty ninety", "RTX 4090"},
        {"g t x ten eighty", "GTX 1080"},
        {"u s b three", "USB 3"},
        {"one a two b", "1a2b"},
        {"a b c one two three", "abc 123"},
        {"b twenty three", "b 23"},
        {"x one", "x1"},
        // A code is letters and numbers only: other words are not joined to them.
        {"ten past six p m", std::nullopt},
        {"a thousand and one", std::nullopt},
        {"one point five", std::nullopt},
        {"one, two", std::nullopt},
        {"hello world", std::nullopt},
        {"", std::nullopt},
        // Values beyond 64 bits decline instead of being written from their low bits.
        {"one two three dot one sextillion", std::nullopt},
        {"ssn double sextillion", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(en::telephone::parse(c.text), c.written) << c.text;
}

TEST(Telephone, DigitRunsInSentences) {
    const std::vector<Case> cases = {
        {"five five five one two three four", "555-1234"},
        {"five five one two three oh four", "551-2304"},
        {"double five five one two three four", "555-1234"},
        {"plus four four two oh seven nine four six oh oh one eight", "+44 207-946-0018"},
        {"plus forty four two oh seven nine four six oh oh one eight", "+44 207-946-0018"},
        // Fewer than seven digits, or any word that is no digit, is no telephone number here.
        {"one two three four five six", std::nullopt},
        {"five five five one two three four now", std::nullopt},
        {"twenty five five one two three four", std::nullopt},
        {"five five five one two three double", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(en::telephone::parse_digit_run(c.text), c.written) << c.text;
}

TEST(Telephone, DigitSequences) {
    EXPECT_EQ(en::telephone::parse_digit_sequence_with_double("double five"), "55");
    EXPECT_EQ(en::telephone::parse_digit_sequence_with_double("triple nine"), "999");
    EXPECT_EQ(en::telephone::parse_digit_sequence_with_double("twenty three"), "23");
    EXPECT_EQ(en::telephone::parse_digit_sequence_with_double("double"), std::nullopt);
    EXPECT_EQ(en::telephone::parse_digit_sequence_with_double(""), std::nullopt);
    EXPECT_TRUE(en::telephone::has_scale_words("one lakh"));
    EXPECT_FALSE(en::telephone::has_scale_words("hundreds"));
    EXPECT_TRUE(en::telephone::should_uppercase_abbrev("hdmi"));
    EXPECT_FALSE(en::telephone::should_uppercase_abbrev("abc"));
}

TEST(Electronic, SpokenAddresses) {
    const std::vector<Case> cases = {
        {"alpha dot beta at gamma dot delta", "alpha.beta@gamma.delta"},
        {"alpha at home", std::nullopt},
        {"j beta at gamma dot delta", "jbeta@gamma.delta"},
        {"j dot beta at gamma dot delta", "j.beta@gamma.delta"},
        {"user underscore one at gamma dot delta", "user_1@gamma.delta"},
        {"john dash smith o seven at gamma dot delta", "john-smith07@gamma.delta"},
        // Every word must be part of the address: symbols stand between names, two names in a row are words of
        // the sentence around it, and so are stop words.
        {"dot com at gamma dot delta", std::nullopt},
        {"send it to john at example dot com", std::nullopt},
        {"john smith at example dot com", std::nullopt},
        {"john at example dot com thanks", std::nullopt},
        {"to j smith at example dot com", std::nullopt},
        {"gamma dot delta slash", std::nullopt},
        {"j smith at example dot com", "jsmith@example.com"},
        {"jane underscore doe at example dot org", "jane_doe@example.org"},
        {"j beta dot delta", "jbeta.delta"},
        {"Gamma dot Delta", "Gamma.Delta"},
        {"a b c dot delta", "abc.delta"},
        {"one two three dot delta", "123.delta"},
        {"h t t p s colon slash slash gamma dot delta slash docs", "https://gamma.delta/docs"},
        {"http colon slash slash gamma dot delta", "http://gamma.delta"},
        {"H T T P S colon slash slash Gamma dot Delta", "https://Gamma.Delta"},
        {"w w w dot gamma dot delta", "www.gamma.delta"},
        {"w w w. gamma dot delta", "www.gamma.delta"},
        {"gamma dot delta is great", std::nullopt},
        {"dot", std::nullopt},
        {"the dot", std::nullopt},
        {"is dot the", std::nullopt},
        // Both parts are cut from the text as written at whole characters, whatever lower-casing did before.
        {"\xC4\xB0lker at gamma dot delta", "\xC4\xB0lker@gamma.delta"},
        {"\xE1\xBA\x9E at Gamma dot Delta", "\xE1\xBA\x9E@Gamma.Delta"},
    };
    for (const auto& c : cases) EXPECT_EQ(en::electronic::parse(c.text), c.written) << c.text;
}

}  // namespace
