/*
 * Checks formatByteCount against tables of counts, styles and locales. The file style scales by
 * 1000 and the memory style by 1024. Values are rounded to at most two decimals in these cases,
 * and the locale supplies separators, spacing and unit words.
 */
#include "Platform/Text/ByteCountFormat.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

using platform::text::ByteCountStyle;
using platform::text::formatByteCount;

TEST(ByteCountFormat, ScalesAndRoundsPerUnit) {
    struct Case {
        std::uint64_t bytes;
        ByteCountStyle style;
        std::string expected;
    };
    // Precision grows with the unit: 1500 bytes is 1.5 KB and prints as 2 KB, while 1.5 MB keeps
    // its decimal. 47 << 29 bytes is 23.5 × 2^30, hence 23.5 GB, and UINT64_MAX is just under
    // 2^64, which is 16 × 2^60.
    const Case cases[] = {
        {0, ByteCountStyle::file, "Zero KB"},
        {1, ByteCountStyle::file, "1 byte"},
        {999, ByteCountStyle::file, "999 bytes"},
        {1000, ByteCountStyle::file, "1 KB"},
        {1500, ByteCountStyle::file, "2 KB"},
        {999'600, ByteCountStyle::file, "1 MB"},
        {1'500'000, ByteCountStyle::file, "1.5 MB"},
        {1'234'567'890, ByteCountStyle::file, "1.23 GB"},
        {1023, ByteCountStyle::memory, "1023 bytes"},
        {1024, ByteCountStyle::memory, "1 KB"},
        {std::uint64_t{16} << 30, ByteCountStyle::memory, "16 GB"},
        {(std::uint64_t{47} << 29), ByteCountStyle::memory, "23.5 GB"},
        {UINT64_MAX, ByteCountStyle::memory, "16 EB"},
    };
    // Streaming the byte count identifies which row failed.
    for (const auto& c : cases) EXPECT_EQ(formatByteCount(c.bytes, c.style), c.expected) << c.bytes;
}

// The same scaling in a locale's own separators and unit words; the largest counts fall back to petabytes.
TEST(ByteCountFormat, SpeaksTheLocale) {
    struct Case {
        std::uint64_t bytes;
        const char* locale;
        std::string expected;
    };
    // UINT64_MAX is about 18,446.74 × 10^15, so it stays in petabytes with a grouping separator;
    // in Russian, zero reads 0 кБ instead of the English Zero KB.
    const Case cases[] = {
        {1'500'000, "en", "1.5 MB"},
        {1'500'000, "ru", "1,5 МБ"},
        {1'500'000, "fr", "1,5\u202FMo"},
        {1'500'000, "de", "1,5 MB"},
        {1'234'567'890, "ru", "1,23 ГБ"},
        {2'000'000'000, "pl", "2 GB"},
        {1500, "ru", "2 кБ"},
        {999, "ru", "999 Б"},
        {0, "ru", "0 кБ"},
        {UINT64_MAX, "en", "18,446.74 PB"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(formatByteCount(c.bytes, ByteCountStyle::file, c.locale), c.expected) << c.bytes << " " << c.locale;
    }
}

}  // namespace
