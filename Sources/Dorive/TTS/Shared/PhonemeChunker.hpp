#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace dorive::PhonemeChunker {

// , . ; : ! ? U+2026 U+2014: the marks after which a chunk may end by default.
const std::set<std::string, std::less<>>& defaultBoundaryPunctuation();

// Cuts the text into chunks of at most maxLength user-perceived characters, each trimmed and never empty,
// cutting where possible just after the last whitespace or boundary mark of a window, else hard after
// maxLength characters. Throws platform::InvalidValueError when maxLength is below 1.
std::vector<std::string> chunk(std::string_view text, int maxLength,
                               const std::set<std::string, std::less<>>& boundaryPunctuation = defaultBoundaryPunctuation());

}  // namespace dorive::PhonemeChunker
