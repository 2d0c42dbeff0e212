#include "tn/en/roman.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

#include "text/text.hpp"
#include "tn/en/number_words.hpp"
#include "tn/en/ordinal.hpp"
#include "tn/en/whitelist.hpp"

namespace textnorm::tn::en::roman {

namespace {

// Words after which a numeral counts, as English speakers say it: "Chapter four", "World War two".
constexpr std::array<std::string_view, 20> kCountingWords = {
    "part", "chapter", "article", "class", "section", "paragraph", "war", "volume", "book", "act",
    "scene", "episode", "phase", "stage", "level", "type", "grade", "title", "season", "bowl"};

// Capitalised words that open a sentence rather than name a ruler: "The IV drip".
constexpr std::array<std::string_view, 37> kFunctionWords = {
    "The",  "An",   "And",  "Or",    "But",   "Of",  "In",  "On",  "At",  "To",   "By",   "For", "From",
    "With", "As",   "Is",   "Was",   "Are",   "Be",  "My",  "Our", "Your", "His", "Her",  "Its", "Their",
    "This", "That", "These", "Those", "No",   "Not", "Per", "Via", "Than", "So",  "If"};

int letter_value(char c) {
    switch (ascii_upper(c)) {
        case 'I': return 1;
        case 'V': return 5;
        case 'X': return 10;
        case 'L': return 50;
        case 'C': return 100;
        case 'D': return 500;
        case 'M': return 1000;
        default: return 0;
    }
}

// Read from the last letter to the first: a letter below the largest seen so far is subtracted. The numeral's
// length bounds the value, so 64 bits cannot overflow for any text a span can hold.
std::optional<std::int64_t> numeral_value(std::string_view numeral) {
    std::int64_t value = 0;
    int largest = 0;
    for (auto it = numeral.rbegin(); it != numeral.rend(); ++it) {
        int letter = letter_value(*it);
        if (letter == 0) return std::nullopt;
        if (letter < largest) {
            value -= letter;
        } else {
            value += letter;
            largest = letter;
        }
    }
    return value;
}

// How the value is written by the rules ("IV", "XCIX"); empty outside 1 to 3999.
std::string written_numeral(std::int64_t value) {
    static constexpr std::array<std::pair<std::int64_t, std::string_view>, 13> kParts = {{
        {1000, "M"}, {900, "CM"}, {500, "D"}, {400, "CD"}, {100, "C"}, {90, "XC"}, {50, "L"},
        {40, "XL"},  {10, "X"},   {9, "IX"},  {5, "V"},    {4, "IV"},  {1, "I"},
    }};
    if (value < 1 || value > 3999) return {};
    std::string out;
    for (const auto& [part, letters] : kParts) {
        for (; value >= part; value -= part) out += letters;
    }
    return out;
}

// The value of a numeral written by the rules, in capitals, or in small letters of i, v and x only: ordinary words
// whose letters happen to be numeral letters ("did", "mix", "cm") are no numerals.
std::optional<std::int64_t> well_formed_value(std::string_view numeral) {
    const bool upper = std::all_of(numeral.begin(), numeral.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
    const bool lower =
        std::all_of(numeral.begin(), numeral.end(), [](char c) { return c == 'i' || c == 'v' || c == 'x'; });
    if (!upper && !lower) return std::nullopt;
    auto value = numeral_value(numeral);
    if (!value || written_numeral(*value) != ascii_uppered(numeral)) return std::nullopt;
    return value;
}

bool is_capitalised(std::string_view word) {
    if (word.size() < 2 || word[0] < 'A' || word[0] > 'Z') return false;
    return std::all_of(word.begin() + 1, word.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

// A numeral of one letter is a count only when it cannot be a letter of its own ("Type C") or the pronoun after a
// lower-case word ("the part I liked").
bool counts_alone(char numeral, std::string_view word) {
    switch (numeral) {
        case 'I': return word[0] >= 'A' && word[0] <= 'Z';
        case 'V': case 'v': case 'X': case 'x': return true;
        default: return false;
    }
}

// A regnal numeral: two letters or more, capitals, and only I, V and X ("Henry VIII"; "Washington DC" is none).
bool is_regnal(std::string_view numeral) {
    return numeral.size() >= 2 &&
           std::all_of(numeral.begin(), numeral.end(), [](char c) { return c == 'I' || c == 'V' || c == 'X'; });
}

// Names before the word ("World War", "Pope John Paul"): capitalised words that no other tagger reads alone.
bool is_name_run(std::string_view prefix) {
    for (std::string_view word : split_white_space(prefix)) {
        if (!is_capitalised(word) || whitelist::parse(word)) return false;
    }
    return true;
}

}  // namespace

std::optional<std::string> parse(std::string_view text) {
    std::string_view trimmed = trim(text);
    std::size_t blank = trimmed.rfind(' ');
    if (blank == std::string_view::npos) return std::nullopt;
    std::string_view numeral = trim(trimmed.substr(blank + 1));
    if (numeral.empty()) return std::nullopt;
    auto value = well_formed_value(numeral);
    if (!value) return std::nullopt;
    std::string_view before = trim_end(trimmed.substr(0, blank));
    std::string_view word = before.substr(before.rfind(' ') + 1);
    std::string_view prefix = trim_end(before.substr(0, before.size() - word.size()));
    if (word.empty() || (!prefix.empty() && !is_name_run(prefix))) return std::nullopt;

    std::string spoken;
    if (in_list(kCountingWords, to_lower(word))) {
        if (numeral.size() == 1 && !counts_alone(numeral[0], word)) return std::nullopt;
        spoken = format("{} {}", {word, number_to_words(*value)});
    } else if (is_regnal(numeral) && is_capitalised(word) && !in_list(kFunctionWords, word)) {
        spoken = format("{} the {}", {word, ordinal::number_to_ordinal_words(*value)});
    } else {
        return std::nullopt;
    }
    return prefix.empty() ? spoken : format("{} {}", {prefix, spoken});
}

}  // namespace textnorm::tn::en::roman
