// Text that changes length when lower-cased, multi-byte text and random text through every reader and the C
// functions: a valid UTF-8 answer or none, never a crash or a hang.
#include "textnorm.h"

#include "Platform/Text/Unicode.hpp"
#include "itn/en/cardinal.hpp"
#include "itn/en/date.hpp"
#include "itn/en/decimal.hpp"
#include "itn/en/electronic.hpp"
#include "itn/en/measure.hpp"
#include "itn/en/money.hpp"
#include "itn/en/ordinal.hpp"
#include "itn/en/punctuation.hpp"
#include "itn/en/telephone.hpp"
#include "itn/en/time.hpp"
#include "itn/en/whitelist.hpp"
#include "itn/en/word.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "TextnormTestSupport.hpp"
#include "support/Mutations.hpp"

namespace {

namespace en = textnorm::itn::en;
using textnorm::testing::taken;

using Reader = std::function<std::optional<std::string>(std::string_view)>;

// Built once on first use. Each entry maps a name to a function that returns an optional answer
// for a text; the two cardinal entries differ only in the number function they hand to
// parse_with_reading.
const std::vector<std::pair<const char*, Reader>>& readers() {
    static const std::vector<std::pair<const char*, Reader>> list = {
        {"cardinal", [](std::string_view t) { return en::cardinal::parse_with_reading(t, en::cardinal::words_to_number); }},
        {"aviation",
         [](std::string_view t) { return en::cardinal::parse_with_reading(t, en::cardinal::words_to_number_aviation); }},
        {"ordinal", en::ordinal::parse},         {"whitelist", en::whitelist::parse},
        {"date", en::date::parse},               {"money", en::money::parse},
        {"decimal", en::decimal::parse},         {"telephone", en::telephone::parse},
        {"electronic", en::electronic::parse},   {"time", en::time::parse},
        {"measure", en::measure::parse},         {"punctuation", en::punctuation::parse},
        {"word", en::word::parse},
    };
    return list;
}

// Letters whose lower-case form has another length: İ (2 -> 3 bytes), ẞ (3 -> 2), Kelvin sign (3 -> 1),
// Ångström sign (3 -> 2), and a final capital sigma.
const std::vector<std::string> kShifting = {"\xC4\xB0", "\xE1\xBA\x9E", "\xE2\x84\xAA", "\xE2\x84\xAB", "\xCE\xA3"};

// Vocabulary for the random sentences: number and unit words, the same words in other cases,
// punctuation, white space and some multi-byte characters.
const std::vector<std::string> kWords = {
    "doctor", "saint", "at", "dot", "ssn", "is", "five", "twenty", "one", "million", "dollars", "point", "cents",
    "p", "m", "e", "s", "t", "to", "half", "past", "o'clock", "the", "of", "may", "b", "c", "plus", "double",
    "square", "per", "kilograms", "minus", "hundred", "sextillion", "won", "yuan", "w", "h", "slash", "colon",
    "quarter", "first", "thousand", "Million", "DOLLARS", "SSN", "Doctor", "nineties", "a", "d", ",", ".", "!",
    "\xE2\x80\x93", "\xC2\xA7", "\xC2\xA0", "\t", "\xEE\x80\x80", "\xF0\x9F\x98\x80", "\xC3\xA9",
};

TEST(Robustness, LengthChangingLettersThroughEveryReader) {
    // Each "{}" is replaced by one length-changing letter, placed next to words the readers match,
    // so that lower-casing moves byte offsets inside a possible match.
    const std::vector<std::string> frames = {
        "{} doctor {}", "{}ssn one two three four five six seven eight nine", "five {}Million dollars",
        "{} at gamma dot delta", "five to three {} P M E S T", "one point five {}MILLION", "{} saint {}",
        "the fifth of {} may", "{} w w w dot gamma dot delta", "five {} kilograms", "{} b two", "{}",
    };
    for (const auto& letter : kShifting) {
        for (const auto& frame : frames) {
            std::string text = frame;
            // Every "{}" is replaced, because some frames hold two of them.
            for (std::size_t at; (at = text.find("{}")) != std::string::npos;) text.replace(at, 2, letter);
            for (const auto& [name, reader] : readers()) {
                auto written = reader(text);
                // Giving no answer is allowed; only an answer that exists must be valid UTF-8.
                if (written) {
                    EXPECT_TRUE(platform::text::isValidUtf8(*written)) << name << ": " << text;
                }
            }
        }
    }
}

TEST(Robustness, SeededRandomTextThroughTheCFunctions) {
    std::mt19937 random(20240611);
    // With chance over 0..19, each special case below happens in about one draw out of twenty.
    std::uniform_int_distribution<std::size_t> pick(0, kWords.size() - 1);
    std::uniform_int_distribution<int> length(0, 12);
    std::uniform_int_distribution<int> byte(1, 255);
    std::uniform_int_distribution<int> chance(0, 19);
    testsupport::ReadingDeadline deadline("random text through the C functions");
    for (int round = 0; round < 1500; ++round) {
        std::string text;
        int count = length(random);
        for (int i = 0; i < count; ++i) {
            if (i > 0) text += chance(random) == 0 ? "  " : " ";
            if (chance(random) == 0) {
                // The same draw is reused to choose the letter: its value modulo 5, so 7 picks the
                // third entry.
                text += kShifting[static_cast<std::size_t>(chance(random)) % kShifting.size()];
            } else if (chance(random) == 0) {
                // The byte ranges over 1..255 and never 0, so c_str() cannot cut the text short.
                text += static_cast<char>(byte(random));  // may break the UTF-8
            } else {
                text += kWords[pick(random)];
            }
        }
        // The whole input's validity fixes the expectation: each entry must answer exactly when
        // the input is valid UTF-8.
        bool valid = platform::text::isValidUtf8(text);
        const auto check = [&](std::optional<std::string> written, const char* entry) {
            EXPECT_EQ(written.has_value(), valid) << entry << ": " << text;
            if (written) {
                EXPECT_TRUE(platform::text::isValidUtf8(*written)) << entry << ": " << text;
            }
        };
        deadline.begin("round " + std::to_string(round));
        check(taken(textnorm_normalize(text.c_str())), "expression");
        check(taken(textnorm_normalize_sentence(text.c_str())), "sentence");
        // The options cycle with the round: aviation 0 or 1, span 0 to 4, second flag 0 to 2; the
        // combinations repeat every 30 rounds.
        check(taken(textnorm_normalize_sentence_with_options(text.c_str(), round % 2, static_cast<uint32_t>(round % 5),
                                                             round % 3)),
              "options");
        deadline.end();
    }
}

}  // namespace

namespace {

// Written forms that the forward taggers take apart, in random runs.
const std::vector<std::string> kWrittenPieces = {
    "$5",   "3.5", "12/25/2020", "10:30", "pm", "@", ".com", "-",     "/",    "1st",   "IV",   "Chapter", "km",
    "5km",  "x",   "+",          "=",     "1,000", "Q3", "2020", "'90s", "Dr.", "U.S.", "(555)", "123-4567", "St",
    "N",    ",",   "BC",         "\u20AC", "www.", "a.b", "\u00B0C", "%", "ABC12", "mid-", "1/2", "0", "99999999999999999999999",
    "\xC4\xB0", "\xE2\x84\xAA", "\t", "``", "''",
};

TEST(Robustness, SeededRandomWrittenTextThroughTheForwardFunctions) {
    std::mt19937 random(20240612);
    std::uniform_int_distribution<std::size_t> pick(0, kWrittenPieces.size() - 1);
    std::uniform_int_distribution<int> length(0, 10);
    std::uniform_int_distribution<int> chance(0, 9);
    std::uniform_int_distribution<int> byte(1, 255);
    testsupport::ReadingDeadline deadline("random written text through the forward functions");
    for (int round = 0; round < 1500; ++round) {
        std::string text;
        int count = length(random);
        for (int i = 0; i < count; ++i) {
            // A space comes before a piece about three times in ten and never before the first, so
            // most pieces run together, as in "$5pm".
            if (chance(random) < 3 && i > 0) text += ' ';
            if (chance(random) == 0) {
                text += static_cast<char>(byte(random));
            } else {
                text += kWrittenPieces[pick(random)];
            }
        }
        bool valid = platform::text::isValidUtf8(text);
        deadline.begin("round " + std::to_string(round));
        // Both forward entries get the same text and are held to the same rule: an answer exactly
        // for valid UTF-8, and the answer itself valid.
        for (auto written : {taken(textnorm_tn_normalize(text.c_str())), taken(textnorm_tn_normalize_sentence(text.c_str()))}) {
            EXPECT_EQ(written.has_value(), valid) << text;
            if (written) {
                EXPECT_TRUE(platform::text::isValidUtf8(*written)) << text;
            }
        }
        deadline.end();
    }
}

}  // namespace
