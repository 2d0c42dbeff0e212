#include "Dorive/ITN/TextNormalizer.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

namespace {

using dorive::TextNormalizer;
using platform::text::LexicalClass;

// Classes words by a fixed table, at the position it is asked about.
class ScriptedTagger : public platform::text::LexicalTagger {
public:
    explicit ScriptedTagger(std::map<std::string, LexicalClass> classes) : classes_(std::move(classes)) {}

    std::optional<LexicalClass> lexicalClass(std::string_view text, std::size_t position) const override {
        std::size_t begin = text.rfind(' ', position);
        begin = begin == std::string_view::npos ? 0 : begin + 1;
        std::size_t end = text.find(' ', position);
        std::string word(text.substr(begin, end == std::string_view::npos ? std::string_view::npos : end - begin));
        for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        auto it = classes_.find(word);
        if (it == classes_.end()) return std::nullopt;
        return it->second;
    }

private:
    std::map<std::string, LexicalClass> classes_;
};

TextNormalizer scriptedNormalizer() {
    return TextNormalizer(std::make_shared<ScriptedTagger>(std::map<std::string, LexicalClass>{
        {"period", LexicalClass::noun},
        {"dash", LexicalClass::noun},
        {"dot", LexicalClass::verb},
        {"plus", LexicalClass::preposition},
        {"dashboard", LexicalClass::noun},
    }));
}

const std::string kE000 = "\xEE\x80\x80";
const std::string kE001 = "\xEE\x80\x81";

class TextNormalizerTest : public ::testing::Test {
protected:
    void SetUp() override { TextNormalizer::shared().clearRules(); }
    void TearDown() override { TextNormalizer::shared().clearRules(); }
};

TEST_F(TextNormalizerTest, MasksProtectedAmbiguousWords) {
    auto normalizer = scriptedNormalizer();
    struct Case {
        std::string text;
        std::string masked;
    };
    const Case cases[] = {
        {"the period of time", "the " + kE000 + " of time"},
        {"period", "period"},                                  // one piece is never masked
        {"a Dash of salt", "a " + kE000 + " of salt"},         // compared lower-cased
        {"dash  and   dot", kE000 + " and " + kE001},          // two words, and spaces reduced
        {"two plus two", "two plus two"},                      // not a protected class
        {"the period.", "the period."},                        // "period." is no ambiguous piece
        {"a\t\tb", "a\t\tb"},                                  // nothing ambiguous: untouched
        {kE000 + " the period", kE000 + " the " + kE001},      // placeholders skip what the text already has
    };
    for (const auto& c : cases) EXPECT_EQ(normalizer.maskAmbiguousWords(c.text).masked, c.masked) << c.text;
    // Each piece is tagged where it stands, not where its letters first occur ("dashboard" is a noun here).
    TextNormalizer byPosition(std::make_shared<ScriptedTagger>(std::map<std::string, LexicalClass>{
        {"dashboard", LexicalClass::noun}, {"dash", LexicalClass::interjection}}));
    EXPECT_EQ(byPosition.maskAmbiguousWords("the dashboard dash").masked, "the dashboard dash");
    auto two = normalizer.maskAmbiguousWords("Dash and DOT");
    EXPECT_EQ(two.restore.at(0xE000), "Dash");
    EXPECT_EQ(two.restore.at(0xE001), "DOT");
}

TEST_F(TextNormalizerTest, SentencesRestoreMaskedWords) {
    auto normalizer = scriptedNormalizer();
    EXPECT_EQ(normalizer.normalizeSentence("the period of time"), "the period of time");
    EXPECT_EQ(normalizer.normalizeSentence("period"), ".");
    EXPECT_EQ(normalizer.normalizeSentence("a Dash of twenty one"), "a Dash of 21");
    EXPECT_EQ(normalizer.normalizeSentence("two plus two"), "2 + 2");
    EXPECT_EQ(normalizer.normalizeSentence(kE000 + " the period of time"), kE000 + " the period of time");
    EXPECT_EQ(normalizer.normalizeSentence("twenty one dash", 1), "20 1 dash");
    EXPECT_EQ(normalizer.normalizeSentence("twenty one", 0), "21");
    // The engine would only see the text up to the NUL: it comes back unchanged, not cut.
    const std::string withNul("the period\0 of twenty one", 25);
    EXPECT_EQ(normalizer.normalizeSentence(withNul), withNul);
    EXPECT_EQ(normalizer.normalize(withNul), withNul);
    // Invalid UTF-8 gets no result from the engine: the input comes back.
    EXPECT_EQ(normalizer.normalizeSentence("twenty \xFF one"), "twenty \xFF one");
}

TEST_F(TextNormalizerTest, RecognitionResultsGetTheSentenceForm) {
    auto normalizer = scriptedNormalizer();
    dorive::ASRResult result{"two plus two", 0.8f, 1.5, 0.2, std::vector<dorive::TokenTiming>{{" two", 1, 0, 0.1, 0.9f}},
                             dorive::ASRPerformanceMetrics{0.1, 0.2, 0.3, 0.6, 2.5f, 10, std::nullopt},
                             std::vector<std::string>{"d"}, std::vector<std::string>{"a"}};
    const auto normalized = normalizer.normalizeResult(result);
    EXPECT_EQ(normalized.text, "2 + 2");
    EXPECT_FALSE(normalized.performanceMetrics);
    EXPECT_EQ(normalized.tokenTimings, result.tokenTimings);
    EXPECT_EQ(normalized.ctcDetectedTerms, result.ctcDetectedTerms);
    EXPECT_EQ(normalized.ctcAppliedTerms, result.ctcAppliedTerms);
    EXPECT_EQ(normalized.confidence, result.confidence);
    EXPECT_EQ(normalized.duration, result.duration);
    // Nothing to change, or no result from the engine: the very same value, metrics kept.
    for (const std::string text : {"the period of time", "twenty \xFF one", ""}) {
        result.text = text;
        EXPECT_EQ(normalizer.normalizeResult(result), result) << text;
    }
}

TEST_F(TextNormalizerTest, ExpressionsRulesAndVersion) {
    auto& normalizer = TextNormalizer::shared();
    EXPECT_TRUE(normalizer.isNativeAvailable);
    EXPECT_EQ(normalizer.normalize("  twenty one "), "21");
    EXPECT_EQ(normalizer.version(), "0.3.0");
    normalizer.addRule("Hello World", "HW");
    normalizer.addRule("hello world", "H.W.");
    EXPECT_EQ(normalizer.ruleCount(), 1);
    EXPECT_EQ(normalizer.normalizeSentence("say hello world"), "say H.W.");
    EXPECT_TRUE(normalizer.removeRule("HELLO WORLD"));
    EXPECT_FALSE(normalizer.removeRule("hello world"));
    normalizer.addRule(std::string("cut\0off", 7), "x");
    EXPECT_EQ(normalizer.ruleCount(), 0);
    normalizer.addRule("a", "1");
    normalizer.clearRules();
    EXPECT_EQ(normalizer.ruleCount(), 0);
}

TEST_F(TextNormalizerTest, WrittenToSpokenWithoutMasking) {
    auto& normalizer = TextNormalizer::shared();
    EXPECT_TRUE(normalizer.isTnAvailable());
    EXPECT_EQ(normalizer.tnNormalize("  42 "), "forty two");
    EXPECT_EQ(normalizer.tnNormalize("ABC123"), "ABC123");
    EXPECT_EQ(normalizer.tnNormalizeSentence("I have 3 cats."), "I have three cats.");
    // No word is masked in this direction, and user rules are not consulted.
    normalizer.addRule("period", "P");
    EXPECT_EQ(normalizer.tnNormalizeSentence("the period of 5 days"), "the period of five days");
    // The engine gives no result for invalid text, nor is a text with a NUL handed over: both come back unchanged.
    EXPECT_EQ(normalizer.tnNormalizeSentence("5 \xFF"), "5 \xFF");
    const std::string withNul("5\0 6", 4);
    EXPECT_EQ(normalizer.tnNormalize(withNul), withNul);
}

TEST_F(TextNormalizerTest, RealTaggerKeepsTheNounPeriod) {
    auto& normalizer = TextNormalizer::shared();
    EXPECT_EQ(normalizer.normalizeSentence("the period of time"), "the period of time");
    EXPECT_EQ(normalizer.normalizeSentence("it ends here period"), "it ends here period");
    EXPECT_EQ(normalizer.normalizeSentence("period"), ".");
    EXPECT_EQ(normalizer.normalizeSentence("two plus two"), "2 + 2");
}

}  // namespace
