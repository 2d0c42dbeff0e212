#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace dorive {

// The phoneme alphabet of the Kokoro Mandarin vocabulary: a bopomofo initial, a final symbol (a bopomofo
// letter, or for most compound finals a Hanzi standing for the sound), an optional erhua ㄦ and the tone
// digit, written without separators. Also the punctuation allowed through to the phonemes.
class MandarinBopomofoMap {
public:
    MandarinBopomofoMap() = delete;

    // Pinyin initial -> symbol (21 entries).
    static const std::map<std::string, std::string>& initialMap();
    // Final, in the spelling the encoder produces -> symbol (38 entries).
    static const std::map<std::string, std::string>& finalMap();
    // The 15 punctuation characters the model reads, the space included.
    static const std::set<std::string, std::less<>>& allowedPunctuation();
    static bool isAllowedPunctuation(std::string_view character);

    // The phonemes of one syllable, or none when the letters make no known syllable (yo, ng, upper case).
    // A tone outside 1-5 adds no digit.
    static std::optional<std::string> encode(std::string_view syllable, int tone, bool erhua);

    // Whole-syllable rewrite of the y and w spellings (yi -> i, wu -> u, yu -> v, ...); others unchanged.
    static std::string normalizePinyinForLookup(std::string_view base);
    // A final "i" after z, c, s becomes "ii", after zh, ch, sh, r "iii".
    static void sibilantIFix(std::string_view initial, std::string& final);
};

}  // namespace dorive
