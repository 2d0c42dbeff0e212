/*
 * Reads telephone numbers as spoken words. `parse` first tries the hyphenated shape that mixes
 * digit groups with capital words. Otherwise it needs at least seven digits, only digits,
 * separators and "+", and at least one separator. It then cuts the text into digit groups with
 * `split_phone_groups` and spells each group digit by digit, joining groups with ", ".
 * `is_local_number` is the test the range tagger uses to leave "555-1234" to this tagger.
 */
#include "tn/en/telephone.hpp"

#include <algorithm>

#include "text/int128.hpp"
#include "text/text.hpp"
#include "tn/en/number_words.hpp"

namespace textnorm::tn::en::telephone {

namespace {

bool is_separator(char c) { return c == ' ' || c == '(' || c == ')' || c == '-' || c == '.'; }

bool all_of_kind(std::string_view part, bool (*kind)(char)) {
    return !part.empty() && std::all_of(part.begin(), part.end(), kind);
}

// "1-800-CALL-NOW": whole numbers and capital words.
std::optional<std::string> parse_letter_shape(std::string_view t) {
    // A hyphen is required, and any lower-case letter rejects the text, so ordinary hyphenated
    // words never match.
    if (!contains(t, "-")) return std::nullopt;
    if (std::any_of(t.begin(), t.end(), [](char c) { return c >= 'a' && c <= 'z'; })) return std::nullopt;
    std::vector<std::string_view> parts;
    // Cuts at every hyphen. An empty part from "--" or an edge hyphen later fails both kinds of
    // check, rejecting the text.
    for (std::size_t start = 0;;) {
        std::size_t dash = t.find('-', start);
        parts.push_back(t.substr(start, dash == std::string_view::npos ? std::string_view::npos : dash - start));
        if (dash == std::string_view::npos) break;
        start = dash + 1;
    }
    // At least three parts are needed: "1-800-CALL" passes, "800-CALL" does not.
    if (parts.size() <= 2) return std::nullopt;
    bool digits = false;
    bool letters = false;
    for (auto part : parts) {
        if (all_of_kind(part, is_ascii_digit)) {
            digits = true;
        } else if (all_of_kind(part, is_ascii_letter)) {
            letters = true;
        } else {
            return std::nullopt;
        }
    }
    if (!digits || !letters) return std::nullopt;
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const bool last = i + 1 == parts.size();
        // A digit part is read as one whole number, so "800" gives "eight hundred", and a comma
        // follows it. A word part is copied and followed by a space. "1-800-CALL-NOW" gives "one,
        // eight hundred, CALL NOW".
        if (is_ascii_digit(parts[i][0])) {
            auto value = narrow_to_64(parse_digits(parts[i]));
            if (!value) return std::nullopt;
            out += number_to_words(*value);
            if (!last) out += ", ";
        } else {
            out += parts[i];
            if (!last) out += ' ';
        }
    }
    return out;
}

}  // namespace

// A separator closes a group only while one is open, so "(555) 123" gives "555" and "123" with no
// empty groups. Other characters are skipped without closing a group, so "1+2" yields the single
// group "12".
std::vector<std::string> split_phone_groups(std::string_view text) {
    std::vector<std::string> groups;
    std::string current;
    for (char c : text) {
        if (is_ascii_digit(c)) {
            current += c;
        } else if (is_separator(c) && !current.empty()) {
            groups.push_back(std::move(current));
            current.clear();
        }
    }
    if (!current.empty()) groups.push_back(std::move(current));
    return groups;
}

std::string spell_digit_group(std::string_view digits) { return spell_digits(digits); }

bool is_local_number(std::string_view text) {
    std::string_view t = trim(text);
    // Only exactly three digits, a hyphen and four digits qualify.
    if (t.size() != 8 || t[3] != '-') return false;
    std::string_view exchange = t.substr(0, 3);
    std::string_view line = t.substr(4);
    if (!all_ascii_digits(exchange) || !all_ascii_digits(line)) return false;
    const std::uint32_t from = *parse_unsigned_32(exchange);
    const std::uint32_t to = *parse_unsigned_32(line);
    // "500-1000" has two round numbers in ascending order, so it is a range. "555-1234" is a
    // number, and so is "500-0400" because it does not ascend.
    return !(from % 10 == 0 && to % 10 == 0 && from < to);
}

std::optional<std::string> parse(std::string_view text) {
    std::string_view t = trim(text);
    if (t.empty()) return std::nullopt;
    if (auto lettered = parse_letter_shape(t)) return lettered;
    // Fewer than seven digits is too short for a number read in groups.
    if (std::count_if(t.begin(), t.end(), is_ascii_digit) < 7) return std::nullopt;
    if (!std::all_of(t.begin(), t.end(), [](char c) { return is_ascii_digit(c) || is_separator(c) || c == '+'; })) {
        return std::nullopt;
    }
    // An unbroken run such as "5551234567" is left to other taggers.
    if (std::none_of(t.begin(), t.end(), is_separator)) return std::nullopt;
    const bool plus = t.starts_with('+');
    // Only one leading "+" is removed. The first group is then prefixed with "plus", as in "+44
    // 20" giving "plus four four, two zero".
    std::vector<std::string> groups = split_phone_groups(plus ? trim_start(t.substr(1)) : t);
    if (groups.empty()) return std::nullopt;
    std::string out;
    for (std::size_t i = 0; i < groups.size(); ++i) {
        if (i > 0) out += ", ";
        if (i == 0 && plus) out += "plus ";
        out += spell_digit_group(groups[i]);
    }
    return out;
}

}  // namespace textnorm::tn::en::telephone
