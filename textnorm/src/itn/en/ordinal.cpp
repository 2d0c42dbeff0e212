#include "itn/en/ordinal.hpp"

#include <unordered_map>

#include "itn/en/cardinal.hpp"
#include "text.hpp"

namespace textnorm::itn::en::ordinal {

namespace {

using OrdinalTable = std::unordered_map<std::string_view, long long>;

const OrdinalTable& ORDINAL_ONES() {
    static const OrdinalTable table = {
        {"zeroth", 0},      {"first", 1},        {"second", 2},       {"third", 3},       {"fourth", 4},
        {"fifth", 5},       {"sixth", 6},        {"seventh", 7},      {"eighth", 8},      {"ninth", 9},
        {"tenth", 10},      {"eleventh", 11},    {"twelfth", 12},     {"thirteenth", 13}, {"fourteenth", 14},
        {"fifteenth", 15},  {"sixteenth", 16},   {"seventeenth", 17}, {"eighteenth", 18}, {"nineteenth", 19},
    };
    return table;
}

const OrdinalTable& ORDINAL_TENS() {
    static const OrdinalTable table = {
        {"twentieth", 20}, {"thirtieth", 30},  {"fortieth", 40},  {"fiftieth", 50},
        {"sixtieth", 60},  {"seventieth", 70}, {"eightieth", 80}, {"ninetieth", 90},
    };
    return table;
}

const OrdinalTable& ORDINAL_SCALES() {
    static const OrdinalTable table = {
        {"hundredth", 100}, {"thousandth", 1000}, {"millionth", 1000000}, {"billionth", 1000000000},
    };
    return table;
}

}  // namespace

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
    std::string lowered = to_lower(text);
    auto words = split_white_space(lowered);
    if (words.empty()) return std::nullopt;
    std::string_view last = words.back();
    long long value = 0;
    bool scale = false;
    if (auto it = ORDINAL_ONES().find(last); it != ORDINAL_ONES().end()) {
        value = it->second;
    } else if (auto tens = ORDINAL_TENS().find(last); tens != ORDINAL_TENS().end()) {
        value = tens->second;
    } else if (auto scales = ORDINAL_SCALES().find(last); scales != ORDINAL_SCALES().end()) {
        value = scales->second;
        scale = true;
    } else {
        return std::nullopt;
    }
    if (words.size() > 1) {
        auto count = cardinal::words_to_int64(join(words, 0, words.size() - 1));
        if (!count) return std::nullopt;
        long long combined = 0;
        bool overflow = scale ? __builtin_mul_overflow(*count, value, &combined)
                              : __builtin_add_overflow(*count, value, &combined);
        if (overflow) return std::nullopt;
        value = combined;
    }
    return std::to_string(value) + std::string(suffix(value));
}

}  // namespace textnorm::itn::en::ordinal
