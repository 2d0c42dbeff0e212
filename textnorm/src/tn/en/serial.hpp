#pragma once

#include <optional>
#include <string>
#include <string_view>

// Codes of letters, digits and a few symbols: "ABC123" -> "ABC one two three", "R2D2" -> "R two D two",
// "SN-0042-XY" -> "SN-zero zero four two-XY", "10/h" -> "ten per H".
namespace textnorm::tn::en::serial {

std::optional<std::string> parse(std::string_view text);

// Appends the spoken form of one segment (the text between separators); false when it holds a character it
// cannot speak or a number beyond 64 bits.
bool render_segment(std::string_view segment, std::string& out);

}  // namespace textnorm::tn::en::serial
