/*
 * Checks the custom lexicon parser and the polyphone catalog against hand-written text: what each
 * accepts, how each treats whitespace, case and line endings, and the exact detail text each
 * rejection carries. The two helpers turn a thrown error into its detail string, so a table of
 * inputs and expected messages can be compared entry by entry. Each helper returns "no error" when
 * nothing throws, so an input that parses shows up as a plain mismatch. The closing loops feed
 * damaged copies of valid text through each parser and check only that it ends in time, either
 * returning or throwing its own error type.
 */
#include "Dorive/TTS/KokoroAne/G2P/Mandarin/MandarinCustomLexicon.hpp"
#include "Dorive/TTS/KokoroAne/G2P/Mandarin/MandarinPolyphoneCatalog.hpp"
#include "Dorive/TTS/KokoroAne/G2P/Mandarin/MandarinText.hpp"
#include "Dorive/TTS/KokoroAne/KokoroAneError.hpp"
#include "MandarinFixtures.hpp"
#include "support/Mutations.hpp"
#include "support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <fstream>

using dorive::KokoroAneError;
using dorive::MandarinCustomLexicon;
using dorive::MandarinPolyphoneCatalog;
using Syllable = dorive::MandarinPinyinNormalizer::Syllable;
using Token = MandarinCustomLexicon::Token;

namespace {

// Runs build and returns the detail of a KokoroAneError it throws, after checking that the error's
// kind is inputProcessingFailed; any other exception type escapes and fails the test.
std::string parseError(const std::function<void()>& build) {
    try {
        build();
    } catch (const KokoroAneError& error) {
        EXPECT_EQ(error.kind(), KokoroAneError::Kind::inputProcessingFailed);
        return error.detail();
    }
    return "no error";
}

// Constructs a catalog from text and returns the LoadError detail; the what() check pins the full
// message to the fixed file-name prefix followed by the detail.
std::string catalogError(const std::string& text) {
    try {
        MandarinPolyphoneCatalog catalog(text);
    } catch (const MandarinPolyphoneCatalog::LoadError& error) {
        EXPECT_EQ(std::string(error.what()), "POLYPHONIC_CHARS.txt parse error: " + error.detail());
        return error.detail();
    }
    return "no error";
}

}  // namespace

TEST(MandarinCustomLexiconTest, ParsesEntriesAndMatchesLongestFirst) {
    // The text mixes a comment, an empty line, tab and multi-space separators, leading and
    // trailing blanks, an upper-case token, an @ bopomofo token and both the ü and v spellings;
    // the comment and blank lines are skipped, which leaves five entries.
    const std::string text =
        "# pronunciations\n"
        "银行  yin2\thang2\n"
        "\n"
        "  中 ZHONG1  \n"
        "中国 zhong1 @ㄍ我2\n"
        "绿 lü4\n"
        "律 lv4\n";
    const auto lexicon = MandarinCustomLexicon::parse(text);
    EXPECT_EQ(lexicon.count(), 5u);
    // The key length counts characters, not bytes: 银行 and 中国 are two characters each but six UTF-8
    // bytes, so the maximum is 2.
    EXPECT_EQ(lexicon.maxKeyCharCount(), 2);
    EXPECT_EQ(lexicon.entries().at("银行"), (std::vector<Token>{Syllable{"yin", 2, false}, Syllable{"hang", 2, false}}));
    EXPECT_EQ(lexicon.entries().at("中国"),
              (std::vector<Token>{Syllable{"zhong", 1, false}, MandarinCustomLexicon::Bopomofo{"ㄍ我2"}}));
    // lü4 and lv4 normalize to the same syllable, so the two entries hold equal tokens.
    EXPECT_EQ(lexicon.entries().at("绿"), lexicon.entries().at("律"));

    // CR LF line ends read the same.
    std::string crlf;
    // Builds the CR LF copy by replacing each LF with CR LF and copying every other byte as it is.
    for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    EXPECT_EQ(MandarinCustomLexicon::parse(crlf), lexicon);

    const auto chars = dorive::MandarinText::characters("中国人");
    // At position 0 both 中 and 中国 are keys; the match covers two characters, so the longer key
    // wins over the single-character 中.
    const auto match = lexicon.longestMatch(chars, 0);
    ASSERT_TRUE(match);
    EXPECT_EQ(match->length, 2u);
    EXPECT_EQ(match->tokens->size(), 2u);
    // Position 2 is 人, which has no entry, and position 3 is one past the last character; both
    // give no match rather than throwing.
    EXPECT_FALSE(lexicon.longestMatch(chars, 2));
    EXPECT_FALSE(lexicon.longestMatch(chars, 3));

    const auto empty = MandarinCustomLexicon::parse("# nothing\n\n");
    EXPECT_TRUE(empty.isEmpty());
    EXPECT_EQ(empty.maxKeyCharCount(), 0);
    EXPECT_FALSE(empty.longestMatch(chars, 0));
    EXPECT_EQ(MandarinCustomLexicon::parse(""), MandarinCustomLexicon::empty());
}

TEST(MandarinCustomLexiconTest, MergedEntriesOverwriteEarlierOnes) {
    const auto first = MandarinCustomLexicon::parse("甲 jia3\n乙 yi3\n");
    const auto second = MandarinCustomLexicon::parse("乙 yi4\n丙丙丙 bing3 bing3 bing3\n");
    // merged returns a new lexicon in which the argument's keys replace the receiver's: 乙 comes
    // from second, 甲 stays from first, and 丙丙丙 raises the key length to 3, while first still holds
    // its own two entries.
    const auto merged = first.merged(second);
    EXPECT_EQ(merged.count(), 3u);
    EXPECT_EQ(merged.entries().at("乙"), second.entries().at("乙"));
    EXPECT_EQ(merged.entries().at("甲"), first.entries().at("甲"));
    EXPECT_EQ(merged.maxKeyCharCount(), 3);
    EXPECT_EQ(first.count(), 2u);
}

TEST(MandarinCustomLexiconTest, ErrorsNameTheLineAndTheFault) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"甲 jia3\n\n# c\n乙 yi3\n丙 bing3\n丁 ding1\n乙 yi2\n", "MandarinCustomLexicon: duplicate word '乙' on line 7"},
        {"甲 jia3\n\n  乙  \n", "MandarinCustomLexicon: line 3 has no tokens: '乙'"},
        {"甲 @\n", "MandarinCustomLexicon: '甲' has a bare '@' token"},
        {"甲 @ㄐ压a3\n", "MandarinCustomLexicon: '甲' bopomofo token contains char 'a' that is not in the v1.1-zh vocab"},
        {"甲 zi6\n", "MandarinCustomLexicon: '甲' has invalid pinyin token 'zi6' (expected base+tone-digit, e.g. 'zi4')"},
        {"甲 zi\n", "MandarinCustomLexicon: '甲' has invalid pinyin token 'zi' (expected base+tone-digit, e.g. 'zi4')"},
        {"甲 xyz1\n", "MandarinCustomLexicon: '甲' token 'xyz1' parsed but MandarinBopomofoMap can't encode it"},
    };
    for (const auto& [text, message] : cases) {
        EXPECT_EQ(parseError([&] { MandarinCustomLexicon::parse(text); }), message) << text;
    }
    // An @ bopomofo token may contain a comma and a U+201C quotation mark; unlike the 'a' above,
    // these pass the vocabulary check.
    EXPECT_EQ(parseError([] { MandarinCustomLexicon::parse("甲 @ㄐ压3,ㄅ\u201C\n"); }), "no error");

    // fromTokenTexts takes entries that are already split, so its checks cover empty words, empty
    // token lists and empty tokens rather than line syntax.
    const std::vector<std::pair<std::map<std::string, std::vector<std::string>>, std::string>> maps = {
        {{{"", {"a1"}}}, "MandarinCustomLexicon: empty word"},
        {{{"甲", {}}}, "MandarinCustomLexicon: '甲' has no tokens"},
        {{{"甲", {"jia3", ""}}}, "MandarinCustomLexicon: '甲' has an empty token"},
    };
    for (const auto& [entries, message] : maps) {
        EXPECT_EQ(parseError([&] { MandarinCustomLexicon::fromTokenTexts(entries); }), message);
    }

    testsupport::TemporaryFolder folder;
    // The bytes 0xFF and 0xFE can never occur in UTF-8, so load must reject the file and name its
    // path in the message.
    std::ofstream(folder / "bad.txt", std::ios::binary) << "\xFF\xFE 甲 jia3\n";
    EXPECT_EQ(parseError([&] { MandarinCustomLexicon::load(folder / "bad.txt"); }),
              "MandarinCustomLexicon: file is not valid UTF-8 at " + (folder / "bad.txt").string());
    std::ofstream(folder / "good.txt", std::ios::binary) << "甲 jia3\n";
    EXPECT_EQ(MandarinCustomLexicon::load(folder / "good.txt").count(), 1u);

    // Each damaged copy must finish parsing within five seconds, either returning or throwing
    // KokoroAneError; any other exception or a hang fails the test.
    for (const auto& damaged : testsupport::mutationsOf("银行 yin2 hang2\n中国 zhong1 @ㄍ我2\n# x\n", 36, 200)) {
        EXPECT_TRUE(testsupport::finishesWithin(std::chrono::seconds(5), [&] {
            try {
                MandarinCustomLexicon::parse(damaged);
            } catch (const KokoroAneError&) {
            }
        }));
    }
}

TEST(MandarinPolyphoneCatalogTest, LabelsSortedCandidatesInFileOrder) {
    // The sample text is extended with a 了 line that repeats an existing pair, and a 乐 line with a
    // space and a tab around the separator.
    const MandarinPolyphoneCatalog catalog(mandarintest::sampleCatalogText() + "了\tㄌㄜ˙\n乐 \t ㄌㄜ˙\n");
    EXPECT_EQ(catalog.labels().size(), static_cast<std::size_t>(mandarintest::sampleLabelCount));
    // Labels come out deduplicated and sorted, while chars keeps the order in which each character
    // first appears in the file.
    EXPECT_EQ(catalog.labels(), (std::vector<std::string>{"ㄌㄜ˙", "ㄌㄧㄠˇ", "ㄏㄠˇ", "ㄏㄠˋ", "ㄏㄤˊ", "ㄒㄧㄥˊ", "ㄓㄤˇ",
                                                          "ㄓㄨㄥ", "ㄓㄨㄥˋ", "ㄔㄤˊ"}));
    EXPECT_EQ(catalog.chars(), (std::vector<std::string>{"了", "好", "行", "长", "中", "乐"}));
    EXPECT_EQ(*catalog.candidates("了"), (std::vector<std::int64_t>{0, 1}));  // the repeated pair counts once
    EXPECT_EQ(*catalog.candidates("行"), (std::vector<std::int64_t>{5, 4}));  // file order, not label order
    EXPECT_EQ(*catalog.candidates("乐"), std::vector<std::int64_t>{0});       // shares 了's label
    EXPECT_EQ(catalog.candidates("你"), nullptr);
    // charIndex maps each character to its position in chars, here 5 for the last one.
    EXPECT_EQ(catalog.charIndex().at("乐"), 5);
    // bopomofo gives nullopt for an index below zero or at the label count, which is 10 here.
    EXPECT_EQ(catalog.bopomofo(-1), std::nullopt);
    EXPECT_EQ(catalog.bopomofo(10), std::nullopt);
    // Index 1 is ㄌㄧㄠˇ, and its digit form replaces the trailing ˇ with 3.
    EXPECT_EQ(catalog.bopomofoDigitForm(1), "ㄌㄧㄠ3");

    std::string crlf;
    for (char c : mandarintest::sampleCatalogText()) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    // A leading comment, a line of only spaces and a tab, and CR LF endings must give the same
    // labels and candidates as the plain text.
    const MandarinPolyphoneCatalog fromCrlf("# comment\r\n   \t\r\n" + crlf);
    EXPECT_EQ(fromCrlf.labels(), MandarinPolyphoneCatalog(mandarintest::sampleCatalogText()).labels());
    EXPECT_EQ(fromCrlf.candidatesByChar(), MandarinPolyphoneCatalog(mandarintest::sampleCatalogText()).candidatesByChar());

    // A catalog of only comments and blank lines constructs without error and holds nothing.
    const MandarinPolyphoneCatalog empty("# only\n\n  \n");
    EXPECT_TRUE(empty.chars().empty() && empty.labels().empty() && empty.candidatesByChar().empty());
}

TEST(MandarinPolyphoneCatalogTest, MalformedLinesAndToneDigits) {
    // Column 1 must be exactly one character, so 了了 is rejected even after a valid first line.
    EXPECT_EQ(catalogError("了\tㄌㄜ˙\n了了\tㄌㄜ˙\n"), "expected single hanzi in column 1, got '了了'");
    EXPECT_EQ(catalogError("了\n"), "expected '<hanzi><sep><bopomofo>', got '了'");
    // An ideographic space after the tab counts as blank, which leaves no bopomofo column, and the
    // message quotes the line without its trailing blanks.
    EXPECT_EQ(catalogError("了\t\u3000\n"), "expected '<hanzi><sep><bopomofo>', got '了'");

    // A trailing ˇ, ˊ, ˋ or ˙ becomes 3, 2, 4 or 5, and a label without a mark gets 1; a leading ˙
    // is not read as a tone, so ˙ㄉㄜ also gets 1, and an empty label stays empty.
    const std::vector<std::pair<std::string, std::string>> digits = {
        {"ㄌㄜ˙", "ㄌㄜ5"}, {"ㄌㄧㄠˇ", "ㄌㄧㄠ3"}, {"ㄏㄤˊ", "ㄏㄤ2"}, {"ㄓㄨㄥˋ", "ㄓㄨㄥ4"},
        {"ㄓㄨㄥ", "ㄓㄨㄥ1"}, {"˙ㄉㄜ", "˙ㄉㄜ1"}, {"", ""},
    };
    for (const auto& [label, expected] : digits) EXPECT_EQ(MandarinPolyphoneCatalog::toneDigitForm(label), expected);

    // A pick is read as the pinyin syllable its letters spell.
    const std::vector<std::pair<std::string, std::optional<Syllable>>> syllables = {
        {"ㄌㄧㄠˇ", Syllable{"liao", 3, false}}, {"ㄌㄜ˙", Syllable{"le", 5, false}}, {"ㄧ", Syllable{"yi", 1, false}},
        {"ㄅㄨˋ", Syllable{"bu", 4, false}},     {"ㄓ", Syllable{"zhi", 1, false}},   {"ㄌㄩˋ", Syllable{"lv", 4, false}},
        {"ㄐㄩㄝˊ", Syllable{"jue", 2, false}},   {"ㄨㄟˋ", Syllable{"wei", 4, false}}, {"ㄒㄩㄥˊ", Syllable{"xiong", 2, false}},
        {"ㄅ", std::nullopt},                    {"ㄌㄅˇ", std::nullopt},              {"˙ㄉㄜ", std::nullopt},
    };
    // pinyinSyllable adds the y, w and zhi-type spellings the letters alone lack, writes ü after l
    // as v, and gives nullopt for ㄅ alone, for ㄌㄅˇ and for a label that starts with ˙.
    for (const auto& [label, expected] : syllables) EXPECT_EQ(MandarinPolyphoneCatalog::pinyinSyllable(label), expected) << label;

    // Damaged catalog text must either load or throw LoadError within five seconds.
    for (const auto& damaged : testsupport::mutationsOf(mandarintest::sampleCatalogText(), 36, 200)) {
        EXPECT_TRUE(testsupport::finishesWithin(std::chrono::seconds(5), [&] {
            try {
                MandarinPolyphoneCatalog catalog(damaged);
            } catch (const MandarinPolyphoneCatalog::LoadError&) {
            }
        }));
    }
}
