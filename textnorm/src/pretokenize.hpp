#pragma once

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

}  // namespace textnorm
