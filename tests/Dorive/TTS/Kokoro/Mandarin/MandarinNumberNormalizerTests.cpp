/*
 * Lists input strings against the exact Chinese reading the number normalizer must produce,
 * grouped as its rules apply: dates, clock times, money and ratios, decimals, integers, then signs
 * and other scripts. A second test calls cardinal, decimal and digitString directly at the ends of
 * the signed 64-bit range.
 */
#include "Dorive/TTS/KokoroAne/G2P/Mandarin/MandarinNumberNormalizer.hpp"

#include <gtest/gtest.h>

#include <limits>

using dorive::MandarinNumberNormalizer;

TEST(MandarinNumberNormalizerTest, RulesInOrder) {
    // Trailing zeros after a decimal point are dropped, so 0.50 reads 零点五 and 2.00 just 二; a slash
    // reads as a date only with three parts, otherwise as a fraction with the denominator first;
    // integers use 万, 亿 and 兆 units up to 16 digits, and from 10^16 on are read digit by digit.
    const std::vector<std::pair<std::string, std::string>> cases = {
        // dates: years digit by digit, months and days as numbers
        {"2024年5月3日", "二零二四年五月三日"},
        {"2024年05月03号", "二零二四年五月三日"},
        {"2024-05-03", "二零二四年五月三日"},
        {"2024/5/3", "二零二四年五月三日"},
        {"1999年", "一九九九年"},
        {"2024年12月", "二零二四年十二月"},
        // clock times
        {"12:30:05", "十二点三十分五秒"},
        {"8:05", "八点五分"},
        {"10:00", "十点零分"},
        // money, percentages, fractions and decimals
        {"¥100", "一百元"},
        {"￥100", "一百元"},
        {"$3.50", "三点五美元"},
        {"€9.99", "九点九九欧元"},
        {"£2", "二英镑"},
        {"50%", "百分之五十"},
        {"12.5%", "百分之十二点五"},
        {"3/4", "四分之三"},
        {"2024/5", "五分之二千零二十四"},
        {"3.14", "三点一四"},
        {"0.50", "零点五"},
        {"2.0", "二"},
        {"2.00", "二"},
        {"12.05", "十二点零五"},
        // integers
        {"10", "十"},
        {"15", "十五"},
        {"110", "一百一十"},
        {"1001", "一千零一"},
        {"1010", "一千零一十"},
        {"2024", "二千零二十四"},
        {"20000", "二万"},
        {"10005", "一万零五"},
        {"100010", "十万零一十"},
        {"110000", "十一万"},
        {"10000000", "一千万"},
        {"100000000", "一亿"},
        {"100001000", "一亿零一千"},  // a whole group of zeros skipped is read as 零
        {"1000000000000", "一兆"},
        {"1000100000000", "一兆零一亿"},
        {"10000000000000000", "一零零零零零零零零零零零零零零零零"},
        {"9223372036854775807", "九二二三三七二零三六八五四七七五八零七"},
        {"92233720368547758070", "92233720368547758070"},  // beyond 64 bits: left as written
        // signs and other scripts
        {"-5", "-五"},
        {"２０２４年", "二零二四年"},
        {"２４", "２４"},
        {"我有3个苹果", "我有三个苹果"},
        {"没有数字", "没有数字"},
    };
    // Full-width digits are converted before 年 but a bare ２４ is left alone, and digits inside
    // running text are replaced in place.
    for (const auto& [input, expected] : cases) EXPECT_EQ(MandarinNumberNormalizer::normalize(input), expected) << input;
}

TEST(MandarinNumberNormalizerTest, CardinalCoversTheWholeSignedRange) {
    EXPECT_EQ(MandarinNumberNormalizer::cardinal(0), "零");
    EXPECT_EQ(MandarinNumberNormalizer::cardinal(-2024), "负二千零二十四");
    // The magnitude of INT64_MIN has no positive int64 counterpart, yet cardinal still reads it
    // digit by digit after 负, ending in 八 where INT64_MAX ends in 七.
    EXPECT_EQ(MandarinNumberNormalizer::cardinal(std::numeric_limits<std::int64_t>::min()),
              "负九二二三三七二零三六八五四七七五八零八");
    EXPECT_EQ(MandarinNumberNormalizer::decimal("-9223372036854775808.50"), "负九二二三三七二零三六八五四七七五八零八点五");
    // digitString reads each character on its own: Arabic-Indic ٣ gives 三, '.' gives 点, '-' gives
    // 负, full-width ５ gives 五, and 'x' is dropped.
    EXPECT_EQ(MandarinNumberNormalizer::digitString("٣.-x５"), "三点负五");
}
