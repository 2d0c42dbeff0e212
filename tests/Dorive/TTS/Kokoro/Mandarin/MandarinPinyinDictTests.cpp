/*
 * Exercises the binary pinyin dictionary parsers and the pinyin normalizer. Fixture builders
 * produce the record bytes, so each case can state in readable form what the singles and phrases
 * data hold. The tests check that later duplicate records win, that key length counts characters,
 * that keys compare by canonical equivalence, and which payload name each truncation reports. The
 * normalizer tests cover tone-mark readings and tone-digit tokens.
 */
#include "Dorive/TTS/KokoroAne/G2P/Mandarin/MandarinPinyinDict.hpp"
#include "Dorive/TTS/KokoroAne/G2P/Mandarin/MandarinPinyinNormalizer.hpp"
#include "MandarinFixtures.hpp"
#include "support/Mutations.hpp"
#include "support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <fstream>

using dorive::MandarinPinyinDict;
using dorive::MandarinPinyinNormalizer;
using Syllable = dorive::MandarinPinyinNormalizer::Syllable;

namespace {

// Views the string's bytes as an unsigned span without copying; the span is valid only while data
// lives and is not modified.
std::span<const std::uint8_t> bytesOf(const std::string& data) {
    return {reinterpret_cast<const std::uint8_t*>(data.data()), data.size()};
}

// Returns the payload of a LoadError thrown by parse, after checking that what() wraps it in the
// fixed truncation sentence; "no error" marks input that parsed.
std::string truncationPayload(const std::function<void()>& parse) {
    try {
        parse();
    } catch (const MandarinPinyinDict::LoadError& error) {
        EXPECT_EQ(std::string(error.what()), "Mandarin G2P dict " + error.payload() + " is truncated");
        return error.payload();
    }
    return "no error";
}

}  // namespace

TEST(MandarinPinyinDictTest, ParsesRecordsLaterOnesWinning) {
    // The second 好 record replaces the first, and the record for 了 with no readings is kept as an
    // empty list.
    const std::string singles = mandarintest::singlesBytes({{U'好', {"hǎo", "hào"}}, {U'了', {}}, {U'好', {"hào"}}});
    const auto parsedSingles = MandarinPinyinDict::parseSingles(bytesOf(singles));
    EXPECT_EQ(parsedSingles.size(), 2u);
    EXPECT_EQ(parsedSingles.at(U'好'), std::vector<std::string>{"hào"});
    EXPECT_TRUE(parsedSingles.at(U'了').empty());

    // An empty key is a valid record; the word's length counts user-perceived characters, not bytes.
    const std::string phrases = mandarintest::phrasesBytes(
        {{"", {"a"}}, {"银行", {"yín", "xíng"}}, {"银行", {"yín", "háng"}}, {"e\u0301ab", {"x"}}});
    const MandarinPinyinDict dict(MandarinPinyinDict::parsePhrases(bytesOf(phrases)), parsedSingles);
    EXPECT_EQ(dict.phrases().size(), 3u);
    EXPECT_EQ(*dict.phrase("银行"), (std::vector<std::string>{"yín", "háng"}));
    EXPECT_NE(dict.phrase(""), nullptr);
    EXPECT_EQ(dict.maxPhraseCharCount(), 3);
    // Keys compare by canonical equivalence.
    EXPECT_NE(dict.phrase("\u00E9ab"), nullptr);

    // With no phrases at all the maximum phrase length is 1, not 0.
    const MandarinPinyinDict empty(MandarinPinyinDict::parsePhrases({}), MandarinPinyinDict::parseSingles({}));
    EXPECT_TRUE(empty.singles().empty());
    EXPECT_EQ(empty.maxPhraseCharCount(), 1);
}

TEST(MandarinPinyinDictTest, EveryTruncationNamesWhereParsingStopped) {
    const std::string reading = mandarintest::singlesBytes({{U'你', {"nǐ"}}});  // 5 + 1 + 3 bytes
    const std::string phrase = mandarintest::phrasesBytes({{"你好", {"nǐ", "hǎo"}}});
    std::string badUtf8Reading = reading;
    // Byte 6 is the first of the three bytes of the reading text, and 0xFF is never valid in
    // UTF-8.
    badUtf8Reading[6] = static_cast<char>(0xFF);
    std::string badUtf8Key = phrase;
    // The key starts at byte 2 (substr(0, 8) ends right after the six-byte 你好), so 0xC0 breaks its
    // UTF-8.
    badUtf8Key[2] = static_cast<char>(0xC0);
    std::string badUtf8Syllable = phrase;
    // The last byte belongs to the last syllable's text, so 0xFE there makes that text invalid
    // UTF-8.
    badUtf8Syllable[phrase.size() - 1] = static_cast<char>(0xFE);
    // Each cut lands one field later than the one before, and the payload names the field that
    // could not be read; the singles and phrases cases follow the same order.
    const std::vector<std::tuple<std::string, bool, std::string>> cases = {
        // (data, is the singles file, payload)
        {reading + reading.substr(0, 4), true, "singles"},
        {reading.substr(0, 5), true, "singles pinyin"},
        {reading.substr(0, reading.size() - 1), true, "singles pinyin payload"},
        {badUtf8Reading, true, "singles pinyin utf8"},
        {phrase.substr(0, 2), false, "phrases"},
        {phrase.substr(0, 8), false, "phrases payload"},  // the key is there, its count byte is not
        {badUtf8Key, false, "phrases utf8"},
        {phrase.substr(0, 9), false, "phrases pinyin"},
        {phrase.substr(0, phrase.size() - 1), false, "phrases pinyin payload"},
        {badUtf8Syllable, false, "phrases pinyin utf8"},
    };
    for (const auto& [data, singles, payload] : cases) {
        EXPECT_EQ(truncationPayload([&] {
                      if (singles) {
                          MandarinPinyinDict::parseSingles(bytesOf(data));
                      } else {
                          MandarinPinyinDict::parsePhrases(bytesOf(data));
                      }
                  }),
                  payload);
    }
}

TEST(MandarinPinyinDictTest, LoadReadsBothFilesAndDamagedFilesNeverCrash) {
    testsupport::TemporaryFolder folder;
    const std::string singles = mandarintest::singlesBytes(mandarintest::sampleSingles());
    const std::string phrases = mandarintest::phrasesBytes(mandarintest::samplePhrases());
    std::ofstream(folder / "pinyin_single.bin", std::ios::binary) << singles;
    std::ofstream(folder / "pinyin_phrases.bin", std::ios::binary) << phrases;
    // load takes the singles path first and the phrases path second; the sample phrases give a
    // longest key of two characters.
    const auto dict = MandarinPinyinDict::load(folder / "pinyin_single.bin", folder / "pinyin_phrases.bin");
    EXPECT_EQ(dict.singles().size(), mandarintest::sampleSingles().size());
    EXPECT_EQ(dict.maxPhraseCharCount(), 2);
    // A missing file only needs to throw some std::exception, not a LoadError.
    EXPECT_THROW(MandarinPinyinDict::load(folder / "missing.bin", folder / "pinyin_phrases.bin"), std::exception);

    // Each source is damaged separately and parsed with its own parser; anything other than a
    // LoadError, or a run longer than five seconds, fails.
    for (const auto& [source, singlesFile] : {std::pair{singles, true}, std::pair{phrases, false}}) {
        for (const auto& damaged : testsupport::mutationsOf(source, 36, 300)) {
            EXPECT_TRUE(testsupport::finishesWithin(std::chrono::seconds(5), [&] {
                try {
                    if (singlesFile) {
                        MandarinPinyinDict::parseSingles(bytesOf(damaged));
                    } else {
                        MandarinPinyinDict::parsePhrases(bytesOf(damaged));
                    }
                } catch (const MandarinPinyinDict::LoadError&) {
                }
            }));
        }
    }
}

TEST(MandarinPinyinNormalizerTest, ToneMarkForm) {
    const std::vector<std::pair<std::string, Syllable>> cases = {
        {"zhōng", {"zhong", 1, false}},
        {"lǜ", {"lv", 4, false}},
        {"lü", {"lv", 5, false}},
        {"lu\u0308\u0300", {"lv", 4, false}},  // decomposed ǜ
        {"ma", {"ma", 5, false}},
        {"ḿ", {"m", 2, false}},
        {"ǎó", {"ao", 2, false}},  // the later mark decides
        {"Hǎo", {"Hao", 3, false}},
        {"n'3", {"n'3", 5, false}},
    };
    // normalize turns tone marks into a tone number, 5 when there is none, writes ü as v, keeps
    // upper case, and leaves characters it does not know, such as an apostrophe and a digit, in
    // the base.
    for (const auto& [reading, expected] : cases) EXPECT_EQ(MandarinPinyinNormalizer::normalize(reading), expected) << reading;
}

TEST(MandarinPinyinNormalizerTest, ToneDigitForm) {
    const std::vector<std::pair<std::string, std::optional<Syllable>>> cases = {
        {"zi4", Syllable{"zi", 4, false}},
        {"ZI4", Syllable{"zi", 4, false}},
        {"lü3", Syllable{"lv", 3, false}},
        {"LÜ3", Syllable{"lv", 3, false}},
        {"er5", Syllable{"er", 5, false}},
        {"zi", std::nullopt},
        {"zi0", std::nullopt},
        {"zi6", std::nullopt},
        {"4", std::nullopt},
        {"zī4", std::nullopt},
        {"zi 4", std::nullopt},
        {"z-4", std::nullopt},
        {"", std::nullopt},
    };
    // parseDigitForm needs letters followed by one digit from 1 to 5; it lower-cases and maps ü to
    // v, and rejects a missing or out-of-range digit, a tone-marked letter, an inner space,
    // punctuation and empty input.
    for (const auto& [token, expected] : cases) EXPECT_EQ(MandarinPinyinNormalizer::parseDigitForm(token), expected) << token;
}
