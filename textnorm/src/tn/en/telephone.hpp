#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Telephone numbers digit by digit, group after group: "(555) 123-4567" -> "five five five, one two three, four
// five six seven"; a leading plus is "plus"; digit groups and capital words joined by hyphens keep the words:
// "1-800-CALL-NOW" -> "one, eight hundred, CALL NOW".
namespace textnorm::tn::en::telephone {

std::optional<std::string> parse(std::string_view text);

// The digit groups of the text, cut at " ", "(", ")", "-" and "."; other characters are skipped.
std::vector<std::string> split_phone_groups(std::string_view text);

// The digit words of the group's ASCII digits.
std::string spell_digit_group(std::string_view digits);

// A local number of three digits, a hyphen and four digits ("555-1234"), which the range tagger leaves to this
// one; an ascending pair of round numbers ("500-1000") is a range and not a number.
bool is_local_number(std::string_view text);

}  // namespace textnorm::tn::en::telephone
