#pragma once

#include <optional>
#include <string>
#include <string_view>

// Spoken digit strings: telephone numbers ("five five five one two three four" -> "555-1234"), dotted numbers,
// social security numbers after "ssn", and spelled codes ("r t x forty ninety" -> "RTX 4090").
namespace textnorm::itn::en::telephone {

std::optional<std::string> parse(std::string_view text);

// The telephone-number reading of a lower-case, trimmed text.
std::optional<std::string> parse_phone_number(std::string_view text);

// A run of spoken digits and nothing else ("double" and "triple" before a digit, "plus" with a country code in
// front, the "hundred" of "one eight hundred") written as a telephone number when it has a telephone number's
// length (7, 10, 11 or 12 and more digits), and digit by digit when it is shorter and says "double" or "triple";
// anything else declines. In a sentence this keeps a telephone number whole instead of cutting it into numbers
// and clock times.
std::optional<std::string> parse_digit_run(std::string_view text);

// Spoken digits, with "double" and "triple", as a digit string.
std::optional<std::string> parse_digit_sequence_with_double(std::string_view text);

std::optional<char> word_to_digit(std::string_view word);
bool is_teen_word(std::string_view word);
bool is_tens_word(std::string_view word);
bool has_scale_words(std::string_view text);
bool should_uppercase_abbrev(std::string_view letters);

}  // namespace textnorm::itn::en::telephone
