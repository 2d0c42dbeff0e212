/*
 * Checks the bopomofo encoder, erhua merging and both tone sandhi passes on syllable lists written
 * as short text. The helpers syllables and spelled convert between text such as "hua1 er2" and
 * Syllable values, so every case states its input and expected output in one notation. merge and
 * both apply functions change the list in place.
 */
#include "Dorive/TTS/KokoroAne/G2P/Mandarin/MandarinBopomofoMap.hpp"
#include "Dorive/TTS/KokoroAne/G2P/Mandarin/MandarinErhua.hpp"
#include "Dorive/TTS/KokoroAne/G2P/Mandarin/MandarinToneSandhi.hpp"

#include <gtest/gtest.h>

#include <sstream>

using dorive::MandarinBopomofoMap;
using dorive::MandarinErhua;
using dorive::MandarinToneSandhi;
using dorive::MandarinToneSandhiPOS;
using Syllable = dorive::MandarinPinyinNormalizer::Syllable;

namespace {

// "hua1 er2" <-> syllables; a trailing "r" marks erhua ("hua1r").
std::vector<Syllable> syllables(const std::string& text) {
    std::vector<Syllable> list;
    std::istringstream in(text);
    for (std::string token; in >> token;) {
        Syllable syllable;
        // A token counts as erhua only when 'r' follows a tone digit and something comes before
        // that digit, so er2 stays a plain syllable while hua1r is flagged.
        syllable.erhua = token.back() == 'r' && token.size() > 2 && std::isdigit(static_cast<unsigned char>(token[token.size() - 2]));
        if (syllable.erhua) token.pop_back();
        // The last character is taken as the tone digit without a check, so each token must end in
        // one.
        syllable.tone = token.back() - '0';
        syllable.base = token.substr(0, token.size() - 1);
        list.push_back(syllable);
    }
    return list;
}

// Reverses syllables: each syllable prints as base, tone and an 'r' when erhua, with single spaces
// between.
std::string spelled(const std::vector<Syllable>& list) {
    std::string out;
    for (const auto& syllable : list) {
        if (!out.empty()) out += ' ';
        out += syllable.base + std::to_string(syllable.tone) + (syllable.erhua ? "r" : "");
    }
    return out;
}

}  // namespace

TEST(MandarinBopomofoMapTest, EncodesSyllables) {
    // encode gives nullopt for syllables it cannot spell, including a capitalized base and an
    // empty one; a tone of 0 leaves the digit off, and erhua puts ㄦ before the tone digit.
    const std::vector<std::tuple<std::string, int, bool, std::optional<std::string>>> cases = {
        {"zhong", 1, false, "ㄓ中1"}, {"shi", 4, false, "ㄕ十4"},  {"zi", 3, false, "ㄗㄭ3"},  {"ri", 4, false, "ㄖ十4"},
        {"ni", 3, false, "ㄋㄧ3"},    {"ju", 2, false, "ㄐㄩ2"},   {"xue", 2, false, "ㄒ月2"}, {"juan", 4, false, "ㄐ元4"},
        {"lv", 4, false, "ㄌㄩ4"},    {"lve", 4, false, "ㄌ月4"},  {"gui", 4, false, "ㄍ为4"}, {"dun", 1, false, "ㄉ文1"},
        {"liu", 2, false, "ㄌ又2"},   {"xiong", 2, false, "ㄒ用2"}, {"guang", 1, false, "ㄍ王1"},
        // no initial
        {"yi", 1, false, "ㄧ1"}, {"wu", 3, false, "ㄨ3"}, {"wei", 4, false, "为4"}, {"yu", 2, false, "ㄩ2"},
        {"yuan", 2, false, "元2"}, {"er", 2, false, "ㄦ2"}, {"a", 5, false, "ㄚ5"},
        // erhua, tones outside 1-5, empty finals, unknown syllables, case
        {"hua", 1, true, "ㄏ穵ㄦ1"}, {"zhong", 0, false, "ㄓ中"}, {"m", 2, false, "ㄇ2"},
        {"yo", 1, false, std::nullopt}, {"ng", 2, false, std::nullopt}, {"hm", 5, false, std::nullopt},
        {"Zhong", 1, false, std::nullopt}, {"", 1, false, std::nullopt},
    };
    for (const auto& [base, tone, erhua, expected] : cases) {
        EXPECT_EQ(MandarinBopomofoMap::encode(base, tone, erhua), expected) << base << tone;
    }
    // These counts fix the size of each table, so adding or removing an entry fails here.
    EXPECT_EQ(MandarinBopomofoMap::initialMap().size(), 21u);
    EXPECT_EQ(MandarinBopomofoMap::finalMap().size(), 38u);
    EXPECT_EQ(MandarinBopomofoMap::allowedPunctuation().size(), 15u);
}

TEST(MandarinBopomofoMapTest, ErhuaAndToneSandhi) {
    // An er after another syllable folds into it as erhua, which keeps that syllable's tone, but
    // not when that syllable is itself er; in ni3 er2 er2 only the first er2 is absorbed.
    const std::vector<std::pair<std::string, std::string>> erhua = {
        {"hua1 er2", "hua1r"}, {"er2 er2", "er2 er2"}, {"shi2 er4", "shi2r"}, {"er4", "er4"},
        {"hua1 er2 hua1 er2", "hua1r hua1r"}, {"ni3 er2 er2", "ni3r er2"},
    };
    for (const auto& [input, expected] : erhua) {
        auto list = syllables(input);
        MandarinErhua::merge(list);
        EXPECT_EQ(spelled(list), expected) << input;
    }

    // Without word boundaries, bu4 becomes bu2 before a fourth tone, yi1 becomes yi2 before a
    // fourth tone and yi4 before a first tone, and stays before a neutral tone; third tones change
    // in pairs, so in a3 b3 c1 d3 e3 each pair changes its first member.
    const std::vector<std::pair<std::string, std::string>> sandhi = {
        {"bu4 shi4", "bu2 shi4"},           {"bu4 dui4 bu4", "bu2 dui4 bu4"}, {"yi1 ge4", "yi2 ge4"},
        {"yi1 tian1", "yi4 tian1"},         {"yi1 ge5", "yi1 ge5"},           {"ni3 hao3", "ni2 hao3"},
        {"wo3 hen3 hao3", "wo2 hen2 hao3"}, {"a3 b3 c1 d3 e3", "a2 b3 c1 d2 e3"}, {"ni3", "ni3"},
        {"yi1 yi1 bu4 bu4", "yi4 yi2 bu2 bu4"},
    };
    for (const auto& [input, expected] : sandhi) {
        auto list = syllables(input);
        MandarinToneSandhi::apply(list);
        EXPECT_EQ(spelled(list), expected) << input;
    }
}

TEST(MandarinBopomofoMapTest, SandhiWithWordsAndTags) {
    // Word ranges are half-open syllable index ranges, with one part-of-speech tag per word.
    struct Case {
        std::string input;
        std::vector<MandarinToneSandhiPOS::WordRange> words;
        std::vector<std::string> tags;
        std::string expected;
    };
    // In wo3 hen3 hao3 the inner pair changes first; wo3 then stands before hen2, not a third
    // tone, and keeps its tone.
    const std::vector<Case> cases = {
        {"shi4 bu4 shi4", {{0, 1}, {1, 2}, {2, 3}}, {"v", "d", "v"}, "shi4 bu4 shi4"},  // A-bu-A keeps bu4
        {"bu4 shi4", {{0, 1}, {1, 2}}, {"d", "v"}, "bu2 shi4"},
        {"yi1 ge4", {{0, 1}, {1, 2}}, {"m", "q"}, "yi1 ge4"},  // a numeral yi on its own
        {"yi1 ge4", {{0, 2}}, {"mq"}, "yi2 ge4"},
        {"ni3 hao3", {{0, 1}, {1, 2}}, {"r", "a"}, "ni2 hao3"},  // across the word seam
        {"wo3 hen3 hao3", {{0, 1}, {1, 3}}, {"r", "a"}, "wo3 hen2 hao3"},  // inside first, then the seam
        {"hao3", {{0, 1}}, {"a"}, "hao3"},
    };
    for (const auto& [input, words, tags, expected] : cases) {
        auto list = syllables(input);
        MandarinToneSandhiPOS::apply(list, words, tags);
        EXPECT_EQ(spelled(list), expected) << input;
    }
}
