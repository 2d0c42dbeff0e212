#include "Platform/Text/NumberFormat.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>

#include <locale.h>

#include <unicode/locid.h>
#include <unicode/numberformatter.h>
#include <unicode/rbnf.h>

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

std::optional<std::string> spellOutInteger(std::int64_t value, std::string_view localeIdentifier) {
    // Formatting with a shared rule-based formatter is not documented as thread-safe, so each call formats
    // with a clone of the locale's formatter, which is made once.
    static std::mutex mutex;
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

std::optional<std::int64_t> parseDecimalInteger(std::string_view text) {
    std::string_view digits = text;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty()) return std::nullopt;
    for (const char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    // Parsed with its sign so that the most negative value fits.
    const std::string signedText = (negative ? "-" : "") + std::string(digits);
    std::int64_t result = 0;
    const auto [end, error] = std::from_chars(signedText.data(), signedText.data() + signedText.size(), result);
    if (error != std::errc() || end != signedText.data() + signedText.size()) return std::nullopt;
    return result;
}

std::optional<float> parseCFloat(std::string_view text) {
    if (text.empty()) return std::nullopt;
    const unsigned char first = static_cast<unsigned char>(text.front());
    if (first == 0 || first == ' ' || (first >= '\t' && first <= '\r')) return std::nullopt;
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    if (!cLocale) return std::nullopt;
    const std::string copy(text);  // NUL-terminated for strtof_l; an inner NUL leaves text unconsumed
    char* end = nullptr;
    const float value = strtof_l(copy.c_str(), &end, cLocale);
    if (end != copy.c_str() + copy.size()) return std::nullopt;
    return value;
}

}  // namespace platform::text
