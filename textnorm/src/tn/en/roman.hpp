#pragma once

#include <optional>
#include <string>
#include <string_view>

// A word and a Roman numeral: a cardinal after a section word ("Chapter IV" -> "Chapter four"), an ordinal after
// a capitalised name ("Henry VIII" -> "Henry eighth").
namespace textnorm::tn::en::roman {

std::optional<std::string> parse(std::string_view text);

}  // namespace textnorm::tn::en::roman
