#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Spoken-to-written English: a whole text read as one expression, or a sentence searched span by span.
namespace textnorm {

// The first reader's answer for the whole trimmed text; else, for a text that starts with "the", the article as
// written and the number read behind it ("the 1990s"); else the trimmed text. With `second_as_word` a text that
// is exactly "second" is not read as an ordinal. A hyphen joining the words of a compound number
// ("twenty-three", "two-thirds") reads as a space.
std::string normalize_inner(std::string_view text, bool second_as_word = false);

// Every longest run of at most `max_span_tokens` tokens (0 and 1 both mean 1, more than 64 mean 64) that a reader
// rewrites is replaced; words no reader rewrites come out as they went in. Some words are read by the words around
// them: a lone "one" stays a word unless it stands among numbers, an ordinal after "a" stays a word, and so does
// "second" after a count of it ("one second"). `aviation` reads numbers as digit groups; `second_as_word` keeps a
// lone "second" a word.
std::string normalize_sentence_inner(std::string_view text, std::uint32_t max_span_tokens, bool aviation,
                                     bool second_as_word);

}  // namespace textnorm
