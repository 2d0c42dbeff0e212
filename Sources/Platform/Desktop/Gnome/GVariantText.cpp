#include "Platform/Desktop/Gnome/GVariantText.hpp"

#include "Platform/System/Hex.hpp"
#include "Platform/Text/Unicode.hpp"

#include <cstdint>
#include <cstdio>
#include <utility>

namespace platform::desktop::gnome {

namespace {

// GLib's white space between tokens: g_ascii_isspace.
bool isSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// GLib's one-letter escapes of control characters, both ways.
constexpr std::pair<char, char> controlEscapes[] = {{'a', '\a'}, {'b', '\b'}, {'f', '\f'}, {'n', '\n'},
                                                    {'r', '\r'}, {'t', '\t'}, {'v', '\v'}};

// The control character a letter's escape stands for, or 0 for a letter without one.
char controlFor(char letter) {
    for (const auto& [name, control] : controlEscapes)
        if (name == letter) return control;
    return 0;
}

// The letter that escapes a control character, or 0 for one without.
char letterFor(char32_t point) {
    for (const auto& [name, control] : controlEscapes)
        if (static_cast<char32_t>(control) == point) return name;
    return 0;
}

class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}

    void skipSpace() {
        while (at_ < text_.size() && isSpace(text_[at_])) ++at_;
    }
    bool atEnd() const { return at_ == text_.size(); }
    bool take(std::string_view token) {
        if (text_.substr(at_, token.size()) != token) return false;
        at_ += token.size();
        return true;
    }

    // One quoted string at the reading position, its escapes undone.
    std::optional<std::string> string() {
        if (at_ >= text_.size() || (text_[at_] != '\'' && text_[at_] != '"')) return std::nullopt;
        const char quote = text_[at_++];
        std::string value;
        while (at_ < text_.size()) {
            const char c = text_[at_++];
            if (c == quote) {
                if (!text::isValidUtf8(value)) return std::nullopt;
                return value;
            }
            if (c == '\0') return std::nullopt;
            if (c != '\\') {
                value += c;
                continue;
            }
            if (at_ >= text_.size()) return std::nullopt;
            const char escaped = text_[at_++];
            if (escaped == 'u' || escaped == 'U') {
                if (!unicodeEscape(escaped == 'u' ? 4 : 8, value)) return std::nullopt;
            } else if (const char control = controlFor(escaped)) {
                value += control;
            } else if (escaped == '\0') {
                return std::nullopt;
            } else if (escaped != '\n') {  // a backslash before a line break joins the lines
                value += escaped;
            }
        }
        return std::nullopt;  // not closed
    }

private:
    // Exactly `digits` hexadecimal digits naming a character other than NUL.
    bool unicodeEscape(std::size_t digits, std::string& value) {
        if (text_.size() - at_ < digits) return false;
        std::uint32_t point = 0;
        for (std::size_t i = 0; i < digits; ++i) {
            const int digit = text::hexDigitValue(text_[at_ + i]);
            if (digit < 0) return false;
            point = point * 16 + static_cast<std::uint32_t>(digit);
        }
        at_ += digits;
        if (point == 0 || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return false;
        value += text::fromCodePoint(static_cast<char32_t>(point));
        return true;
    }

    std::string_view text_;
    std::size_t at_ = 0;
};

}  // namespace

std::optional<std::string> GVariantText::readString(std::string_view text) {
    Reader reader(text);
    reader.skipSpace();
    auto value = reader.string();
    reader.skipSpace();
    if (!value || !reader.atEnd()) return std::nullopt;
    return value;
}

std::optional<std::vector<std::string>> GVariantText::readStringArray(std::string_view text) {
    Reader reader(text);
    reader.skipSpace();
    // The type is written before an empty array, whose elements cannot tell it.
    if (reader.take("@as")) reader.skipSpace();
    if (!reader.take("[")) return std::nullopt;
    std::vector<std::string> values;
    reader.skipSpace();
    if (!reader.take("]")) {
        for (;;) {
            auto value = reader.string();
            if (!value) return std::nullopt;
            values.push_back(std::move(*value));
            reader.skipSpace();
            if (reader.take("]")) break;
            if (!reader.take(",")) return std::nullopt;
            reader.skipSpace();
        }
    }
    reader.skipSpace();
    if (!reader.atEnd()) return std::nullopt;
    return values;
}

std::optional<std::string> GVariantText::string(std::string_view value) {
    if (!text::isValidUtf8(value) || value.find('\0') != std::string_view::npos) return std::nullopt;
    // Double quotes only where they spare escaping a single quote.
    const char quote = value.find('\'') != std::string_view::npos ? '"' : '\'';
    std::string text(1, quote);
    for (const char32_t point : text::codePoints(value)) {
        if (point == static_cast<char32_t>(quote) || point == U'\\') {
            text += '\\';
            text += static_cast<char>(point);
            continue;
        }
        const bool control = point < 0x20 || (point >= 0x7F && point <= 0x9F);
        if (!control) {
            text += text::fromCodePoint(point);
            continue;
        }
        // A control character by its letter where GLib has one, else by its code.
        text += '\\';
        if (const char letter = letterFor(point)) {
            text += letter;
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "u%04x", static_cast<unsigned>(point));
            text += hex;
        }
    }
    return text + quote;
}

std::optional<std::string> GVariantText::stringArray(const std::vector<std::string>& values) {
    if (values.empty()) return "@as []";
    std::string text = "[";
    for (const std::string& value : values) {
        const auto quoted = string(value);
        if (!quoted) return std::nullopt;
        text += (text.size() > 1 ? ", " : "") + *quoted;
    }
    return text + "]";
}

}  // namespace platform::desktop::gnome
