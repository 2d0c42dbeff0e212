/*
 * Maps the spoken name of a punctuation mark to the mark. The text is lower-cased and trimmed, and
 * only an exact match with a whole name in the table counts, so "question mark please" gives
 * nothing.
 */
#include "itn/en/punctuation.hpp"

#include <utility>
#include <vector>

#include "text/text.hpp"

namespace textnorm::itn::en::punctuation {

namespace {

// Several names share a mark ("period" and "dot" both give "."). No name occurs twice, so the
// order of the rows does not change any result.
const std::vector<std::pair<std::string_view, std::string_view>>& PUNCTUATION() {
    static const std::vector<std::pair<std::string_view, std::string_view>> table = {
        {"exclamation point", "!"}, {"exclamation mark", "!"},  {"question mark", "?"},     {"open parenthesis", "("},
        {"close parenthesis", ")"}, {"left parenthesis", "("},  {"right parenthesis", ")"}, {"open bracket", "["},
        {"close bracket", "]"},     {"left bracket", "["},      {"right bracket", "]"},     {"open brace", "{"},
        {"close brace", "}"},       {"left brace", "{"},        {"right brace", "}"},       {"double quote", "\""},
        {"single quote", "'"},      {"forward slash", "/"},     {"back slash", "\\"},       {"period", "."},
        {"dot", "."},               {"comma", ","},             {"colon", ":"},             {"semicolon", ";"},
        {"hyphen", "-"},            {"dash", "-"},              {"ellipsis", "..."},        {"ampersand", "&"},
        {"asterisk", "*"},          {"at sign", "@"},           {"hash", "#"},              {"percent", "%"},
        {"plus", "+"},              {"equals", "="},            {"tilde", "~"},             {"underscore", "_"},
        {"pipe", "|"},              {"slash", "/"},
    };
    return table;
}

}  // namespace

std::optional<std::string> parse(std::string_view text) {
    std::string lowered = to_lower(text);
    // The view points into the lower-cased copy, which lives until the function returns.
    std::string_view name = trim(lowered);
    for (const auto& [spoken, mark] : PUNCTUATION()) {
        if (spoken == name) return std::string(mark);
    }
    return std::nullopt;
}

}  // namespace textnorm::itn::en::punctuation
