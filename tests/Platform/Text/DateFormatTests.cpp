/*
 * Checks formatDate with skeletons across locales, and checks systemTimeLocaleIdentifier against
 * the locale environment variables. A skeleton only names fields, and each locale supplies its own
 * order, punctuation and 12- or 24-hour clock. In the environment test, the variables are set per
 * case.
 */
#include "Platform/Text/DateFormat.hpp"

#include "Platform/Text/Regex.hpp"
#include "support/ScopedEnvironment.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

namespace {

using namespace std::chrono;
using platform::text::formatDate;

// Noon in UTC: the same calendar day in every time zone from UTC−11 to UTC+11.
const platform::calendar::Date fifthOfMarch = sys_days{year{2024} / March / 5} + hours{12};

TEST(DateFormat, DayAndMonthInTheLocalesOwnOrder) {
    struct Case {
        const char* skeleton;
        const char* locale;
        std::string expected;
    };
    const Case cases[] = {
        {"dMMMM", "ru", "5 марта"},
        {"dMMMM", "en", "March 5"},
        {"dMMMM", "de", "5. März"},
        {"dMMMM", "fr", "5 mars"},
        {"dMMMMyyyy", "ru", "5 марта 2024\u202Fг."},
        {"dMMMMyyyy", "en", "March 5, 2024"},
    };
    for (const auto& c : cases) EXPECT_EQ(formatDate(fifthOfMarch, c.skeleton, c.locale), c.expected) << c.locale;
    // The largest four-digit year still formats in full.
    EXPECT_EQ(formatDate(sys_days{year{9999} / December / 30} + hours{12}, "dMMMMyyyy", "en"), "December 30, 9999");
}

TEST(DateFormat, TimeOfDayFollowsTheLocalesClock) {
    const platform::text::Regex twentyFour(R"(^\d{2}:\d{2}$)");
    const platform::text::Regex twelve(R"(^\d{1,2}:\d{2}\s?[AP]M$)");
    // Time results are matched by shape, not exact text, because noon in UTC prints as a different
    // local hour in each time zone.
    EXPECT_TRUE(twentyFour.matches(formatDate(fifthOfMarch, "jmm", "ru")));
    EXPECT_TRUE(twentyFour.matches(formatDate(fifthOfMarch, "jmm", "en_GB")));
    EXPECT_TRUE(twelve.matches(formatDate(fifthOfMarch, "jmm", "en_US"))) << formatDate(fifthOfMarch, "jmm", "en_US");
}

TEST(DateFormat, SystemLocaleFromTheEnvironment) {
    struct Case {
        std::optional<std::string> all, time, lang;
        std::string expected;
    };
    // LC_ALL beats LC_TIME, which beats LANG. The codeset and @modifier are stripped. C or POSIX
    // yields en_GB even when a lower-priority variable names a locale, and with nothing set the
    // result is also en_GB.
    const Case cases[] = {
        {std::nullopt, std::nullopt, "en_US.UTF-8", "en_US"},
        {std::nullopt, "de_DE.UTF-8@euro", "en_US.UTF-8", "de_DE"},
        {"ru_RU.UTF-8", "de_DE.UTF-8", "en_US.UTF-8", "ru_RU"},
        {"C", "de_DE.UTF-8", std::nullopt, "en_GB"},
        {std::nullopt, "", "POSIX", "en_GB"},
        {std::nullopt, std::nullopt, std::nullopt, "en_GB"},
    };
    for (const auto& c : cases) {
        // The three guards are declared inside the loop, so each case gets its own settings.
        testsupport::ScopedEnvironment all("LC_ALL", c.all), time("LC_TIME", c.time), lang("LANG", c.lang);
        EXPECT_EQ(platform::text::systemTimeLocaleIdentifier(), c.expected);
    }
}

}  // namespace
