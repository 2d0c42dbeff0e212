#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace dorive {

// Turns one pinyin reading into a syllable record: the tone-mark form of the dictionaries, or the
// tone-digit form of the custom lexicon.
class MandarinPinyinNormalizer {
public:
    // One Mandarin syllable: letters without tone mark (v standing for ü), tone 1-4 or 5 for the neutral
    // tone, and whether it takes the rhotic r suffix.
    struct Syllable {
        std::string base;
        int tone = 5;
        bool erhua = false;
        bool operator==(const Syllable&) const = default;
    };

    MandarinPinyinNormalizer() = delete;

    // Tone-marked letters become plain ones and the last mark sets the tone (none: neutral); ü becomes v.
    // Everything else is copied as it is (no case folding, no checks). Never fails.
    static Syllable normalize(std::string_view reading);

    // Letters then one tone digit 1-5 ("zi4", "ZI4", "lü3"); the letters are lower-cased, ü becomes v, and
    // anything but a-z makes the whole text invalid (none).
    static std::optional<Syllable> parseDigitForm(std::string_view token);
};

}  // namespace dorive
