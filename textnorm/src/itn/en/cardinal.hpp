#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "text/int128.hpp"

// English number words read as integers: "twenty one" is 21, "one hundred and five" is 105, "nineteen hundred oh
// five" is 1905, and in the digit-group reading "seven forty seven" is 747. The plain reading takes only words that
// English puts together as one number: "twenty twenty" and "and five" are none.
namespace textnorm::itn::en::cardinal {

using Reader = std::optional<int128> (*)(std::string_view text);

std::optional<int128> words_to_number(std::string_view text);
std::optional<int128> words_to_number_aviation(std::string_view text);
std::optional<int128> grammatical_words_to_number(const std::vector<std::string_view>& words);
std::optional<char> single_digit_char(std::string_view word);

// Trims, handles a leading "minus "/"negative " and writes the reader's value in decimal digits; a lone "zero"
// and a capitalised lone "Twelve" stay words.
std::optional<std::string> parse_with_reading(std::string_view text, Reader reader);

// The plain reading as a signed 64-bit value; a value beyond that range gives nothing.
std::optional<long long> words_to_int64(std::string_view text);

// Whether a word of the text is a scale of a thousand or more ("thousand", "million", "lakh", ...).
bool has_large_scale(std::string_view text);

}  // namespace textnorm::itn::en::cardinal
