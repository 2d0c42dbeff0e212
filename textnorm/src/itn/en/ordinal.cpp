#include "itn/en/ordinal.hpp"

#include <unordered_map>

#include "itn/en/cardinal.hpp"
#include "text/text.hpp"

namespace textnorm::itn::en::ordinal {

namespace {

// Each ordinal word with the cardinal word it is made from.
using OrdinalTable = std::unordered_map<std::string_view, std::string_view>;

const OrdinalTable& ORDINAL_WORDS() {
    static const OrdinalTable table = {
        {"zeroth", "zero"},           {"first", "one"},           {"second", "two"},
        {"third", "three"},           {"fourth", "four"},         {"fifth", "five"},
        {"sixth", "six"},             {"seventh", "seven"},       {"eighth", "eight"},
        {"ninth", "nine"},            {"tenth", "ten"},           {"eleventh", "eleven"},
        {"twelfth", "twelve"},        {"thirteenth", "thirteen"}, {"fourteenth", "fourteen"},
        {"fifteenth", "fifteen"},     {"sixteenth", "sixteen"},   {"seventeenth", "seventeen"},
        {"eighteenth", "eighteen"},   {"nineteenth", "nineteen"}, {"twentieth", "twenty"},
        {"thirtieth", "thirty"},      {"fortieth", "forty"},      {"fiftieth", "fifty"},
        {"sixtieth", "sixty"},        {"seventieth", "seventy"},  {"eightieth", "eighty"},
        {"ninetieth", "ninety"},      {"hundredth", "hundred"},   {"thousandth", "thousand"},
        {"millionth", "million"},     {"billionth", "billion"},
    };
    return table;
}

}  // namespace

std::optional<std::string_view> cardinal_word(std::string_view ordinalWord) {
    auto it = ORDINAL_WORDS().find(ordinalWord);
    if (it == ORDINAL_WORDS().end()) return std::nullopt;
    return it->second;
}

std::string_view suffix(long long value) {
    long long lastTwo = value % 100;
    if (lastTwo == 11 || lastTwo == 12 || lastTwo == 13) return "th";
    switch (value % 10) {
        case 1: return "st";
        case 2: return "nd";
        case 3: return "rd";
        default: return "th";
    }
}

std::optional<std::string> parse(std::string_view text) {
    // Most texts end in no ordinal word; that is seen from the last word alone.
    if (!cardinal_word(to_lower(last_word(text)))) return std::nullopt;
    std::string lowered = to_lower(text);
    auto words = split_white_space(lowered);
    if (words.empty()) return std::nullopt;
    // "a hundredth", "a third": an article before the ordinal word makes a fraction, not a rank.
    if (words.size() == 2 && (words[0] == "a" || words[0] == "an")) return std::nullopt;
    auto last = cardinal_word(words.back());
    if (!last) return std::nullopt;
    // The ordinal is the number its words make with the last one as a cardinal: "one hundred and first" is 101,
    // "one thousand two hundredth" 1200; words that make no number together ("one third") are no ordinal.
    words.back() = *last;
    auto value = narrow_to_64(cardinal::grammatical_words_to_number(words));
    if (!value) return std::nullopt;
    return std::to_string(*value) + std::string(suffix(*value));
}

}  // namespace textnorm::itn::en::ordinal
