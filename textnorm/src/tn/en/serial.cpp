/*
 * Speaks codes made of ASCII letters, digits, "-", "/" and a few symbols. `parse` first checks
 * every character and requires at least one digit. It then leaves short capital codes ending in 0,
 * 1 or 2 as written and reads a number over one letter as a rate. Otherwise it cuts the text at
 * each "-" or "/" and has `render_segment` speak each piece, keeping the separators in place.
 * Letters stay as written, symbols become words, and digits are read as one number or spelled
 * digit by digit, depending on whether the segment also holds letters.
 */
#include "tn/en/serial.hpp"

#include <algorithm>
#include <array>

#include "text/int128.hpp"
#include "text/text.hpp"
#include "tn/en/number_words.hpp"

namespace textnorm::tn::en::serial {

namespace {

// Multi-byte entries are UTF-8 sequences and are matched byte by byte at a position.
constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kSerialSymbols = {{
    {"#", "hash"},   {"$", "dollar"}, {"%", "percent"},      {"&", "and"},       {"*", "asterisk"}, {"+", "plus"},
    {"=", "equals"}, {"@", "at"},     {"\u00A3", "pound"}, {"\u00A5", "yen"}, {"\u20A9", "won"}, {"\u20AC", "euro"},
}};

// The symbol that starts at `position`, if any.
const std::pair<std::string_view, std::string_view>* symbol_at(std::string_view text, std::size_t position) {
    // The first entry that prefixes the rest of the text wins.
    for (const auto& symbol : kSerialSymbols) {
        if (text.substr(position).starts_with(symbol.first)) return &symbol;
    }
    return nullptr;
}

bool is_segment_separator(char c) { return c == '-' || c == '/'; }

void append_serial_piece(std::string& out, std::string_view piece) {
    // No space is added at the start or right after a separator, so "SN-" followed by "zero" gives
    // "SN-zero".
    if (!out.empty() && !is_segment_separator(out.back())) out += ' ';
    out += piece;
}

// Digits as one number, or nothing when beyond 64 bits.
std::optional<std::string> as_number(std::string_view digits) {
    // An overflow is passed up as failure, and the whole code is then rejected.
    auto value = narrow_to_64(parse_digits(digits));
    if (!value) return std::nullopt;
    return number_to_words(*value);
}

}  // namespace

bool render_segment(std::string_view segment, std::string& out) {
    // Whether letters are present is judged once for the whole segment. It decides how every digit
    // run in it is read.
    const bool hasLetter = std::any_of(segment.begin(), segment.end(), is_ascii_letter);
    for (std::size_t i = 0; i < segment.size();) {
        // Consumes the longest run of `kind` starting at `i`, moves `i` past it and returns the
        // run.
        const auto run = [&](bool (*kind)(char)) {
            std::size_t end = i;
            while (end < segment.size() && kind(segment[end])) ++end;
            std::string_view piece = segment.substr(i, end - i);
            i = end;
            return piece;
        };
        if (is_ascii_letter(segment[i])) {
            append_serial_piece(out, run(is_ascii_letter));
        } else if (is_ascii_digit(segment[i])) {
            std::string_view digits = run(is_ascii_digit);
            bool readAsNumber = false;
            if (!hasLetter) {
                // Without letters, up to four digits with no leading zero form a number: "123" is
                // read as one number. "0042" and "12345" are spelled digit by digit.
                readAsNumber = digits.size() <= 4 && digits[0] != '0';
            } else if (digits[0] != '0') {
                // With letters, a number needs at most two digits or a digit followed only by
                // zeros. So "R2D2" gives "R two D two" and "A100" reads 100 as one number, but
                // "ABC123" spells "one two three".
                readAsNumber = digits.size() <= 2 ||
                               std::all_of(digits.begin() + 1, digits.end(), [](char c) { return c == '0'; });
            }
            if (readAsNumber) {
                auto words = as_number(digits);
                if (!words) return false;
                append_serial_piece(out, *words);
            } else {
                append_serial_piece(out, spell_digits(digits));
            }
        } else if (const auto* symbol = symbol_at(segment, i)) {
            append_serial_piece(out, symbol->second);
            i += symbol->first.size();
        } else {
            // A separator or any unlisted character cannot be spoken here, so the segment fails.
            return false;
        }
    }
    return true;
}

std::optional<std::string> parse(std::string_view text) {
    std::string_view t = trim(text);
    if (t.empty()) return std::nullopt;
    bool anyDigit = false;
    for (std::size_t i = 0; i < t.size();) {
        // Validates the whole text before any output is built, so a stray character rejects the
        // code early.
        if (is_ascii_letter(t[i]) || is_ascii_digit(t[i]) || is_segment_separator(t[i])) {
            anyDigit = anyDigit || is_ascii_digit(t[i]);
            ++i;
        } else if (const auto* symbol = symbol_at(t, i)) {
            i += symbol->first.size();
        } else {
            return std::nullopt;
        }
    }
    if (!anyDigit) return std::nullopt;
    // Short capital codes ending in 0, 1 or 2 stay as written ("A1", "CO2").
    const char last = t.back();
    // Every character but the last must be a capital: "A1" and "CO2" stay as written, while "CO3"
    // and "a1" go on.
    if (t.size() >= 2 && std::all_of(t.begin(), t.end() - 1, [](char c) { return c >= 'A' && c <= 'Z'; }) &&
        (last == '0' || last == '1' || last == '2')) {
        return std::nullopt;
    }
    // A rate: "10/h" -> "ten per H".
    std::size_t slash = t.find('/');
    // A rate is only digits, one slash and exactly one letter after it. "10/h" gives "ten per H",
    // with the letter upper-cased.
    if (slash != std::string_view::npos && slash > 0 && slash + 2 == t.size() && is_ascii_letter(t[slash + 1]) &&
        std::all_of(t.begin(), t.begin() + static_cast<std::ptrdiff_t>(slash), is_ascii_digit)) {
        auto words = as_number(t.substr(0, slash));
        if (!words) return std::nullopt;
        return *words + " per " + std::string(1, ascii_upper(t[slash + 1]));
    }
    std::string out;
    std::size_t start = 0;
    // Running to `t.size()` inclusive flushes the last segment. An empty segment, as in "A--1",
    // renders nothing and still succeeds.
    for (std::size_t i = 0; i <= t.size(); ++i) {
        if (i < t.size() && !is_segment_separator(t[i])) continue;
        if (!render_segment(t.substr(start, i - start), out)) return std::nullopt;
        if (i < t.size()) out += t[i];
        start = i + 1;
    }
    // Output identical to the input means nothing was spoken differently, which is reported as no
    // match.
    if (out == t) return std::nullopt;
    return out;
}

}  // namespace textnorm::tn::en::serial
