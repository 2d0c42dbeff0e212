#pragma once

#include <string>
#include <string_view>

// Trimming rules shared by the post-processing steps.
namespace quendel::textedges {

// Tab and the Unicode space separators (category Zs); line breaks are not horizontal.
bool isHorizontalWhitespace(char32_t codePoint);

// Removes horizontal white space at both ends; line breaks stay.
std::string trimmedHorizontal(std::string_view text);

}  // namespace quendel::textedges
