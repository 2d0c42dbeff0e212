/*
 * Reads clock times as spoken words. `parse` lower-cases the text, strips a trailing zone and then
 * a trailing meridiem, and reads what remains. That remainder can be colon-separated fields, or,
 * when a meridiem was present, "h.mm" or a bare hour. The meridiem and then the zone are appended
 * in capitals. Stripping the zone before the meridiem lets "7.45pm est" work. Text with neither a
 * colon nor a meridiem is no time.
 */
#include "tn/en/time.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "text/int128.hpp"
#include "text/text.hpp"
#include "tn/en/number_words.hpp"

namespace textnorm::tn::en::time {

namespace {

// Each zone appears dotted and plain. Matching is by suffix on the already lower-cased text.
constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kWrittenZones = {{
    {"e.s.t", "EST"}, {"est", "EST"}, {"p.s.t", "PST"}, {"pst", "PST"}, {"c.s.t", "CST"}, {"cst", "CST"},
    {"m.s.t", "MST"}, {"mst", "MST"}, {"g.m.t", "GMT"}, {"gmt", "GMT"}, {"u.t.c", "UTC"}, {"utc", "UTC"},
}};

// Only 1 is singular, so 0 gives "hours".
std::string counted(std::uint32_t n, std::string_view unit) {
    return n == 1 ? std::string(unit) : format("{}s", {unit});
}

// Strips a zone ending ("est", "e.s.t") from `w`; no space is needed before it.
std::string_view take_zone(std::string& w) {
    // A dotted ending needs at least one character before it. A plain ending may be the whole
    // text, which then leaves nothing to read and fails later. Because no space is needed,
    // "10pmest" becomes "10pm".
    for (const auto& [ending, spoken] : kWrittenZones) {
        const bool dotted = ending.size() == 5;
        if ((dotted ? w.size() > 4 : w.size() >= 3) && std::string_view(w).ends_with(ending)) {
            w.erase(w.size() - ending.size());
            return spoken;
        }
    }
    return {};
}

std::string_view take_meridiem(std::string& w) {
    // Compares the end of `w` with the a.m. and p.m. forms of one spelling, which have the same
    // length. On a match it erases that ending and returns the capital meridiem.
    const auto take = [&](std::string_view a, std::string_view p) -> std::string_view {
        if (w.size() < a.size()) return {};
        std::string_view end = std::string_view(w).substr(w.size() - a.size());
        if (end != a && end != p) return {};
        std::string_view spoken = end == a ? "AM" : "PM";
        w.erase(w.size() - a.size());
        return spoken;
    };
    if (auto m = take("a.m.", "p.m."); !m.empty()) return m;
    if (auto m = take("a.m", "p.m"); !m.empty()) return m;
    return take("am", "pm");
}

// Each field is trimmed and must be digits, so "10 : 30" reads while "10:" or "1::2" fails on an
// empty field.
std::optional<std::string> spell_colon_time(std::string_view w, bool oclock) {
    std::vector<std::uint32_t> fields;
    for (std::size_t start = 0;;) {
        std::size_t colon = w.find(':', start);
        auto field = parse_u32(w.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start));
        if (!field) return std::nullopt;
        fields.push_back(*field);
        if (colon == std::string_view::npos) break;
        start = colon + 1;
    }
    if (fields.size() == 2) {
        // Hours run from 0 to 23 and minutes from 0 to 59.
        if (fields[0] > 23 || fields[1] > 59) return std::nullopt;
        return spell_hour_minute(fields[0], fields[1], oclock);
    }
    if (fields.size() == 3) {
        // "1:02:03" gives "one hour two minutes and three seconds". Four or more fields fall
        // through to no match.
        auto [h, m, s] = std::array{fields[0], fields[1], fields[2]};
        if (h > 23 || m > 59 || s > 59) return std::nullopt;
        return format("{} {} {} {} and {} {}", {number_to_words(h), counted(h, "hour"), number_to_words(m),
                                                counted(m, "minute"), number_to_words(s), counted(s, "second")});
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::uint32_t> parse_u32(std::string_view text) {
    std::string_view field = trim(text);
    // Signs, spaces inside the digits and empty text are rejected before the 32-bit read.
    if (field.empty() || !std::all_of(field.begin(), field.end(), is_ascii_digit)) return std::nullopt;
    return parse_unsigned_32(field);
}

std::string spell_hour_minute(std::uint32_t hour, std::uint32_t minute, bool oclock) {
    // Minutes of 10 or more are said as a number ("ten thirty"). Minutes 1 to 9 take "oh" ("ten oh
    // five"). Zero minutes give "o'clock" only when asked, else just the hour.
    if (minute >= 10) return format("{} {}", {number_to_words(hour), number_to_words(minute)});
    if (minute >= 1) return format("{} oh {}", {number_to_words(hour), number_to_words(minute)});
    if (oclock) return format("{} o'clock", {number_to_words(hour)});
    return number_to_words(hour);
}

std::optional<std::string> parse(std::string_view text) {
    std::string w = to_lower(trim(text));
    std::string_view zone = take_zone(w);
    // Trims the space left between the time and the zone, so "10 pm est" ends in "pm" before the
    // meridiem check.
    w = std::string(trim_end(w));
    std::string_view meridiem = take_meridiem(w);
    w = std::string(trim(w));
    std::optional<std::string> clock;
    if (contains(w, ":")) {
        // "o'clock" is used only without a meridiem: "10:00" gives "ten o'clock" but "10:00 pm"
        // gives "ten PM".
        clock = spell_colon_time(w, meridiem.empty());
    } else if (meridiem.empty()) {
        return std::nullopt;
    } else if (std::size_t point = w.find('.'); point != std::string::npos) {
        auto h = parse_u32(std::string_view(w).substr(0, point));
        auto m = parse_u32(std::string_view(w).substr(point + 1));
        // Values out of range leave `clock` empty, which becomes no match below.
        if (h && m && *h <= 23 && *m <= 59) clock = spell_hour_minute(*h, *m, false);
    } else if (auto h = parse_u32(w); h && *h <= 23) {
        clock = number_to_words(*h);
    }
    if (!clock) return std::nullopt;
    std::string out = *clock;
    if (!meridiem.empty()) out.append(" ").append(meridiem);
    if (!zone.empty()) out.append(" ").append(zone);
    return out;
}

}  // namespace textnorm::tn::en::time
