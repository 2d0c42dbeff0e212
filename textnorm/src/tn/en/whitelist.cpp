/*
 * Turns fixed abbreviations and dotted initials into spoken text. `parse` looks up the trimmed
 * text in a table built on first use. Failing that, text with a dot is passed to `merge_initials`,
 * which joins single capital letters into one group.
 */
#include "tn/en/whitelist.hpp"

#include <unordered_map>

#include "text/text.hpp"

namespace textnorm::tn::en::whitelist {

namespace {

// Keys match exactly and by case, so "dr." and "DR." are not found.
const std::unordered_map<std::string_view, std::string_view>& table() {
    static const std::unordered_map<std::string_view, std::string_view> entries = {
        {"Dr.", "doctor"},       {"Dr", "doctor"},           {"Mrs.", "misses"},        {"Mrs", "misses"},
        {"Mr.", "mister"},       {"Mr", "mister"},           {"Ms.", "miss"},           {"Ms", "miss"},
        {"St.", "saint"},        {"St", "saint"},            {"Prof.", "professor"},    {"Jr.", "junior"},
        {"Sr.", "senior"},       {"Gen.", "general"},        {"Gov.", "governor"},      {"Sgt.", "sergeant"},
        {"Capt.", "captain"},    {"Lt.", "lieutenant"},      {"Rev.", "reverend"},      {"e.g.", "for example"},
        {"i.e.", "that is"},     {"etc.", "et cetera"},      {"vs.", "versus"},         {"vs", "versus"},
        {"ft.", "feet"},         {"in.", "inches"},          {"oz.", "ounces"},         {"lb.", "pounds"},
        {"lbs.", "pounds"},      {"Ave.", "avenue"},         {"Blvd.", "boulevard"},    {"Dept.", "department"},
        {"Inc.", "incorporated"}, {"Corp.", "corporation"},  {"Ltd.", "limited"},       {"Co.", "company"},
        {"No.", "number"},       {"approx.", "approximately"}, {"tv", "TV"},            {"ssn", "SSN"},
        {"401(k)", "four oh one k"},
    };
    return entries;
}

}  // namespace

std::optional<std::string> merge_initials(std::string_view text) {
    std::string letters;
    std::size_t pieces = 0;
    std::size_t start = 0;
    // Running to `text.size()` inclusive closes the last piece. Dots and spaces both cut, and the
    // empty pieces between adjacent cuts are skipped, so "U. S." gives "US".
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text[i] != '.' && text[i] != ' ') continue;
        std::string_view piece = text.substr(start, i - start);
        start = i + 1;
        if (piece.empty()) continue;
        // One longer or non-capital piece rejects the whole text: "U.Sa." gives nothing.
        if (piece.size() != 1 || piece[0] < 'A' || piece[0] > 'Z') return std::nullopt;
        letters += piece[0];
        ++pieces;
    }
    // A lone initial such as "A." is not merged.
    if (pieces < 2) return std::nullopt;
    return letters;
}

std::optional<std::string> parse(std::string_view text) {
    std::string_view trimmed = trim(text);
    if (auto found = table().find(trimmed); found != table().end()) return std::string(found->second);
    // Without a dot, "U S A" is not merged here even though `merge_initials` itself would accept
    // it.
    if (!contains(trimmed, ".")) return std::nullopt;
    return merge_initials(trimmed);
}

}  // namespace textnorm::tn::en::whitelist
