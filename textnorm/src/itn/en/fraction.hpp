#pragma once

#include <optional>
#include <string>
#include <string_view>

// Spoken fractions: "one third" -> "1/3", "three quarters" -> "3/4", "five eighths" -> "5/8". A count with the
// number of its parts in the agreeing singular or plural is a fraction; "twenty third" stays an ordinal.
namespace textnorm::itn::en::fraction {

std::optional<std::string> parse(std::string_view text);

// A word that names the parts of a fraction ("half", "thirds", "quarter", "eighths"), lower case: how many parts
// make a whole, and whether the word is plural.
struct Parts {
    long long count;
    bool plural;
};
std::optional<Parts> parts_word(std::string_view word);

}  // namespace textnorm::itn::en::fraction
