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

// Spoken digits, with "double" and "triple", as a digit string.
std::optional<std::string> parse_digit_sequence_with_double(std::string_view text);

std::optional<char> word_to_digit(std::string_view word);
bool is_teen_word(std::string_view word);
bool is_tens_word(std::string_view word);
bool has_scale_words(std::string_view text);
bool should_uppercase_abbrev(std::string_view letters);

}  // namespace textnorm::itn::en::telephone
