/*
 * Formats a moment by having ICU's pattern generator turn a field skeleton into the locale's best
 * pattern, then running a SimpleDateFormat with it. It also reads the system time locale from the
 * environment. Each ICU failure returns an empty string rather than partial text.
 */
#include "Platform/Text/DateFormat.hpp"

#include <unicode/dtptngen.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>

#include <cstdlib>
#include <memory>

namespace platform::text {

std::string formatDate(calendar::Date date, std::string_view skeleton,
                       std::string_view localeIdentifier) {
    const std::string identifier(localeIdentifier);
    // An empty identifier is the root locale, not ICU's default one.
    const icu::Locale locale = identifier.empty() ? icu::Locale::getRoot() : icu::Locale(identifier.c_str());
    UErrorCode status = U_ZERO_ERROR;
    const std::unique_ptr<icu::DateTimePatternGenerator> generator(
        icu::DateTimePatternGenerator::createInstance(locale, status));
    if (U_FAILURE(status) || !generator) return {};
    const icu::UnicodeString pattern =
        generator->getBestPattern(icu::UnicodeString::fromUTF8(icu::StringPiece(skeleton.data(),
                                                                                static_cast<int32_t>(skeleton.size()))),
                                  status);
    if (U_FAILURE(status)) return {};
    icu::SimpleDateFormat formatter(pattern, locale, status);
    if (U_FAILURE(status)) return {};
    // ICU takes a UDate, milliseconds since 1970 as a double; duration_cast truncates any finer
    // part.
    const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(date.time_since_epoch()).count();
    icu::UnicodeString text;
    formatter.format(static_cast<UDate>(milliseconds), text);
    std::string out;
    text.toUTF8String(out);
    return out;
}

std::string systemTimeLocaleIdentifier() {
    std::string value;
    for (const char* name : {"LC_ALL", "LC_TIME", "LANG"}) {
        const char* set = std::getenv(name);
        // An empty variable counts as unset, so the search moves on to the next name.
        if (set && *set) {
            value = set;
            break;
        }
    }
    // "en_US.UTF-8@euro": the language and region only.
    value = value.substr(0, value.find_first_of(".@"));
    // Example: LANG "en_US.UTF-8@euro" with the others unset gives "en_US"; "C.UTF-8" is cut to
    // "C", which becomes "en_GB".
    if (value.empty() || value == "C" || value == "POSIX") return "en_GB";
    return value;
}

}  // namespace platform::text
