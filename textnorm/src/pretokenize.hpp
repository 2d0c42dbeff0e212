#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Cutting a sentence into tokens and joining pieces back, shared by both directions of the sentence normalisers.
namespace textnorm {

struct Pretoken {
    std::string text;       // never empty
    std::string separator;  // "" or " "
};

// Words are cut at white space; edge punctuation is split off both ends of a word, and the inner split characters
// cut a word in the middle. The first token of every word but the first carries a " " separator, so any run of
// white space comes back as one space. `text` is already trimmed.
std::vector<Pretoken> pretokenize(std::string_view text);

// Appends `piece` with `separator`; without a separator a space is put back after "!", ")", "?", "]", "}" or "–"
// when the piece starts with an ASCII letter or digit.
void push_detokenized(std::string& out, std::string_view separator, std::string_view piece);

// The longest span the sentence normalisers read, whatever span a caller asks for: the search costs tokens x
// span^2, and what is dictated as one written form (a phone number digit by digit, an address spelt out) is far
// shorter.
inline constexpr std::size_t kLongestSpan = 64;

// The span search of the sentence normalisers: from each token, spans of at most `max_span` tokens (at least
// one, at most kLongestSpan), longest first, are read; a reading counts when, trimmed, it is not empty and
// differs from the span's text. The longest counting span is replaced (with its first token's separator) and the
// search goes on after it; a token no span replaces is kept.
using SpanReader = std::function<std::optional<std::string>(std::string_view span)>;
std::string rewrite_spans(const std::vector<Pretoken>& tokens, std::size_t max_span, const SpanReader& read);

// The same search for a reader that looks at the tokens around its span, which are tokens[first, end).
using SpanReaderAt =
    std::function<std::optional<std::string>(std::string_view span, std::size_t first, std::size_t end)>;
std::string rewrite_spans_at(const std::vector<Pretoken>& tokens, std::size_t max_span, const SpanReaderAt& read);

}  // namespace textnorm
