#pragma once

#include "Platform/Text/Format.hpp"
#include "Quendel/Localization/AppLanguage.hpp"
#include "Quendel/Localization/Phrase.hpp"

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

namespace quendel {

// The process-wide current interface language, Russian until the application model applies the stored one.
// Readable and writable from any thread; the lock is held only to copy the value, never across a lookup.
class Localization {
public:
    static Localization& shared();

    AppLanguage language() const;
    void setLanguage(AppLanguage language);

private:
    Localization() = default;

    mutable std::mutex lock_;
    AppLanguage chosen_ = AppLanguage::russian;
};

// The key's raw text in one language, and in the current one.
std::string_view phraseText(Phrase key, AppLanguage language);
std::string_view phraseText(Phrase key);

// The key's text in the current language, always passed through the formatter ("%%" becomes "%" even without
// arguments): strings for %@, integers for %d, in the order the text names them.
template <typename... Args>
std::string L(Phrase key, Args&&... args) {
    return platform::format(phraseText(key), std::forward<Args>(args)...);
}

// The raw text of the one, few or many key that the current language's plural rule picks for count.
std::string_view plural(std::int64_t count, Phrase one, Phrase few, Phrase many);
enum class PluralForm { one, few, many };
// The plural rule of one language.
PluralForm pluralForm(AppLanguage language, std::int64_t count);

// An integer with the digit grouping of the current language's locale.
std::string formatted(std::int64_t value);

}  // namespace quendel
