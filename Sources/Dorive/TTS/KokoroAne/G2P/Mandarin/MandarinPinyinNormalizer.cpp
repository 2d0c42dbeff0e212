/*
 * Reduces one pinyin reading to a Syllable. normalize walks the grapheme clusters, replacing
 * tone-marked vowels through a static table and taking the tone from the marks. parseDigitForm
 * takes the letters and a trailing tone digit, rejecting anything else. Both spell ü as v.
 */
#include "Dorive/TTS/KokoroAne/G2P/Mandarin/MandarinPinyinNormalizer.hpp"

#include "Dorive/TTS/KokoroAne/G2P/Mandarin/MandarinText.hpp"
#include "Platform/Text/Unicode.hpp"

#include <unordered_map>
#include <utility>

namespace dorive {

namespace {

// Tone-marked letter -> (plain letter, tone); tone 0 replaces the letter and leaves the tone alone.
const std::unordered_map<std::string, std::pair<char, int>>& table() {
    // Built once on first call; keys are composed, so look-ups compose their key first.
    static const std::unordered_map<std::string, std::pair<char, int>> rows = {
        {"\u0101", {'a', 1}}, {"\u00E1", {'a', 2}}, {"\u01CE", {'a', 3}}, {"\u00E0", {'a', 4}},
        {"\u0113", {'e', 1}}, {"\u00E9", {'e', 2}}, {"\u011B", {'e', 3}}, {"\u00E8", {'e', 4}},
        {"\u012B", {'i', 1}}, {"\u00ED", {'i', 2}}, {"\u01D0", {'i', 3}}, {"\u00EC", {'i', 4}},
        {"\u014D", {'o', 1}}, {"\u00F3", {'o', 2}}, {"\u01D2", {'o', 3}}, {"\u00F2", {'o', 4}},
        {"\u016B", {'u', 1}}, {"\u00FA", {'u', 2}}, {"\u01D4", {'u', 3}}, {"\u00F9", {'u', 4}},
        {"\u01D6", {'v', 1}}, {"\u01D8", {'v', 2}}, {"\u01DA", {'v', 3}}, {"\u01DC", {'v', 4}},
        {"\u00FC", {'v', 0}}, {"\u0144", {'n', 2}}, {"\u0148", {'n', 3}}, {"\u01F9", {'n', 4}},
        {"\u1E3F", {'m', 2}},
    };
    return rows;
}

}  // namespace

MandarinPinyinNormalizer::Syllable MandarinPinyinNormalizer::normalize(std::string_view reading) {
    Syllable syllable;
    for (const auto& character : MandarinText::characters(reading)) {
        if (character.size() == 1) {  // ASCII: never a table row
            syllable.base += character;
            continue;
        }
        // Composing lets a base letter plus a combining tone mark, one cluster, match its composed
        // row.
        const auto row = table().find(MandarinText::canonical(character));
        // Clusters not in the table, such as capital tone-marked letters, pass through unchanged.
        if (row == table().end()) {
            syllable.base += character;
            continue;
        }
        syllable.base += row->second.first;
        // A later mark overrides an earlier one, and with no mark the tone stays 5: "lǜ" gives lv,
        // 4. The ü row changes only the letter.
        if (row->second.second != 0) syllable.tone = row->second.second;
    }
    return syllable;
}

std::optional<MandarinPinyinNormalizer::Syllable> MandarinPinyinNormalizer::parseDigitForm(std::string_view token) {
    const auto characters = MandarinText::characters(token);
    if (characters.empty()) return std::nullopt;
    const std::string& last = characters.back();
    // The tone digit must be the last cluster: "zi0" and "zi" give none.
    if (last.size() != 1 || last[0] < '1' || last[0] > '5') return std::nullopt;
    const int tone = last[0] - '0';
    std::string letters;
    for (std::size_t i = 0; i + 1 < characters.size(); ++i) letters += characters[i];
    const std::string lowered = platform::text::lowercased(letters);
    // A bare digit such as "4" leaves no letters and gives none.
    if (lowered.empty()) return std::nullopt;
    Syllable syllable{.base = {}, .tone = tone, .erhua = false};
    for (const auto& character : MandarinText::characters(lowered)) {
        if (character.size() == 1 && character[0] >= 'a' && character[0] <= 'z') {
            syllable.base += character;
        } else if (MandarinText::canonical(character) == "\u00FC") {
            syllable.base += 'v';
        } else {
            // Any other cluster, such as "-" in "zi-4", rejects the whole token.
            return std::nullopt;
        }
    }
    return syllable;
}

}  // namespace dorive
