#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "text/int128.hpp"

// English number words for the written-to-spoken taggers: lower case, single spaces, no hyphens, no commas, no
// article ("one hundred", never "a hundred").
namespace textnorm::tn::en {

// A group of 0 to 1999 in words ("fifteen hundred" for 1500); the empty text for 0.
std::string chunk_to_words(std::uint32_t group);

// A signed 64-bit value in words, without "and"; "minus " before a negative value; "zero" for 0.
std::string number_to_words(std::int64_t value);

// An unsigned 128-bit value in words with "and" after the hundreds of the last group ("one thousand two hundred
// and thirty four"). A quintillion count of 2000 or more is read as a number of its own ("two thousand
// quintillion").
std::string number_to_words_and(uint128 value);

// One word per ASCII digit of the text ("zero" for 0), joined by single spaces; other characters are skipped.
std::string spell_digits(std::string_view text);

// The word of one digit value 0 to 9.
std::string_view digit_word(int digit);

}  // namespace textnorm::tn::en
