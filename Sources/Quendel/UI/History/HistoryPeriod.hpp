#pragma once

#include "Quendel/Core/History/HistoryEntry.hpp"
#include "Quendel/Core/Support/RawValue.hpp"

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace quendel::ui {

// The period the history page's summary reports on: today, the last seven calendar days, or all time.
enum class HistoryPeriod { today, week, all };
inline constexpr std::array<HistoryPeriod, 3> allHistoryPeriods{HistoryPeriod::today, HistoryPeriod::week,
                                                                HistoryPeriod::all};

std::string_view rawValue(HistoryPeriod period);  // "today", "week", "all"
// The pill's title in the current interface language.
std::string title(HistoryPeriod period);
// Where the period starts, in the user's calendar at `now`: the start of today, the start of the day six days
// before today, or nothing (no lower bound; also when the calendar cannot make the date).
std::optional<HistoryEntry::Date> since(HistoryPeriod period, HistoryEntry::Date now);

}  // namespace quendel::ui

namespace quendel {
template <>
std::optional<ui::HistoryPeriod> fromRawValue<ui::HistoryPeriod>(std::string_view raw);
}
