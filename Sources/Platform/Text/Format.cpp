#include "Platform/Text/Format.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>

namespace platform {

namespace {

constexpr std::string_view replacementCharacter = "\xEF\xBF\xBD";
// Widths and precisions beyond this are refused (printed as written) rather than allocating without bound.
constexpr int maxWidth = 4096;

// Copies UTF-8, replacing each maximal invalid subsequence by U+FFFD (the usual Unicode practice).
void appendSanitized(std::string& out, std::string_view in) {
    std::size_t i = 0;
    const std::size_t n = in.size();
    while (i < n) {
        const auto c = static_cast<unsigned char>(in[i]);
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        std::size_t length = 0;
        unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
        if (c >= 0xC2 && c <= 0xDF) length = 2;
        else if (c >= 0xE0 && c <= 0xEF) length = 3;
        else if (c >= 0xF0 && c <= 0xF4) length = 4;
        if (c == 0xE0) low = 0xA0;       // overlong
        else if (c == 0xED) high = 0x9F; // surrogates
        else if (c == 0xF0) low = 0x90;  // overlong
        else if (c == 0xF4) high = 0x8F; // beyond U+10FFFF
        std::size_t j = 1;
        for (; j < length && i + j < n; ++j) {
            const auto b = static_cast<unsigned char>(in[i + j]);
            const unsigned char lo = j == 1 ? low : 0x80, hi = j == 1 ? high : 0xBF;
            if (b < lo || b > hi) break;
        }
        if (length != 0 && j == length) {
            out.append(in.substr(i, length));
            i += length;
        } else {
            out += replacementCharacter;
            i += j;
        }
    }
}

// Both helpers expect valid UTF-8 (the sanitiser's output).
std::size_t codePointCount(std::string_view s) {
    std::size_t count = 0;
    for (char c : s) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return count;
}

std::string_view prefixOfCodePoints(std::string_view s, std::size_t limit) {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80 && seen++ == limit) return s.substr(0, i);
    }
    return s;
}

template <typename Float>
std::string shortestDescription(Float value, Float exponentialAbove) {
    if (std::isnan(value)) return std::signbit(value) ? "-nan" : "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    char buffer[64];
    const Float magnitude = std::fabs(value);
    const bool exponential = magnitude != 0 && (magnitude < Float(1e-4) || magnitude > exponentialAbove);
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value,
                                exponential ? std::chars_format::scientific : std::chars_format::fixed);
    std::string text(buffer, result.ptr);
    if (!exponential && text.find('.') == std::string::npos) text += ".0";
    return text;
}

// The decimal form of a number as %@ prints it: integers as they are, floating point numbers in their
// shortest round-trip form with at least one fractional digit ("1.5", "2.0", "1e-05").
std::string describeNumber(const FormatArg::Value& value) {
    if (auto v = std::get_if<std::int64_t>(&value)) return std::to_string(*v);
    if (auto v = std::get_if<std::uint64_t>(&value)) return std::to_string(*v);
    if (auto v = std::get_if<double>(&value)) return shortestDescription(*v, 0x1p54);
    return shortestDescription(std::get<float>(value), 0x1p24f);
}

struct Directive {
    std::size_t position = 0;  // 1-based argument number from "%N$", 0 when sequential
    std::string flags;
    std::optional<int> width;
    std::optional<int> precision;
    char conversion = 0;
    bool oversized = false;  // a width or precision beyond maxWidth
};

int readNumber(std::string_view s, std::size_t& i, bool& oversized) {
    long value = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
        if (value <= maxWidth) value = value * 10 + (s[i] - '0');
        ++i;
    }
    if (value > maxWidth) oversized = true;
    return static_cast<int>(std::min<long>(value, maxWidth));
}

// Parses the directive that starts at s[start] == '%'. On return `end` is just past what was read; the
// conversion is 0 when the text ended first.
Directive parseDirective(std::string_view s, std::size_t start, std::size_t& end) {
    Directive d;
    std::size_t i = start + 1;
    std::size_t digitsEnd = i;
    while (digitsEnd < s.size() && s[digitsEnd] >= '0' && s[digitsEnd] <= '9') ++digitsEnd;
    if (digitsEnd > i && digitsEnd < s.size() && s[digitsEnd] == '$' && s[i] != '0') {
        d.position = static_cast<std::size_t>(readNumber(s, i, d.oversized));
        ++i;  // '$'
    }
    while (i < s.size() && std::string_view("-+ #0").find(s[i]) != std::string_view::npos) {
        if (d.flags.find(s[i]) == std::string::npos) d.flags += s[i];
        ++i;
    }
    if (i < s.size() && s[i] >= '1' && s[i] <= '9') d.width = readNumber(s, i, d.oversized);
    if (i < s.size() && s[i] == '.') {
        ++i;
        d.precision = readNumber(s, i, d.oversized);
    }
    // Length modifiers change nothing here: every integer argument is already 64 bits wide.
    while (i < s.size() && std::string_view("hlqLzjt").find(s[i]) != std::string_view::npos) ++i;
    if (i < s.size()) d.conversion = s[i++];
    end = i;
    return d;
}

// snprintf with a format built from the parsed directive (flags and numbers only, never user text).
template <typename T>
std::string printNumber(const Directive& d, std::string_view lengthAndConversion, T value) {
    std::string format = "%" + d.flags;
    if (d.width) format += std::to_string(*d.width);
    // Appended, not added: g++ 12 at -O3 gives a false -Wrestrict for "literal" + std::string.
    if (d.precision) format.append(".").append(std::to_string(*d.precision));
    format += lengthAndConversion;
    const int size = std::snprintf(nullptr, 0, format.c_str(), value);
    if (size < 0) return {};
    std::string out(static_cast<std::size_t>(size) + 1, '\0');
    std::snprintf(out.data(), out.size(), format.c_str(), value);
    out.resize(static_cast<std::size_t>(size));
    return out;
}

std::string pad(const Directive& d, std::string_view text) {
    if (d.precision) text = prefixOfCodePoints(text, static_cast<std::size_t>(*d.precision));
    const std::size_t length = codePointCount(text);
    const std::size_t width = d.width ? static_cast<std::size_t>(*d.width) : 0;
    if (length >= width) return std::string(text);
    std::string fill(width - length, ' ');
    return d.flags.find('-') != std::string::npos ? std::string(text) + fill : fill + std::string(text);
}

std::optional<double> asDouble(const FormatArg::Value& value) {
    if (auto v = std::get_if<std::int64_t>(&value)) return static_cast<double>(*v);
    if (auto v = std::get_if<std::uint64_t>(&value)) return static_cast<double>(*v);
    if (auto v = std::get_if<double>(&value)) return *v;
    if (auto v = std::get_if<float>(&value)) return static_cast<double>(*v);
    return std::nullopt;
}

// Integer conversions take integers as they are and floating point numbers truncated toward zero (when they
// fit); text is refused.
std::optional<FormatArg::Value> asInteger(const FormatArg::Value& value) {
    if (std::holds_alternative<std::int64_t>(value) || std::holds_alternative<std::uint64_t>(value)) return value;
    auto d = asDouble(value);
    if (!d || !std::isfinite(*d)) return std::nullopt;
    const double t = std::trunc(*d);
    if (t >= -0x1p63 && t < 0x1p63) return FormatArg::Value(static_cast<std::int64_t>(t));
    if (t >= 0 && t < 0x1p64) return FormatArg::Value(static_cast<std::uint64_t>(t));
    return std::nullopt;
}

std::uint64_t bitsOf(const FormatArg::Value& integer) {
    if (auto v = std::get_if<std::int64_t>(&integer)) return static_cast<std::uint64_t>(*v);
    return std::get<std::uint64_t>(integer);
}

// The text for one directive and argument, or nullopt when the pair cannot be served.
std::optional<std::string> render(const Directive& d, const FormatArg::Value& value) {
    if (auto text = std::get_if<std::string>(&value)) {
        if (d.conversion != '@' && d.conversion != 's') return std::nullopt;
        std::string clean;
        appendSanitized(clean, *text);
        return pad(d, clean);
    }
    switch (d.conversion) {
    case '@':
        return pad(d, describeNumber(value));
    case 'd':
    case 'i': {
        auto integer = asInteger(value);
        if (!integer) return std::nullopt;
        if (auto v = std::get_if<std::int64_t>(&*integer)) return printNumber(d, "lld", static_cast<long long>(*v));
        return printNumber(d, "llu", static_cast<unsigned long long>(std::get<std::uint64_t>(*integer)));
    }
    case 'u':
    case 'x':
    case 'X':
    case 'o': {
        auto integer = asInteger(value);
        if (!integer) return std::nullopt;
        const char lengthAndConversion[] = {'l', 'l', d.conversion, '\0'};
        return printNumber(d, lengthAndConversion, static_cast<unsigned long long>(bitsOf(*integer)));
    }
    case 'f':
    case 'F':
    case 'e':
    case 'E':
    case 'g':
    case 'G': {
        auto number = asDouble(value);
        if (!number) return std::nullopt;
        const char conversion[] = {d.conversion, '\0'};
        return printNumber(d, conversion, *number);
    }
    default:
        return std::nullopt;
    }
}

}  // namespace

std::string formatArgs(std::string_view format, const std::vector<FormatArg>& args) {
    std::string clean;
    appendSanitized(clean, format);
    const std::string_view s = clean;

    std::string out;
    out.reserve(s.size() + 16 * args.size());
    std::size_t nextArgument = 0;
    std::size_t i = 0;
    while (i < s.size()) {
        const std::size_t percent = s.find('%', i);
        if (percent == std::string_view::npos) {
            out.append(s.substr(i));
            break;
        }
        out.append(s.substr(i, percent - i));
        if (percent + 1 < s.size() && s[percent + 1] == '%') {
            out += '%';
            i = percent + 2;
            continue;
        }
        std::size_t end = percent;
        const Directive d = parseDirective(s, percent, end);
        i = end;
        // An unknown conversion takes no argument; a refused pairing still uses up its argument so that the
        // directives after it keep their own.
        const bool known = d.conversion != 0 && std::string_view("@sdiuxXofFeEgG").find(d.conversion) != std::string_view::npos;
        std::optional<std::string> text;
        if (known) {
            const std::size_t index = d.position > 0 ? d.position - 1 : nextArgument++;
            if (!d.oversized && index < args.size()) text = render(d, args[index].value());
        }
        out.append(text ? *text : std::string(s.substr(percent, end - percent)));
    }
    return out;
}

}  // namespace platform
