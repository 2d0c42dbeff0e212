#include "itn/en/fraction.hpp"

#include <vector>

#include "itn/en/cardinal.hpp"
#include "itn/en/ordinal.hpp"
#include "text/text.hpp"

namespace textnorm::itn::en::fraction {

namespace {

// The value of a whole number read from the words [from, to), without the digit-by-digit reading.
std::optional<long long> count_of(const std::vector<std::string_view>& words, std::size_t from, std::size_t to) {
    std::vector<std::string_view> part(words.begin() + static_cast<std::ptrdiff_t>(from),
                                       words.begin() + static_cast<std::ptrdiff_t>(to));
    return narrow_to_64(cardinal::grammatical_words_to_number(part));
}

// The number of parts named by the words [from, end): "eighths", or a tens word with one of the first nine
// ("twenty fifths"). Longer names ("one hundred third") are ranks.
std::optional<Parts> parts_of(const std::vector<std::string_view>& words, std::size_t from) {
    auto last = parts_word(words.back());
    if (!last) return std::nullopt;
    if (from + 1 == words.size()) return last;
    std::string_view name = words.back();
    if (last->plural) name.remove_suffix(1);
    if (from + 2 != words.size() || last->count > 9 || !ordinal::cardinal_word(name)) return std::nullopt;
    auto tens = cardinal::words_to_int64(words[from]);
    if (!tens || *tens < 20 || *tens > 90 || *tens % 10 != 0) return std::nullopt;
    return Parts{*tens + last->count, last->plural};
}

bool is_scale_word(std::string_view word) {
    return word == "hundredth" || word == "thousandth" || word == "millionth" || word == "billionth";
}

}  // namespace

std::optional<Parts> parts_word(std::string_view word) {
    if (word == "half") return Parts{2, false};
    if (word == "halves") return Parts{2, true};
    if (word == "quarter") return Parts{4, false};
    if (word == "quarters") return Parts{4, true};
    bool plural = word.ends_with('s');
    std::string_view singular = plural ? word.substr(0, word.size() - 1) : word;
    // "first" and "second" name no parts: a half is a half.
    if (singular == "zeroth" || singular == "first" || singular == "second") return std::nullopt;
    auto cardinal = ordinal::cardinal_word(singular);
    if (!cardinal) return std::nullopt;
    auto count = cardinal::words_to_int64(*cardinal);
    if (!count) return std::nullopt;
    return Parts{*count, plural};
}

std::optional<std::string> parse(std::string_view text) {
    // Most texts end in no name of parts; that is seen from the last word alone.
    if (!parts_word(to_lower(last_word(text)))) return std::nullopt;
    std::string lowered = to_lower(text);
    auto words = split_white_space(lowered);
    if (words.size() < 2) return std::nullopt;
    // The count is one whole number and the parts the last word or two; the longest count that leaves a name of
    // parts wins ("one twenty fifth" is 1/25).
    for (std::size_t split = words.size() - 1; split >= 1 && split + 2 >= words.size(); --split) {
        auto count = count_of(words, 0, split);
        auto parts = parts_of(words, split);
        if (!count || !parts) continue;
        // One part is named in the singular, several in the plural; otherwise it is a rank ("twenty third").
        if ((*count == 1) == parts->plural) continue;
        // Only a whole split into parts is a fraction here: "three halves" and "two quarters" are not read.
        if (*count < 1 || *count >= parts->count) continue;
        if (parts->count == 4 && words.back().starts_with("quarter") && *count == 2) continue;
        // "one hundredth" may as well be the rank; it is left to the ordinal reader.
        if (*count == 1 && split + 1 == words.size() && is_scale_word(words.back())) continue;
        return format("{}/{}", {std::to_string(*count), std::to_string(parts->count)});
    }
    return std::nullopt;
}

}  // namespace textnorm::itn::en::fraction
