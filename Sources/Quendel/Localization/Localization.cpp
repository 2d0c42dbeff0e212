/*
 * Holds the current language behind a mutex and looks phrases up in the per-language tables.
 * plural() and formatted() read the language once and use that value for the whole call, so a
 * language change made meanwhile cannot mix two languages in one result.
 */
#include "Quendel/Localization/Localization.hpp"

#include "Platform/Text/NumberFormat.hpp"

namespace quendel {

Localization& Localization::shared() {
    static Localization instance;
    return instance;
}

AppLanguage Localization::language() const {
    std::lock_guard guard(lock_);
    return chosen_;
}

void Localization::setLanguage(AppLanguage language) {
    std::lock_guard guard(lock_);
    chosen_ = language;
}

std::string_view phraseText(Phrase key, AppLanguage language) {
    switch (language) {
    case AppLanguage::russian: return russianText(key);
    case AppLanguage::english: return englishText(key);
    case AppLanguage::german: return germanText(key);
    case AppLanguage::french: return frenchText(key);
    case AppLanguage::spanish: return spanishText(key);
    case AppLanguage::italian: return italianText(key);
    case AppLanguage::portuguese: return portugueseText(key);
    case AppLanguage::polish: return polishText(key);
    }
    // A value outside the enum falls back to the Russian text.
    return russianText(key);
}

std::string_view phraseText(Phrase key) { return phraseText(key, Localization::shared().language()); }

PluralForm pluralForm(AppLanguage language, std::int64_t count) {
    using enum PluralForm;
    switch (language) {
    case AppLanguage::russian:
    case AppLanguage::polish: {
        // Remainders of truncating division: a negative count never passes these tests.
        const std::int64_t mod10 = count % 10;
        const std::int64_t mod100 = count % 100;
        if (mod100 >= 11 && mod100 <= 14) return many;
        if (mod10 == 1) return one;
        if (mod10 >= 2 && mod10 <= 4) return few;
        return many;
    }
    case AppLanguage::french:
    case AppLanguage::portuguese:
        // French and Portuguese give one for 0 and 1 and for any negative count; the other four
        // give it for exactly 1 only.
        return count <= 1 ? one : many;
    case AppLanguage::english:
    case AppLanguage::german:
    case AppLanguage::spanish:
    case AppLanguage::italian:
        return count == 1 ? one : many;
    }
    return many;
}

std::string_view plural(std::int64_t count, Phrase one, Phrase few, Phrase many) {
    const AppLanguage language = Localization::shared().language();
    switch (pluralForm(language, count)) {
    case PluralForm::one: return phraseText(one, language);
    case PluralForm::few: return phraseText(few, language);
    case PluralForm::many: break;
    }
    return phraseText(many, language);
}

std::string formatted(std::int64_t value) {
    const AppLanguage language = Localization::shared().language();
    std::string text;
    // A throw or an empty result falls back to plain digits: 1234567 becomes "1234567" with no
    // grouping.
    try {
        text = platform::text::formatInteger(value, rawValue(language));
    } catch (...) {
        text.clear();
    }
    return text.empty() ? std::to_string(value) : text;
}

}  // namespace quendel
