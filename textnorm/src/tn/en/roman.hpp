#pragma once

#include <optional>
#include <string>
#include <string_view>

// A word and a Roman numeral: a cardinal after a counting word ("Chapter IV" -> "Chapter four", "World War II" ->
// "World War two"), an ordinal with "the" after a capitalised name ("Henry VIII" -> "Henry the eighth"). Names
// may stand before the word ("King Henry VIII"); words that merely look like numerals ("did", "DC") are none.
namespace textnorm::tn::en::roman {

std::optional<std::string> parse(std::string_view text);

}  // namespace textnorm::tn::en::roman
