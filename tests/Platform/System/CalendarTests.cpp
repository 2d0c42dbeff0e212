#include "Platform/System/Calendar.hpp"

#include "support/ScopedEnvironment.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>

namespace {

using namespace std::chrono;
using platform::calendar::Date;

// Central European time with its daylight saving (on 31 March 2024 at 02:00 the clocks went to 03:00), without
// depending on the zone database.
class Calendar : public ::testing::Test {
protected:
    void SetUp() override { ::tzset(); }
    void TearDown() override {
        zone_.reset();
        ::tzset();
    }
    std::optional<testsupport::ScopedEnvironment> zone_{std::in_place, "TZ", "CET-1CEST,M3.5.0,M10.5.0/3"};
};

// A UTC moment written as the local wall time of that zone.
Date utc(int y, unsigned m, unsigned d, int h, int min = 0) {
    return sys_days{year{y} / month{m} / day{d}} + hours{h} + minutes{min};
}

TEST_F(Calendar, DaysFollowTheLocalClockAcrossDaylightSaving) {
    // 31 March 2024 10:00 CEST is 08:00 UTC; the day began at 00:00 CET, 23:00 UTC the evening before.
    const Date morning = utc(2024, 3, 31, 8);
    EXPECT_EQ(platform::calendar::startOfDay(morning), utc(2024, 3, 30, 23));
    // One calendar day on keeps the wall time (10:00), so only 23 hours pass.
    EXPECT_EQ(platform::calendar::addingDays(utc(2024, 3, 30, 9), 1), morning);
    // Six days back from the start of 2 April (00:00 CEST = 22:00 UTC on 1 April) crosses the change.
    EXPECT_EQ(platform::calendar::addingDays(utc(2024, 4, 1, 22), -6), utc(2024, 3, 26, 23));
    EXPECT_EQ(platform::calendar::addingDays(morning + milliseconds(250), 0), morning + milliseconds(250));
    EXPECT_FALSE(platform::calendar::addingDays(morning, 2'000'000'000).has_value());

    EXPECT_TRUE(platform::calendar::isSameDay(utc(2024, 3, 30, 23), utc(2024, 3, 31, 21, 59)));
    EXPECT_FALSE(platform::calendar::isSameDay(utc(2024, 3, 30, 22, 59), utc(2024, 3, 30, 23)));
    EXPECT_TRUE(platform::calendar::isSameYear(utc(2023, 12, 31, 23), utc(2024, 6, 1, 0)));  // already 2024 locally
    EXPECT_FALSE(platform::calendar::isSameYear(utc(2023, 12, 31, 22), utc(2024, 6, 1, 0)));
}

TEST_F(Calendar, DatesOfEveryYearAStoredDocumentCanHoldStayExact) {
    // Beyond the years 1677 to 2262 a count of nanoseconds no longer fits 64 bits.
    const Date last = utc(9999, 12, 31, 12) + microseconds(250);
    EXPECT_EQ(platform::calendar::startOfDay(last), utc(9999, 12, 30, 23));
    EXPECT_EQ(platform::calendar::addingDays(last, -366), utc(9998, 12, 30, 12) + microseconds(250));
    EXPECT_TRUE(platform::calendar::isSameYear(last, utc(9999, 1, 1, 0)));
    const Date first = utc(1, 1, 1, 12);
    EXPECT_EQ(platform::calendar::startOfDay(first), utc(0, 12, 31, 23));
    EXPECT_TRUE(platform::calendar::isSameDay(platform::calendar::addingDays(first, -1).value(), utc(0, 12, 31, 0)));
    EXPECT_EQ(platform::calendar::dateOf(system_clock::time_point(nanoseconds(1'500'999))), Date(microseconds(1'500)));
}

}  // namespace
