/*
 * Converts history entries to and from JSON, with dates written as UTC ISO 8601 text. encode()
 * turns the date into text through iso8601String and each shot path into a file URL string.
 * decode() reverses both with dateFromISO8601 and pathFromFileURL, and throws on the first field
 * that does not convert, so a caller gets either a whole entry or an exception. The digits helper
 * reads the fixed-position numbers for the date parser.
 */
#include "Quendel/Core/History/HistoryEntry.hpp"

#include "Quendel/Core/PostProcessing/FileURL.hpp"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <stdexcept>

namespace quendel {

namespace {

using namespace std::chrono;

// The value of `count` decimal digits at `at`, or -1.
int digits(std::string_view text, std::size_t at, std::size_t count) {
    // The bounds check comes before any read, so a short text gives -1 instead of reading past its
    // end: digits("2024-05", 0, 4) is 2024, and digits("2024-05", 5, 4) is -1.
    if (at + count > text.size()) return -1;
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return -1;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

}  // namespace

std::string iso8601String(HistoryEntry::Date date) {
    // Flooring, not truncating, keeps a moment before 1970 on its own second and day, so the time
    // of day taken below never goes negative.
    const auto seconds = floor<std::chrono::seconds>(date);
    const auto day = floor<days>(seconds);
    const year_month_day ymd{day};
    const hh_mm_ss time{seconds - day};
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()));
    return buffer;
}

std::optional<HistoryEntry::Date> dateFromISO8601(std::string_view text) {
    // The layout is checked before any digits are read; the 20 characters are the 19 of the date
    // and time plus at least one for the zone.
    if (text.size() < 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
        text[16] != ':') {
        return std::nullopt;
    }
    const int y = digits(text, 0, 4), mo = digits(text, 5, 2), d = digits(text, 8, 2);
    const int h = digits(text, 11, 2), mi = digits(text, 14, 2), s = digits(text, 17, 2);
    // Hours, minutes and seconds are range-checked here, while the day is checked against its
    // month by ymd.ok() below, so "2023-02-29" fails there.
    if (y < 0 || mo < 0 || d < 0 || h < 0 || h > 23 || mi < 0 || mi > 59 || s < 0 || s > 59) return std::nullopt;
    const year_month_day ymd{year(y), month(static_cast<unsigned>(mo)), day(static_cast<unsigned>(d))};
    if (!ymd.ok()) return std::nullopt;

    std::string_view zone = text.substr(19);
    int offsetMinutes = 0;
    // Besides "Z", the zone may be "+HH:MM" (6 characters) or "+HHMM" (5). Anything else returns
    // nothing, and that includes a fraction of a second such as ".5Z".
    if (zone != "Z") {
        const bool colon = zone.size() == 6 && zone[3] == ':';
        if (!colon && zone.size() != 5) return std::nullopt;
        if (zone[0] != '+' && zone[0] != '-') return std::nullopt;
        const int oh = digits(zone, 1, 2), om = digits(zone, colon ? 4 : 3, 2);
        if (oh < 0 || oh > 23 || om < 0 || om > 59) return std::nullopt;
        offsetMinutes = (zone[0] == '-' ? -1 : 1) * (oh * 60 + om);
    }
    // In whole seconds and then in microseconds: both hold every one of these dates.
    const sys_seconds utc = sys_days(ymd) + hours(h) + minutes(mi) + seconds(s) - minutes(offsetMinutes);
    // The offset is subtracted to reach UTC: "2024-05-01T09:30:00+02:00" gives 07:30:00 UTC, while
    // "0000-01-01T00:30:00+01:00" lands before the earliest moment and returns nothing.
    static constexpr sys_seconds earliest = sys_days(year(0) / January / 1);
    static constexpr sys_seconds latest = sys_days(year(9999) / December / 31) + hours(23) + minutes(59) + seconds(59);
    if (utc < earliest || utc > latest) return std::nullopt;
    return HistoryEntry::Date(utc);
}

nlohmann::ordered_json HistoryEntry::encode() const {
    nlohmann::ordered_json urls = nlohmann::ordered_json::array();
    for (const auto& shot : shots) urls.push_back(fileURLString(shot));
    nlohmann::ordered_json json;
    json["id"] = id.uuidString();
    json["date"] = iso8601String(date);
    json["text"] = text;
    json["shots"] = std::move(urls);
    return json;
}

HistoryEntry HistoryEntry::decode(const nlohmann::json& json) {
    HistoryEntry entry;
    const auto id = Uuid::fromString(json.at("id").get<std::string>());
    if (!id) throw std::invalid_argument("the identifier is not a UUID");
    entry.id = *id;
    const auto date = dateFromISO8601(json.at("date").get<std::string>());
    if (!date) throw std::invalid_argument("the date is not an ISO 8601 date-time");
    entry.date = *date;
    entry.text = json.at("text").get<std::string>();
    const nlohmann::json& shots = json.at("shots");
    if (!shots.is_array()) throw std::invalid_argument("the shots are not a list");
    // One shot that is not a file URL fails the whole entry, not just that shot.
    for (const nlohmann::json& shot : shots) {
        const auto path = pathFromFileURL(shot.get<std::string>());
        if (!path) throw std::invalid_argument("a shot is not a file URL");
        entry.shots.push_back(*path);
    }
    return entry;
}

}  // namespace quendel
