/*
 * Maps each history period to its stored name, its localized pill title and the date its range
 * starts, and reads a stored name back into a period by matching it against the three periods in
 * allHistoryPeriods.
 */
#include "Quendel/UI/History/HistoryPeriod.hpp"

#include "Quendel/Localization/Localization.hpp"

#include "Platform/System/Calendar.hpp"

namespace quendel::ui {

std::string_view rawValue(HistoryPeriod period) {
    switch (period) {
    case HistoryPeriod::today: return "today";
    case HistoryPeriod::week: return "week";
    case HistoryPeriod::all: return "all";
    }
    // Reached only for a value outside the three enumerators; it then answers with today's name.
    return "today";
}

std::string title(HistoryPeriod period) {
    switch (period) {
    case HistoryPeriod::today: return L(Phrase::historyToday);
    case HistoryPeriod::week: return L(Phrase::historyWeek);
    case HistoryPeriod::all: return L(Phrase::historyAllTime);
    }
    return {};
}

std::optional<HistoryEntry::Date> since(HistoryPeriod period, HistoryEntry::Date now) {
    switch (period) {
    case HistoryPeriod::today: return platform::calendar::startOfDay(now);
    // Today's start minus six days, with today included, spans seven calendar days; if the
    // calendar cannot make either date, the empty result passes through as no bound.
    case HistoryPeriod::week: return platform::calendar::addingDays(platform::calendar::startOfDay(now), -6);
    case HistoryPeriod::all: return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace quendel::ui

namespace quendel {

using ui::rawValue;

template <>
std::optional<ui::HistoryPeriod> fromRawValue<ui::HistoryPeriod>(std::string_view raw) {
    return caseWithRawValue(ui::allHistoryPeriods, raw);
}

}  // namespace quendel
