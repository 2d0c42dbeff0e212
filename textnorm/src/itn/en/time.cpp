#include "itn/en/time.hpp"

#include <array>

#include "Platform/Text/CaseMapping.hpp"
#include "Platform/Text/Unicode.hpp"
#include "itn/en/cardinal.hpp"
#include "text/text.hpp"

namespace textnorm::itn::en::time {

namespace {

using cardinal::words_to_int64;

constexpr std::array<std::string_view, 10> kSpokenZones = {"g m t", "gmt", "e s t", "est", "p s t",
                                                           "pst",   "c s t", "cst", "m s t", "mst"};
// The written "a.m." and "p.m." too, as recognisers often give them, with or without the last full stop; a full
// stop after a spoken period ends the sentence as well and is the one the written period ends with.
constexpr std::array<std::string_view, 15> kPeriods = {" a m.",  " a m",  " am.",  " am",   " p m.", " p m",
                                                       " pm.",   " pm",   " a.m.", " a.m",  " p.m.", " p.m",
                                                       " in the morning", " in the afternoon", " in the evening"};
constexpr std::array<std::string_view, 12> kHourWords = {"one", "two",   "three", "four",   "five",  "six",
                                                          "seven", "eight", "nine", "ten", "eleven", "twelve"};
constexpr std::array<std::string_view, 4> kMinuteTens = {"twenty", "thirty", "forty", "fifty"};
constexpr std::array<std::string_view, 9> kMinuteUnits = {"one", "two", "three", "four", "five",
                                                           "six", "seven", "eight", "nine"};

template <typename List>
int index_of(const List& list, std::string_view word) {
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (list[i] == word) return static_cast<int>(i);
    }
    return -1;
}

long long hour_before(long long hour) { return hour == 1 ? 12 : hour - 1; }

bool valid_hour(long long hour) { return hour >= 1 && hour <= 24; }
bool valid_minute(long long minute) { return minute >= 0 && minute <= 59; }

struct Reading {
    std::string_view period;
    std::string zone;
};

// A time from a spoken hour (1 to 24) and the minutes it gives; anything else is no clock time.
std::optional<std::string> clock(std::optional<long long> hour, long long minute, bool before, const Reading& r) {
    if (!hour || !valid_hour(*hour)) return std::nullopt;
    long long h = before ? hour_before(*hour) : *hour;
    if (!valid_minute(minute)) return std::nullopt;
    return format_time(h, minute, r.period, r.zone);
}

bool all_letters_capital(std::string_view raw) {
    for (std::size_t position = 0; position < raw.size();) {
        char32_t c = decode_utf8(raw, position);
        if (platform::text::isLetter(c) &&
            platform::text::generalCategory(c) != platform::text::GeneralCategory::uppercaseLetter) {
            return false;
        }
    }
    return true;
}

std::optional<std::string> shape_words(std::string_view text, const Reading& r) {
    auto words = split_white_space(text);
    bool marked = !r.period.empty() || !r.zone.empty();
    if (words.empty()) return std::nullopt;
    if (words.size() == 1) {
        if (!marked) return std::nullopt;
        auto hour = words_to_int64(words[0]);
        return clock(hour, 0, false, r);
    }
    int hourIndex = index_of(kHourWords, words[0]);
    if (hourIndex < 0) return std::nullopt;
    long long hour = hourIndex + 1;
    std::string restText = join(words, 1);
    auto rest = split_white_space(restText);
    std::optional<long long> minute;
    if (rest.size() == 1) {
        // Minutes below ten are said with "oh" ("one oh eight"); "one eight" is two numbers, not 01:08.
        minute = words_to_int64(rest[0]);
        if (minute && (*minute < 10 || !valid_minute(*minute))) minute.reset();
    } else if (rest.size() == 2 && (rest[0] == "o" || rest[0] == "oh")) {
        minute = words_to_int64(rest[1]);
        if (minute && (*minute < 0 || *minute > 9)) minute.reset();
    } else if (rest.size() == 2 && index_of(kMinuteTens, rest[0]) >= 0 && index_of(kMinuteUnits, rest[1]) >= 0) {
        minute = words_to_int64(join(rest, 0));
    }
    if (!minute) return std::nullopt;
    bool markedHour = hour >= 10;
    if (!marked && markedHour && *minute >= 10) return std::nullopt;
    return format_time(hour, *minute, r.period, r.zone);
}

// The minutes in front of " to " or " past ". Said without "minutes" they are one of the clock's marks ("five",
// "ten", "twenty", "twenty five"): "three to one" is a score and "nine to five" a range, not a time.
std::optional<long long> minutes_from(std::string_view text) {
    std::string_view words = text;
    for (std::string_view unit : {" min", " mins", " minute", " minutes"}) words = strip_trailing(words, unit);
    auto minutes = words_to_int64(words);
    if (!minutes || *minutes < 1 || *minutes > 59) return std::nullopt;
    bool counted = words.size() != text.size();
    if (!counted && *minutes != 5 && *minutes != 10 && *minutes != 20 && *minutes != 25) return std::nullopt;
    return minutes;
}

// "twenty past four", "five minutes past twelve": minutes after the hour.
std::optional<std::string> minutes_past(std::string_view text, const Reading& r) {
    std::size_t at = text.find(" past ");
    if (at == std::string_view::npos || text.find(" past ", at + 1) != std::string_view::npos) return std::nullopt;
    auto minutes = minutes_from(text.substr(0, at));
    if (!minutes) return std::nullopt;
    return clock(words_to_int64(text.substr(at + 6)), *minutes, false, r);
}

}  // namespace

std::string format_time(long long hour, long long minute, std::string_view period, std::string_view zone) {
    std::string out = padded(hour, 2) + ":" + padded(minute, 2);
    if (!period.empty()) out += " " + std::string(period);
    if (!zone.empty()) out += " " + std::string(zone);
    return out;
}

std::optional<std::string> parse(std::string_view text) {
    std::string_view raw = trim(text);
    platform::text::LowercasedText mapped(raw);
    // The working text is always a prefix of the lower-cased raw text, so raw pieces are found through `mapped`.
    std::string_view working = mapped.text();
    Reading r;

    for (auto zone : kSpokenZones) {
        if (!working.ends_with(zone)) continue;
        std::size_t begin = working.size() - zone.size();
        for (char c : mapped.sourceRange(begin, working.size())) {
            if (c != ' ') r.zone += c;
        }
        working = trim(working.substr(0, begin));
        break;
    }

    for (auto phrase : kPeriods) {
        if (!working.ends_with(phrase)) continue;
        std::size_t begin = working.size() - phrase.size();
        if (contains(phrase, "in the")) {
            r.period = contains(phrase, "morning") ? "a.m." : "p.m.";
        } else {
            std::string_view written = trim(mapped.sourceRange(begin, working.size()));
            bool am = contains(phrase, "a");
            if (all_letters_capital(written)) {
                r.period = contains(written, "A") ? "A.M." : "P.M.";
            } else {
                r.period = am ? "a.m." : "p.m.";
            }
        }
        working = trim(working.substr(0, begin));
        break;
    }

    // "a quarter past four" says the same as "quarter past four".
    if (working.starts_with("a quarter ")) working.remove_prefix(2);

    bool skipMinutesTo = false;
    bool tryHalfPast = true;
    if (working.size() >= 13 && working.starts_with("quarter past ")) {
        if (auto t = clock(words_to_int64(strip_leading(working, "quarter past ")), 15, false, r)) return t;
        tryHalfPast = false;
    }
    if (tryHalfPast && working.size() >= 10 && working.starts_with("half past ")) {
        if (auto t = clock(words_to_int64(strip_leading(working, "half past ")), 30, false, r)) return t;
    }
    if (working.ends_with(" o'clock") || working.ends_with(" oclock")) {
        std::string_view hour = strip_trailing(strip_trailing(working, " o'clock"), " oclock");
        if (auto t = clock(words_to_int64(hour), 0, false, r)) return t;
    }
    if (working.size() >= 11 && working.starts_with("quarter to ")) {
        if (auto t = clock(words_to_int64(strip_leading(working, "quarter to ")), 45, true, r)) return t;
        skipMinutesTo = true;
    }
    std::size_t to = working.find(" to ");
    if (!skipMinutesTo && to != std::string_view::npos && working.find(" to ", to + 1) == std::string_view::npos) {
        std::string_view minutePart = working.substr(0, to);
        auto hour = words_to_int64(working.substr(to + 4));
        if (hour) {
            if (auto minutes = minutes_from(minutePart)) {
                if (auto t = clock(hour, 60 - *minutes, true, r)) return t;
            } else if (!r.period.empty() || !r.zone.empty()) {
                // "at five to three p m": one word in front of the minutes is kept as written. Only one, so that
                // in a sentence the words before a time are left to be read on their own.
                auto words = split_white_space(minutePart);
                if (words.size() >= 2) {
                    auto minutes = minutes_from(join(words, 1));
                    if (valid_hour(*hour) && minutes) {
                        return std::string(split_white_space(raw)[0]) + " " +
                               format_time(hour_before(*hour), 60 - *minutes, r.period, r.zone);
                    }
                }
            }
        }
    }
    if (auto t = minutes_past(working, r)) return t;
    return shape_words(working, r);
}

}  // namespace textnorm::itn::en::time
