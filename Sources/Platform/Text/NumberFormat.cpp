/*
 * Formats numbers for a locale through ICU. The two digit formatters build a fresh ICU number
 * formatter on each call and fall back to plain C++ formatting when ICU fails or gives nothing.
 * The spell-out keeps one rule-based formatter per locale in a process-wide cache and formats each
 * call with a clone of it.
 */
#include "Platform/Text/NumberFormat.hpp"

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>

#include <unicode/locid.h>
#include <unicode/numberformatter.h>
#include <unicode/rbnf.h>

namespace platform::text {

namespace {

icu::number::LocalizedNumberFormatter formatterFor(std::string_view localeIdentifier) {
    // Copied into a std::string because icu::Locale takes a NUL-terminated identifier, which a
    // string_view need not be.
    std::string identifier(localeIdentifier);
    return icu::number::NumberFormatter::withLocale(icu::Locale(identifier.c_str()));
}

std::string toUtf8(const icu::number::FormattedNumber& formatted, UErrorCode& status) {
    std::string out;
    // A status that the format call already failed gives an empty string, which the callers treat
    // as failure.
    if (U_FAILURE(status)) return out;
    icu::UnicodeString text = formatted.toString(status);
    if (U_SUCCESS(status)) text.toUTF8String(out);
    return out;
}

}  // namespace

std::string formatInteger(std::int64_t value, std::string_view localeIdentifier) {
    UErrorCode status = U_ZERO_ERROR;
    std::string out = toUtf8(formatterFor(localeIdentifier).formatInt(value, status), status);
    // A failed or empty result falls back to plain digits, so "ru" with -20000 gives at worst
    // "-20000" without grouping.
    return U_SUCCESS(status) && !out.empty() ? out : std::to_string(value);
}

std::string formatDecimal(double value, int fractionDigits, std::string_view localeIdentifier) {
    // Clamping keeps both the ICU precision and the printf fallback within 0 to 100 digits, so -3
    // becomes 0.
    fractionDigits = std::clamp(fractionDigits, 0, 100);
    UErrorCode status = U_ZERO_ERROR;
    auto formatter = formatterFor(localeIdentifier).precision(icu::number::Precision::fixedFraction(fractionDigits));
    std::string out = toUtf8(formatter.formatDouble(value, status), status);
    if (U_SUCCESS(status) && !out.empty()) return out;
    char buffer[128];
    // The fallback uses a period as the decimal separator and no grouping, and snprintf writes no
    // more than the buffer holds.
    std::snprintf(buffer, sizeof buffer, "%.*f", fractionDigits, value);
    return buffer;
}

std::optional<std::string> spellOutInteger(std::int64_t value, std::string_view localeIdentifier) {
    // Formatting with a shared rule-based formatter is not documented as thread-safe, so each call formats
    // with a clone of the locale's formatter, which is made once.
    static std::mutex mutex;
    // std::less<> lets find take the string_view without building a string.
    static std::map<std::string, std::shared_ptr<const icu::RuleBasedNumberFormat>, std::less<>> formatters;
    std::unique_ptr<icu::NumberFormat> formatter;
    {
        std::lock_guard lock(mutex);
        auto found = formatters.find(localeIdentifier);
        if (found == formatters.end()) {
            UErrorCode status = U_ZERO_ERROR;
            std::string identifier(localeIdentifier);
            auto made = std::make_shared<icu::RuleBasedNumberFormat>(icu::URBNF_SPELLOUT, icu::Locale(identifier.c_str()),
                                                                     status);
            // A failed creation is cached as a null pointer, so later calls for that locale return
            // none without trying again.
            if (U_FAILURE(status)) made.reset();
            found = formatters.emplace(identifier, std::move(made)).first;
        }
        if (!found->second) return std::nullopt;
        formatter.reset(found->second->clone());
    }
    if (!formatter) return std::nullopt;
    icu::UnicodeString text;
    UErrorCode status = U_ZERO_ERROR;
    formatter->format(static_cast<int64_t>(value), text, status);
    if (U_FAILURE(status) || text.isEmpty()) return std::nullopt;
    std::string out;
    text.toUTF8String(out);
    return out;
}

}  // namespace platform::text
