#pragma once

#include "Dorive/TTS/KokoroAne/G2P/Mandarin/MandarinPinyinNormalizer.hpp"

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace dorive {

// Tone sandhi over one run of consecutive syllables: bu and yi take the tone their neighbour asks for, and
// in a run of third tones all but the last become second tones.
class MandarinToneSandhi {
public:
    MandarinToneSandhi() = delete;
    static void apply(std::vector<MandarinPinyinNormalizer::Syllable>& syllables);
};

// The same sandhi with word boundaries and part-of-speech tags: the A-bu-A question keeps bu4, a numeral yi
// standing alone keeps yi1, and third-tone runs are resolved inside words, then across word seams.
class MandarinToneSandhiPOS {
public:
    // Half-open syllable index range of one word.
    using WordRange = std::pair<std::size_t, std::size_t>;

    MandarinToneSandhiPOS() = delete;
    // One tag per word; at least one word, every range inside the syllable list (checked: a call that breaks
    // this changes nothing).
    static void apply(std::vector<MandarinPinyinNormalizer::Syllable>& syllables, const std::vector<WordRange>& words,
                      const std::vector<std::string>& tags);

private:
    static void applyBuYiSandhi(std::vector<MandarinPinyinNormalizer::Syllable>& syllables,
                                const std::vector<WordRange>& words, const std::vector<std::string>& tags);
    static void applyThirdToneSandhi(std::vector<MandarinPinyinNormalizer::Syllable>& syllables,
                                     const std::vector<WordRange>& words);
};

}  // namespace dorive
