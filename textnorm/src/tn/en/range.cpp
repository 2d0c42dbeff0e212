#include "tn/en/range.hpp"

#include <algorithm>
#include <array>

#include "int128.hpp"
#include "text.hpp"
#include "tn/en/cardinal.hpp"
#include "tn/en/date.hpp"
#include "tn/en/measure.hpp"
#include "tn/en/money.hpp"
#include "tn/en/time.hpp"

namespace textnorm::tn::en::range {

namespace {

struct Sides {
    std::string_view left;
    std::string_view right;
};

// The text around the first `c`, both sides trimmed and non-empty.
std::optional<Sides> split_at(std::string_view text, char c) {
    std::size_t at = text.find(c);
    if (at == std::string_view::npos) return std::nullopt;
    Sides sides{trim(text.substr(0, at)), trim(text.substr(at + 1))};
    if (sides.left.empty() || sides.right.empty()) return std::nullopt;
    return sides;
}

bool starts_with_currency(std::string_view side) {
    static constexpr std::array<std::string_view, 5> kSymbols = {"$", "\u00A3", "\u00A5", "\u20A9", "\u20AC"};
    return std::any_of(kSymbols.begin(), kSymbols.end(), [&](std::string_view s) { return side.starts_with(s); });
}

// "1980s", "80s", "'80s".
bool is_decade(std::string_view side) {
    if (!side.ends_with('s')) return false;
    side.remove_suffix(1);
    if (side.starts_with('\'')) side.remove_prefix(1);
    return all_ascii_digits(side);
}

std::optional<std::string> both(const Sides& sides, std::optional<std::string> (*reader)(std::string_view),
                                std::string_view pattern) {
    auto a = reader(sides.left);
    if (!a) return std::nullopt;
    auto b = reader(sides.right);
    if (!b) return std::nullopt;
    return format(pattern, {*a, *b});
}

std::optional<std::string> parse_range(const Sides& sides) {
    if (starts_with_currency(sides.left) && starts_with_currency(sides.right)) {
        return both(sides, money::parse, "{} to {}");
    }
    if (auto r = both(sides, time::parse, "{} to {}")) return r;
    if (auto measure = measure::parse(sides.right)) {
        auto left = cardinal::parse(sides.left);
        if (!left) return std::nullopt;
        return format("{} to {}", {*left, *measure});
    }
    if (is_decade(sides.left) && is_decade(sides.right)) return both(sides, date::parse, "{} to {}");
    if (sides.left.size() == 4 && all_ascii_digits(sides.left) && all_ascii_digits(sides.right)) {
        std::string year = date::verbalize_year(*parse_unsigned_32(sides.left));
        std::optional<std::string> right;
        if (sides.right.size() == 4) right = date::verbalize_year(*parse_unsigned_32(sides.right));
        if (!right) right = cardinal::parse(sides.right);
        if (!right) return std::nullopt;
        return format("{} to {}", {year, *right});
    }
    return both(sides, cardinal::parse, "{} - {}");
}

}  // namespace

std::optional<std::string> parse(std::string_view text) {
    std::string_view t = trim(text);
    if (t.size() >= 4 && t.starts_with("mid-")) {
        auto date = date::parse(t.substr(4));
        if (!date) return std::nullopt;
        return format("mid {}", {*date});
    }
    if (auto sum = split_at(t, '+')) return both(*sum, cardinal::parse, "{} plus {}");
    if (auto sides = split_at(t, 'x')) {
        if (auto r = both(*sides, cardinal::parse, "{} x {}")) return r;
    }
    auto sides = split_at(t, '-');
    if (!sides) return std::nullopt;
    return parse_range(*sides);
}

}  // namespace textnorm::tn::en::range
