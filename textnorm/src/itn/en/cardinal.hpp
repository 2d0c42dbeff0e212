#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "int128.hpp"

// English number words read as integers: "twenty one" is 21, "nineteen hundred oh five" is 1905, and in the
// digit-group reading "seven forty seven" is 747.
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

}  // namespace textnorm::itn::en::cardinal
