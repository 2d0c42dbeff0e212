#include "itn/en/electronic.hpp"

#include <algorithm>
#include <array>

#include "Platform/Text/CaseMapping.hpp"
#include "text.hpp"

namespace textnorm::itn::en::electronic {

namespace {

constexpr std::array<std::string_view, 39> kStopWords = {
    "or",   "an",   "is",   "in",    "on",    "at",    "to",    "of",   "by",     "as",
    "it",   "be",   "do",   "and",   "the",   "for",   "but",   "not",  "are",    "was",
    "has",  "had",  "did",  "may",   "can",   "with",  "from",  "this", "that",   "were",
    "been", "have", "does", "will",  "would", "could", "might", "shall", "should",
};

struct Prefix {
    std::string_view spoken;
    std::string_view written;
};

constexpr std::array<Prefix, 4> kProtocols = {{
    {"h t t p s colon slash slash ", "https://"},
    {"h t t p colon slash slash ", "http://"},
    {"https colon slash slash ", "https://"},
    {"http colon slash slash ", "http://"},
}};

constexpr std::array<std::string_view, 3> kWebPrefixes = {"w w w dot ", "w w w. ", "w w w . "};

std::optional<char> domain_symbol(std::string_view word) {
    if (word == "dot") return '.';
    if (word == "dash" || word == "hyphen") return '-';
    if (word == "slash") return '/';
    if (word == "colon") return ':';
    return std::nullopt;
}

std::optional<char> digit_word(std::string_view word) {
    static constexpr std::array<std::string_view, 10> kDigits = {"zero", "one", "two",   "three", "four",
                                                                 "five", "six", "seven", "eight", "nine"};
    for (std::size_t i = 0; i < kDigits.size(); ++i) {
        if (kDigits[i] == word) return static_cast<char>('0' + i);
    }
    if (word == "oh") return '0';
    return std::nullopt;
}

bool is_ascii_letters(std::string_view word) {
    return !word.empty() && std::all_of(word.begin(), word.end(), is_ascii_letter);
}

std::size_t character_count(std::string_view word) {
    std::size_t count = 0;
    for (std::size_t position = 0; position < word.size(); ++count) decode_utf8(word, position);
    return count;
}

std::string user_part(std::string_view text) {
    auto words = split_white_space(text);
    std::string out;
    bool lastHadStop = false;
    for (std::size_t i = 0; i < words.size(); ++i) {
        std::string_view word = words[i];
        std::string lower = to_lower(word);
        std::optional<char> digit = lower == "o" ? std::optional<char>('0') : digit_word(lower);
        if (digit) {
            if (lastHadStop) out += ' ';
            out += *digit;
            lastHadStop = false;
        } else if (lower == "dot") {
            if (i == 0) {
                out += word;
                out += ' ';
            } else {
                out += '.';
            }
            lastHadStop = false;
        } else if (lower == "dash" || lower == "hyphen") {
            out += '-';
            lastHadStop = false;
        } else if (lower == "underscore") {
            out += '_';
            lastHadStop = false;
        } else {
            if (lastHadStop) out += ' ';
            out += word;
            lastHadStop = character_count(word) >= 2 && contains(word, ".");
        }
    }
    return out;
}

}  // namespace

std::string parse_domain_part_with_case(std::string_view text) {
    auto words = split_white_space(text);
    std::string out;
    const auto copyRest = [&](std::size_t from) {
        if (!out.empty()) out += ' ';
        out += join(words, from);
        return out;
    };
    for (std::size_t i = 0; i < words.size(); ++i) {
        std::string_view word = words[i];
        std::string lower = to_lower(word);
        std::size_t length = character_count(word);
        if (length >= 2 && std::find(kStopWords.begin(), kStopWords.end(), lower) != kStopWords.end()) {
            return copyRest(i);
        }
        if (auto symbol = domain_symbol(lower)) {
            out += *symbol;
            continue;
        }
        if (word.size() == 1 && (is_ascii_letter(word[0]) || is_ascii_digit(word[0]))) {
            if (is_ascii_letter(word[0]) && i + 1 < words.size()) {
                std::string_view next = words[i + 1];
                if (next.size() >= 2 && is_ascii_letters(next) && !domain_symbol(to_lower(next))) {
                    out += ascii_lower(word[0]);
                    out += next;
                    ++i;
                    continue;
                }
            }
            out += word;
            continue;
        }
        if (auto digit = digit_word(lower)) {
            out += *digit;
            continue;
        }
        if (length >= 2 && is_ascii_letters(word)) {
            out += word;
            continue;
        }
        return copyRest(i);
    }
    return out;
}

std::optional<std::string> parse(std::string_view text) {
    std::string_view trimmed = trim(text);
    platform::text::LowercasedText mapped(trimmed);
    std::string_view lowered = mapped.text();
    if (std::size_t at = lowered.find(" at "); at != std::string_view::npos) {
        if (contains(lowered.substr(at + 4), " dot ")) {
            // Both parts cut from the text as written, at the position carried back a character at a time.
            std::string_view user = trim(mapped.sourceRange(0, at));
            std::string_view domain = trim(mapped.sourceRange(at + 4, lowered.size()));
            return format("{}@{}", {user_part(user), parse_domain_part_with_case(domain)});
        }
    }
    for (const auto& protocol : kProtocols) {
        if (lowered.starts_with(protocol.spoken)) {
            std::string_view rest = trim(mapped.sourceRange(protocol.spoken.size(), lowered.size()));
            return format("{}{}", {protocol.written, parse_domain_part_with_case(rest)});
        }
    }
    for (auto prefix : kWebPrefixes) {
        if (lowered.starts_with(prefix)) {
            std::string_view rest = trim(mapped.sourceRange(prefix.size(), lowered.size()));
            return format("www.{}", {parse_domain_part_with_case(rest)});
        }
    }
    if (contains(lowered, " dot ")) {
        std::string domain = parse_domain_part_with_case(trimmed);
        if (contains(domain, ".")) return domain;
    }
    return std::nullopt;
}

}  // namespace textnorm::itn::en::electronic
