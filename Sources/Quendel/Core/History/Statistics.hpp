#pragma once

#include "Quendel/Core/History/HistoryEntry.hpp"

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace quendel {

// Counts over history entries for the history page's summary.
struct Statistics {
    std::int64_t dictations = 0;
    std::int64_t words = 0;
    std::int64_t characters = 0;  // user-perceived characters
    std::int64_t screenshots = 0;

    bool operator==(const Statistics&) const = default;

    // The minutes the summary says were saved: the words at 40 a minute, to the nearest whole minute (halves
    // away from zero).
    std::int64_t minutesSaved() const;

    // The pieces between white space that hold at least one letter or number (a lone dash is no word).
    static std::int64_t countWords(std::string_view text);
    // Over the entries dated at or after `since` (all of them without it).
    static Statistics from(const std::vector<HistoryEntry>& entries,
                           std::optional<HistoryEntry::Date> since = std::nullopt);
};

}  // namespace quendel
