#include "itn/en/electronic.hpp"

#include <algorithm>
#include <array>

#include "Platform/Text/CaseMapping.hpp"
#include "Platform/Text/Unicode.hpp"
#include "text/text.hpp"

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

bool is_stop_word(std::string_view lower) {
    return std::find(kStopWords.begin(), kStopWords.end(), lower) != kStopWords.end();
}

// A name inside an address: letters and digits of any script, or a word already written with inner full stops,
// hyphens or underscores ("j.smith").
bool is_name(std::string_view word) {
    for (std::size_t position = 0; position < word.size();) {
        bool first = position == 0;
        char32_t c = decode_utf8(word, position);
        bool joiner = c == '.' || c == '-' || c == '_';
        if (!platform::text::isAlphanumeric(c) && (first || !joiner)) return false;
    }
    return !word.empty();
}

// What one spoken word of an address is.
enum class Piece { symbol, letter, digit, name };

// An address is written from its words one piece after another, in parts joined by symbols. A part is spelled
// letters and digits ("r two d two"), or a name with spelled initials in front and digits behind ("j smith",
// "john two three"); two names in a row ("send it", "com thanks") are words of the sentence around an address,
// and an address that would take them in is no address. "a" and "i" before a name are the English words, not
// initials ("email a john at ..."): spelled letters that hold them join no name. Symbols stand between parts,
// never first or last.
class AddressWriter {
public:
    bool add(Piece piece, std::string_view written) {
        switch (piece) {
            case Piece::symbol:
                if (ending_ == Ending::none) return false;
                ending_ = Ending::none;
                break;
            case Piece::letter:
                if (ending_ == Ending::name) return false;
                letters_ = ending_ == Ending::letters ? letters_ + std::string(written) : std::string(written);
                ending_ = Ending::letters;
                break;
            case Piece::digit:
                ending_ = Ending::digits;
                break;
            case Piece::name: {
                bool initials = ending_ == Ending::letters && letters_.find_first_of("aAiI") == std::string::npos;
                if (ending_ != Ending::none && !initials) return false;
                ending_ = Ending::name;
                break;
            }
        }
        out_ += written;
        return true;
    }
    std::optional<std::string> finish() const {
        if (out_.empty() || ending_ == Ending::none) return std::nullopt;
        return out_;
    }

private:
    // What the current part of the address ends with; "none" at its start.
    enum class Ending { none, letters, digits, name };
    std::string out_;
    std::string letters_;
    Ending ending_ = Ending::none;
};

// The user part of an e-mail address: "john dot smith", "user underscore one", "j o h n".
std::optional<std::string> user_part(std::string_view text) {
    AddressWriter writer;
    for (auto word : split_white_space(text)) {
        std::string lower = to_lower(word);
        bool added = false;
        if (std::optional<char> digit = lower == "o" ? std::optional<char>('0') : digit_word(lower)) {
            added = writer.add(Piece::digit, std::string(1, *digit));
        } else if (lower == "dot") {
            added = writer.add(Piece::symbol, ".");
        } else if (lower == "dash" || lower == "hyphen") {
            added = writer.add(Piece::symbol, "-");
        } else if (lower == "underscore") {
            added = writer.add(Piece::symbol, "_");
        } else if (word.size() == 1 && (is_ascii_letter(word[0]) || is_ascii_digit(word[0]))) {
            added = writer.add(is_ascii_letter(word[0]) ? Piece::letter : Piece::digit, word);
        } else if (is_name(word) && !is_stop_word(lower)) {
            added = writer.add(Piece::name, word);
        }
        if (!added) return std::nullopt;
    }
    return writer.finish();
}

// The domain or path of an address, every word of it: "example dot com slash docs".
std::optional<std::string> domain_part(std::string_view text) {
    auto words = split_white_space(text);
    AddressWriter writer;
    for (std::size_t i = 0; i < words.size(); ++i) {
        std::string_view word = words[i];
        std::string lower = to_lower(word);
        bool added = false;
        if (auto symbol = domain_symbol(lower)) {
            added = writer.add(Piece::symbol, std::string(1, *symbol));
        } else if (word.size() == 1 && (is_ascii_letter(word[0]) || is_ascii_digit(word[0]))) {
            // A spelled letter before a name is part of it, in lower case ("j smith" -> "jsmith").
            bool beforeName = is_ascii_letter(word[0]) && i + 1 < words.size() && words[i + 1].size() >= 2 &&
                              all_ascii_letters(words[i + 1]) && !domain_symbol(to_lower(words[i + 1]));
            added = writer.add(is_ascii_letter(word[0]) ? Piece::letter : Piece::digit,
                               beforeName ? std::string(1, ascii_lower(word[0])) : std::string(word));
        } else if (auto digit = digit_word(lower)) {
            added = writer.add(Piece::digit, std::string(1, *digit));
        } else if (is_name(word) && !is_stop_word(lower)) {
            added = writer.add(Piece::name, word);
        }
        if (!added) return std::nullopt;
    }
    return writer.finish();
}

// A domain ends in a top-level name of two or more letters after its last full stop ("example.com", a path may
// follow), or is a network address of numbers only ("192.168.1.1"); "version1.2.3" and "com.a" are neither.
bool has_top_level_domain(std::string_view domain) {
    std::string_view host = domain.substr(0, domain.find('/'));
    std::size_t dot = host.rfind('.');
    if (dot == std::string_view::npos) return false;
    bool numeric = std::all_of(host.begin(), host.end(), [](char c) { return is_ascii_digit(c) || c == '.'; });
    std::string_view top = host.substr(dot + 1);
    return numeric ? !top.empty() : top.size() >= 2 && all_ascii_letters(top);
}

}  // namespace

std::optional<std::string> parse(std::string_view text) {
    std::string_view trimmed = trim(text);
    platform::text::LowercasedText mapped(trimmed);
    std::string_view lowered = mapped.text();
    if (std::size_t at = lowered.find(" at "); at != std::string_view::npos) {
        if (contains(lowered.substr(at + 4), " dot ")) {
            // Both parts cut from the text as written, at the position carried back a character at a time.
            auto user = user_part(trim(mapped.sourceRange(0, at)));
            auto domain = domain_part(trim(mapped.sourceRange(at + 4, lowered.size())));
            if (user && domain && has_top_level_domain(*domain)) return format("{}@{}", {*user, *domain});
        }
    }
    for (const auto& protocol : kProtocols) {
        if (lowered.starts_with(protocol.spoken)) {
            auto domain = domain_part(mapped.sourceRange(protocol.spoken.size(), lowered.size()));
            if (!domain) return std::nullopt;
            return format("{}{}", {protocol.written, *domain});
        }
    }
    for (auto prefix : kWebPrefixes) {
        if (lowered.starts_with(prefix)) {
            auto domain = domain_part(mapped.sourceRange(prefix.size(), lowered.size()));
            if (!domain) return std::nullopt;
            return format("www.{}", {*domain});
        }
    }
    if (contains(lowered, " dot ")) {
        auto domain = domain_part(trimmed);
        if (domain && has_top_level_domain(*domain)) return domain;
    }
    return std::nullopt;
}

}  // namespace textnorm::itn::en::electronic
