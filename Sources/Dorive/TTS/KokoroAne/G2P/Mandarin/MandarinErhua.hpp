#pragma once

#include "Dorive/TTS/KokoroAne/G2P/Mandarin/MandarinPinyinNormalizer.hpp"

#include <vector>

namespace dorive {

// Erhua: an "er" syllable after another syllable becomes that syllable's rhotic suffix.
class MandarinErhua {
public:
    MandarinErhua() = delete;

    // Walking from the end, every "er" after a non-empty syllable other than "er" is removed and sets the
    // erhua flag of the syllable before it (whose tone stays).
    static void merge(std::vector<MandarinPinyinNormalizer::Syllable>& syllables);
};

}  // namespace dorive
