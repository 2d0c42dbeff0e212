#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace dorive {

// Token id to token text (a SentencePiece piece, "▁" marking a word start).
using Vocabulary = std::unordered_map<int, std::string>;

// Reads a vocabulary file's JSON: an array of strings (id = index) or an object of strings whose keys are
// decimal integers with an optional sign (other keys skipped; ids outside the 32-bit range too, as no model
// emits them). Any other shape gives none; text that is not JSON throws nlohmann::json::parse_error.
std::optional<Vocabulary> parseVocabularyJson(std::string_view json);

}  // namespace dorive
