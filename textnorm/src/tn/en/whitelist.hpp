#pragma once

#include <optional>
#include <string>
#include <string_view>

// Fixed written abbreviations to their spoken forms ("Dr." -> "doctor", "e.g." -> "for example"), and dotted
// initials merged into one letter group ("U.S.A." -> "USA").
namespace textnorm::tn::en::whitelist {

std::optional<std::string> parse(std::string_view text);

// "U.S.A." -> "USA": pieces cut at "." and " " that are all single capital letters, at least two of them.
std::optional<std::string> merge_initials(std::string_view text);

}  // namespace textnorm::tn::en::whitelist
