#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// Small text helpers shared by the readers. White space is the Unicode White_Space set; "words" are the maximal
// runs of other characters. Positions are byte offsets into UTF-8.
namespace textnorm {

// The code point that starts at `position`, which then moves past it; a byte that starts no well-formed sequence
// reads as U+FFFD and moves one byte.
char32_t decode_utf8(std::string_view text, std::size_t& position);
void append_utf8(std::string& out, char32_t code_point);
// The bytes as UTF-8, each maximal ill-formed part (a stray byte, or the start of a character cut short) replaced by
// one U+FFFD.
std::string to_valid_utf8(std::string_view bytes);

bool is_white_space(char32_t code_point);
std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);

// Full Unicode lower-casing (root locale, final sigma included).
std::string to_lower(std::string_view text);

std::vector<std::string_view> split_white_space(std::string_view text);
// The words would point into a temporary that is gone once the call returns.
std::vector<std::string_view> split_white_space(std::string&& text) = delete;
std::size_t count_words(std::string_view text);
// The first (last) word of the text; empty when it has none.
std::string_view first_word(std::string_view text);
std::string_view last_word(std::string_view text);
std::string join(const std::vector<std::string_view>& words, std::size_t from, std::size_t to);
std::string join(const std::vector<std::string_view>& words, std::size_t from = 0);

bool contains(std::string_view text, std::string_view part);
// Whether `word` is one of the entries of `list`.
template <typename List>
bool in_list(const List& list, std::string_view word) {
    return std::find(list.begin(), list.end(), word) != list.end();
}
// Removes every leading (trailing) repetition of `part`.
std::string_view strip_leading(std::string_view text, std::string_view part);
std::string_view strip_trailing(std::string_view text, std::string_view part);

inline bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
inline char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
inline char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);
// Non-empty and made of ASCII digits (letters) only.
bool all_ascii_digits(std::string_view text);
bool all_ascii_letters(std::string_view text);
std::string ascii_lowered(std::string_view text);
std::string ascii_uppered(std::string_view text);
// The text with every `c` removed.
std::string without(std::string_view text, char c);
// The pieces between every `separator`, empty ones included.
std::vector<std::string_view> split_at(std::string_view text, char separator);
// Every occurrence of `from`, left to right without overlap.
void replace_all(std::string& text, std::string_view from, std::string_view to);

// Fills each "{}" of `format` with the next argument, in order.
std::string format(std::string_view format, std::initializer_list<std::string_view> arguments);

// A signed 64-bit value in decimal, zero-padded to at least `width` characters (a minus sign counts).
std::string padded(long long value, int width);

}  // namespace textnorm
