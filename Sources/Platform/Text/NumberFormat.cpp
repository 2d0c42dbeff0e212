#include "Platform/Text/NumberFormat.hpp"

#include <algorithm>
#include <cstdio>

#include <unicode/locid.h>
#include <unicode/numberformatter.h>

namespace platform::text {

namespace {

icu::number::LocalizedNumberFormatter formatterFor(std::string_view localeIdentifier) {
    std::string identifier(localeIdentifier);
    return icu::number::NumberFormatter::withLocale(icu::Locale(identifier.c_str()));
}

std::string toUtf8(const icu::number::FormattedNumber& formatted, UErrorCode& status) {
    std::string out;
    if (U_FAILURE(status)) return out;
    icu::UnicodeString text = formatted.toString(status);
    if (U_SUCCESS(status)) text.toUTF8String(out);
    return out;
}

}  // namespace

std::string formatInteger(std::int64_t value, std::string_view localeIdentifier) {
    UErrorCode status = U_ZERO_ERROR;
    std::string out = toUtf8(formatterFor(localeIdentifier).formatInt(value, status), status);
    return U_SUCCESS(status) && !out.empty() ? out : std::to_string(value);
}

std::string formatDecimal(double value, int fractionDigits, std::string_view localeIdentifier) {
    fractionDigits = std::clamp(fractionDigits, 0, 100);
    UErrorCode status = U_ZERO_ERROR;
    auto formatter = formatterFor(localeIdentifier).precision(icu::number::Precision::fixedFraction(fractionDigits));
    std::string out = toUtf8(formatter.formatDouble(value, status), status);
    if (U_SUCCESS(status) && !out.empty()) return out;
    char buffer[128];
    std::snprintf(buffer, sizeof buffer, "%.*f", fractionDigits, value);
    return buffer;
}

}  // namespace platform::text
