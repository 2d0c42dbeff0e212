/*
 * Turns a byte count into a short readable size in two forms that share one scaling step. scaled
 * divides by 1000 or 1024 until the value, rounded to the unit's fraction digits, stays below the
 * base. The English form prints that value with snprintf and trims trailing zeros. The locale form
 * passes the scaled value and its unit to an ICU number formatter, and uses the English form when
 * ICU yields nothing.
 */
#include "Platform/Text/ByteCountFormat.hpp"

#include <unicode/locid.h>
#include <unicode/measunit.h>
#include <unicode/numberformatter.h>

#include <cmath>
#include <cstdio>

namespace platform::text {

namespace {

constexpr int largestUnit = 5;  // exabytes
// Fraction digits per unit index, KB through EB; they set both the printed precision and the
// rounding used when the unit is chosen.
constexpr int fractionDigits[] = {0, 1, 2, 2, 2, 2};

// The count scaled to the unit it is shown in: 0 kilobytes ... 5 exabytes, or -1 for plain bytes.
struct Scaled {
    double value = 0;
    int unit = -1;
};

Scaled scaled(std::uint64_t bytes, ByteCountStyle style) {
    const double base = style == ByteCountStyle::memory ? 1024.0 : 1000.0;
    // Below one kilobyte the count stays in bytes (unit -1), in either style.
    if (static_cast<double>(bytes) < base) return {static_cast<double>(bytes), -1};
    double value = static_cast<double>(bytes) / base;
    int unit = 0;
    while (unit < largestUnit) {
        // Move up when the value, rounded as it would be shown, reaches the next unit.
        const double scale = std::pow(10.0, fractionDigits[unit]);
        // Rounding before comparing keeps "1000 KB" from appearing. In file style 999,950 bytes is
        // 999.95 KB, which rounds to 1000 at zero digits, so the loop moves on to 0.99995 MB; that
        // rounds to 1.0 and prints "1 MB".
        if (std::round(value * scale) / scale < base) break;
        value /= base;
        ++unit;
    }
    return {value, unit};
}

icu::MeasureUnit measureUnit(int unit) {
    switch (unit) {
    case -1: return icu::MeasureUnit::getByte();
    case 0: return icu::MeasureUnit::getKilobyte();
    case 1: return icu::MeasureUnit::getMegabyte();
    case 2: return icu::MeasureUnit::getGigabyte();
    case 3: return icu::MeasureUnit::getTerabyte();
    // The locale form has already folded exabytes into petabytes before calling this.
    default: return icu::MeasureUnit::getPetabyte();
    }
}

}  // namespace

std::string formatByteCount(std::uint64_t bytes, ByteCountStyle style) {
    if (bytes == 0) return "Zero KB";
    const Scaled shown = scaled(bytes, style);
    if (shown.unit < 0) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");

    static const char* const units[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", fractionDigits[shown.unit], shown.value);
    std::string number = text;
    // Trimming only when a point is present keeps whole numbers such as "10" intact; "1.50"
    // becomes "1.5" and "2.00" becomes "2".
    if (number.find('.') != std::string::npos) {
        while (number.back() == '0') number.pop_back();
        if (number.back() == '.') number.pop_back();
    }
    return number + " " + units[shown.unit];
}

std::string formatByteCount(std::uint64_t bytes, ByteCountStyle style, std::string_view localeIdentifier) {
    Scaled shown = bytes == 0 ? Scaled{0, 0} : scaled(bytes, style);
    // ICU has no exabyte unit: the few counts that large are shown in petabytes.
    if (shown.unit == largestUnit) {
        shown.value *= style == ByteCountStyle::memory ? 1024.0 : 1000.0;
        shown.unit = largestUnit - 1;
    }
    const int digits = shown.unit < 0 ? 0 : fractionDigits[shown.unit];
    const std::string identifier(localeIdentifier);
    UErrorCode status = U_ZERO_ERROR;
    const auto formatter = icu::number::NumberFormatter::withLocale(icu::Locale(identifier.c_str()))
                               .unit(measureUnit(shown.unit))
                               .unitWidth(UNUM_UNIT_WIDTH_SHORT)
                               .precision(icu::number::Precision::maxFraction(digits));
    const icu::number::FormattedNumber formatted = formatter.formatDouble(shown.value, status);
    std::string out;
    if (U_SUCCESS(status)) {
        const icu::UnicodeString text = formatted.toString(status);
        if (U_SUCCESS(status)) text.toUTF8String(out);
    }
    // An ICU failure or an empty result falls back to the English text.
    return out.empty() ? formatByteCount(bytes, style) : out;
}

}  // namespace platform::text
