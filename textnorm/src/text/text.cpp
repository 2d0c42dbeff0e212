/*
 * Decodes and repairs UTF-8, recognises the Unicode White_Space characters, and trims and splits
 * text on them, alongside ASCII and small string helpers. White-space tests decode only after a
 * lead byte that can start a non-ASCII white-space character. Trimming from the end steps back
 * over continuation bytes to find a character's start. The trim, split and first- or last-word
 * functions return views into their argument, so the caller's text must outlive the result.
 */
#include "text/text.hpp"

#include <algorithm>
#include <cstdio>

#include "Platform/Text/Unicode.hpp"

namespace textnorm {

char32_t decode_utf8(std::string_view text, std::size_t& position) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = byte(position);
    if (lead < 0x80) {
        ++position;
        return lead;
    }
    // C0 and C1 could only start overlong two-byte forms, bytes above F4 would pass U+10FFFF, and
    // continuation bytes (80–BF) start nothing, so all of these get length 0.
    std::size_t length = lead > 0xF4 ? 0 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
    if (length == 0 || position + length > text.size()) {
        ++position;
        return 0xFFFD;
    }
    char32_t value = lead & (length == 2 ? 0x1F : length == 3 ? 0x0F : 0x07);
    for (std::size_t i = 1; i < length; ++i) {
        unsigned char next = byte(position + i);
        if ((next & 0xC0) != 0x80) {
            ++position;
            return 0xFFFD;
        }
        value = (value << 6) | (next & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not well-formed.
    bool overlong = (length == 3 && value < 0x800) || (length == 4 && value < 0x10000);
    // E0 80 80 decodes to 0, below 0x800, so it is overlong; two-byte overlongs never get here
    // because C0 and C1 already got length 0. Each failure moves one byte only, so the
    // continuation bytes after a bad lead are then read one by one, each as its own U+FFFD.
    if (overlong || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        ++position;
        return 0xFFFD;
    }
    position += length;
    return value;
}

void append_utf8(std::string& out, char32_t code_point) { out += platform::text::fromCodePoint(code_point); }

std::string to_valid_utf8(std::string_view bytes) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        unsigned char lead = byte(i);
        if (lead < 0x80) {
            out += static_cast<char>(lead);
            ++i;
            continue;
        }
        // The length of the sequence and the range its second byte must lie in (the well-formed table of UTF-8).
        std::size_t length = 0;
        unsigned char low = 0x80, high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            // The narrowed second-byte ranges shut out overlong forms (E0 80–9F, F0 80–8F),
            // surrogates (ED A0–BF) and values past U+10FFFF (F4 90–BF).
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        }
        std::size_t good = length == 0 ? 0 : 1;
        // Stopping at the end of input leaves a cut-off sequence with good below length, so it is
        // replaced.
        while (good > 0 && good < length && i + good < bytes.size()) {
            unsigned char next = byte(i + good);
            bool inRange = good == 1 ? (next >= low && next <= high) : (next >= 0x80 && next <= 0xBF);
            if (!inRange) break;
            ++good;
        }
        if (good == length && length > 0) {
            out.append(bytes.substr(i, length));
            i += length;
        } else {
            // One U+FFFD stands for the whole valid prefix. E2 82 41 has good 2, so E2 82 becomes
            // one U+FFFD and 41 is copied next; a stray 80 has good 0 and is skipped as one byte.
            out += "\xEF\xBF\xBD";
            i += std::max<std::size_t>(good, 1);
        }
    }
    return out;
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

namespace {

// Length of the white-space character that starts at `position`, or 0.
std::size_t white_space_at(std::string_view text, std::size_t position) {
    unsigned char lead = static_cast<unsigned char>(text[position]);
    if (lead < 0x80) return (lead == 0x20 || (lead >= 0x09 && lead <= 0x0D)) ? 1 : 0;
    // Every non-ASCII White_Space code point starts with C2 (U+0085, U+00A0), E1 (U+1680), E2
    // (U+2000–U+205F) or E3 (U+3000). Other leads and all continuation bytes therefore return 0
    // without decoding.
    if (lead != 0xC2 && lead != 0xE1 && lead != 0xE2 && lead != 0xE3) return 0;
    std::size_t next = position;
    char32_t c = decode_utf8(text, next);
    return is_white_space(c) ? next - position : 0;
}

// Length of the white-space character that ends at `end`, or 0.
std::size_t white_space_before(std::string_view text, std::size_t end) {
    // Needs end > 0; steps back over at most three continuation bytes to the probable lead byte.
    std::size_t start = end - 1;
    while (start > 0 && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    std::size_t length = white_space_at(text, start);
    // With "a\xC2\xA0" and end 2, inside the no-break space, the space found is two bytes but only
    // one lies before end, so the result is 0; with end 3 the start is 1 and the result is 2.
    return length == end - start ? length : 0;
}

}  // namespace

std::string_view trim_start(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t length = white_space_at(text, begin);
        if (length == 0) break;
        begin += length;
    }
    return text.substr(begin);
}

std::string_view trim_end(std::string_view text) {
    std::size_t end = text.size();
    while (end > 0) {
        std::size_t length = white_space_before(text, end);
        if (length == 0) break;
        end -= length;
    }
    return text.substr(0, end);
}

std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

std::string to_lower(std::string_view text) {
    std::string out(text.size(), '\0');
    for (std::size_t i = 0; i < text.size(); ++i) {
        // At the first non-ASCII byte the partly filled ASCII result is dropped and the whole text
        // goes to the platform's Unicode lowercasing.
        if (static_cast<unsigned char>(text[i]) >= 0x80) return platform::text::lowercased(text);
        out[i] = ascii_lower(text[i]);
    }
    return out;
}

std::vector<std::string_view> split_white_space(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t position = 0;
    std::size_t start = std::string_view::npos;
    while (position < text.size()) {
        unsigned char byte = static_cast<unsigned char>(text[position]);
        // Only ASCII blanks and a few lead bytes can start white space; everything else is skipped a byte at a time.
        std::size_t length = byte < 0x80 ? (byte == 0x20 || (byte >= 0x09 && byte <= 0x0D) ? 1 : 0)
                                         : white_space_at(text, position);
        if (length > 0) {
            // White space closes any open word and runs of it open none, so no word is ever empty.
            if (start != std::string_view::npos) words.push_back(text.substr(start, position - start));
            start = std::string_view::npos;
            position += length;
        } else {
            if (start == std::string_view::npos) start = position;
            ++position;
        }
    }
    if (start != std::string_view::npos) words.push_back(text.substr(start));
    return words;
}

std::size_t count_words(std::string_view text) { return split_white_space(text).size(); }

std::string_view first_word(std::string_view text) {
    text = trim_start(text);
    std::size_t end = 0;
    while (end < text.size() && white_space_at(text, end) == 0) ++end;
    return text.substr(0, end);
}

std::string_view last_word(std::string_view text) {
    text = trim_end(text);
    std::size_t begin = text.size();
    while (begin > 0 && white_space_before(text, begin) == 0) --begin;
    return text.substr(begin);
}

std::string join(const std::vector<std::string_view>& words, std::size_t from, std::size_t to) {
    std::string out;
    // Words are joined with one ASCII space; indices past the end are ignored, and from >= to
    // gives an empty string.
    for (std::size_t i = from; i < to && i < words.size(); ++i) {
        if (i > from) out += ' ';
        out += words[i];
    }
    return out;
}

std::string join(const std::vector<std::string_view>& words, std::size_t from) {
    return join(words, from, words.size());
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

std::string_view strip_leading(std::string_view text, std::string_view part) {
    // An empty part would match at every step and never end the loop.
    if (part.empty()) return text;
    while (text.starts_with(part)) text.remove_prefix(part.size());
    return text;
}

std::string_view strip_trailing(std::string_view text, std::string_view part) {
    if (part.empty()) return text;
    while (text.ends_with(part)) text.remove_suffix(part.size());
    return text;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

bool all_ascii_digits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), is_ascii_digit);
}

bool all_ascii_letters(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), is_ascii_letter);
}

std::string ascii_lowered(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), ascii_lower);
    return out;
}

std::string ascii_uppered(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), ascii_upper);
    return out;
}

std::string without(std::string_view text, char c) {
    std::string out;
    for (char x : text) {
        if (x != c) out += x;
    }
    return out;
}

std::vector<std::string_view> split_at(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
        // "a,,b" gives "a", "", "b"; empty text gives one empty part, and a trailing separator
        // gives a trailing empty part.
        std::size_t at = text.find(separator, start);
        parts.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos) return parts;
        start = at + 1;
    }
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    if (from.empty()) return;
    // The search resumes after the inserted text, so a replacement's output is never searched
    // again: replacing "a" by "aa" in "a" gives "aa" and stops.
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

std::string format(std::string_view pattern, std::initializer_list<std::string_view> arguments) {
    std::string out;
    auto next = arguments.begin();
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        // A "{}" left after the arguments run out is copied as written, and surplus arguments are
        // ignored.
        if (pattern[i] == '{' && i + 1 < pattern.size() && pattern[i + 1] == '}' && next != arguments.end()) {
            out += *next++;
            ++i;
        } else {
            out += pattern[i];
        }
    }
    return out;
}

std::string padded(long long value, int width) {
    char buffer[32];
    // The zeros go after any sign: padded(7, 3) is "007" and padded(-7, 3) is "-07". The 32-byte
    // buffer holds at most 31 characters.
    std::snprintf(buffer, sizeof buffer, "%0*lld", width, value);
    return buffer;
}

}  // namespace textnorm
