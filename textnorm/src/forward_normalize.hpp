#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Written-to-spoken English: a whole text read as one expression, or a sentence searched span by span.
namespace textnorm {

// The first tagger's answer for the whole trimmed text, else the trimmed text.
std::string tn_normalize(std::string_view text);

// The spoken form of one span from the first tagger that reads it; nothing for an empty span.
std::optional<std::string> tn_parse_span(std::string_view span);

// Every longest run of at most `max_span_tokens` tokens (0 and 1 both mean 1, more than 64 mean 64) that a tagger
// speaks is replaced.
std::string tn_normalize_sentence_with_max_span(std::string_view text, std::uint32_t max_span_tokens);

}  // namespace textnorm
