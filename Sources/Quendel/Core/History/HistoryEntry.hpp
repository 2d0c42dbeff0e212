#pragma once

#include "Platform/System/Calendar.hpp"
#include "Quendel/Core/Support/Uuid.hpp"

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quendel {

// One delivered dictation.
struct HistoryEntry {
    // Every date of the years 0000 to 9999, with the fraction of a second the clock gives.
    using Date = platform::calendar::Date;

    Uuid id;
    Date date;  // when the dictation's text was ready
    std::string text;
    std::vector<std::filesystem::path> shots;  // the screenshot files it referenced, in the order taken

    bool operator==(const HistoryEntry&) const = default;

    // {"id", "date", "text", "shots"} in this order: the upper-case UUID, the ISO 8601 date in UTC with whole
    // seconds ("2024-05-01T09:30:00Z") and the shots as file URL strings. Decoding requires all four keys
    // and throws nlohmann::json::exception (or std::invalid_argument for a bad identifier, date or URL).
    nlohmann::ordered_json encode() const;
    static HistoryEntry decode(const nlohmann::json& json);
};

// "2024-05-01T09:30:00Z"; fractions of a second are dropped.
std::string iso8601String(HistoryEntry::Date date);
// An internet date-time: "YYYY-MM-DDTHH:MM:SS" then "Z" or an offset "+HH:MM"; nothing for any other text,
// nor for a moment whose date in UTC lies outside the years 0000 to 9999 (which could not be written back).
std::optional<HistoryEntry::Date> dateFromISO8601(std::string_view text);

}  // namespace quendel
