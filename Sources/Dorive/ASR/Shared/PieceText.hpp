#pragma once

#include <string>
#include <string_view>

// Turning joined sentence pieces into text, as the offline engines' detokenisers do.
namespace dorive::PieceText {

// Every "▁" (the word-start marker) replaced by one space.
std::string markersToSpaces(std::string_view text);
// Spaces and tabs (not line breaks) removed from both ends.
std::string trimBlanks(std::string_view text);

}  // namespace dorive::PieceText
