/*
 * Tests the English phonemizer, which is built from a lower-case lexicon, a case-sensitive
 * lexicon, a custom word map and a punctuation set. A recording fallback stands in for the G2P
 * model: it logs each word it is asked for and knows a few of them. The tests check the order in
 * which words resolve, the handling of punctuation, custom words and failures, and the static
 * splitting and key-normalising helpers.
 */
#include "Dorive/TTS/KokoroAne/G2P/English/KokoroAneEnglishPhonemizer.hpp"
#include "Dorive/TTS/KokoroAne/KokoroAneError.hpp"

#include <gtest/gtest.h>

using namespace dorive;

namespace {

// Keys are lower-case. Apostrophe pieces such as "n" and "'twas" get their own entries, so that
// "rock 'n' roll" and "'Twas" can resolve.
LexiconWordMap lower() {
    return {{"hello", {"h", "ə", "l", "o", "ʊ"}}, {"world", {"w", "ɜ", "l", "d"}}, {"well", {"w", "ɛ", "l"}},
            {"known", {"n", "o", "ʊ", "n"}},      {"don't", {"d", "o", "ʊ", "n", "t"}}, {"rock", {"ɹ", "ɑ", "k"}},
            {"roll", {"ɹ", "o", "ʊ", "l"}},       {"n", {"ə", "n"}},                  {"ai", {"a", "i"}},
            {"tomato", {"t", "ə", "m", "e", "ɪ", "t", "o"}}, {"'twas", {"t", "w", "ʌ", "z"}}, {"stop", {"s", "t", "ɑ", "p"}}, {"us", {"ʌ", "s"}}};
}

// Exact-case entries let acronyms be spelled letter by letter, as in "AI" → "ˈeɪ ˈaɪ". The empty
// lists for "Tomato" and "U" do not count as hits: "Tomato" reaches the fallback as "tomato", and
// "US" resolves through the lower-case "us".
LexiconWordMap caseSensitive() {
    return {{"A", {"ˈ", "e", "ɪ"}}, {"I", {"ˈ", "a", "ɪ"}}, {"N", {"ˈ", "ɛ", "n"}}, {"S", {"ˈ", "ɛ", "s"}},
            {"Tomato", {}},         {"U", {}}};
}

// A fallback that records the words it is asked for and knows a few.
struct RecordingFallback {
    std::vector<std::string> asked;
    // The lambda captures this, so the RecordingFallback must outlive every call that uses the
    // returned function. The "boom" throw checks that fallback exceptions propagate.
    KokoroAneEnglishPhonemizer::Fallback function() {
        return [this](const std::string& word) -> std::optional<std::vector<std::string>> {
            asked.push_back(word);
            if (word == "boom") throw std::runtime_error("model failed");
            if (word == "nasaxy" || word == "tomato" || word == "n4sa") return std::vector<std::string>{"g", "2", "p"};
            return std::nullopt;
        };
    }
};

// The default punctuation set is comma, exclamation mark and apostrophe. Passing an empty set
// drops these marks from the output.
KokoroAneEnglishPhonemizer phonemizer(std::set<std::string, std::less<>> punctuation = {",", "!", "'"},
                                      std::map<std::string, std::string> custom = {}) {
    return {lower(), caseSensitive(), std::move(custom), std::move(punctuation)};
}

}  // namespace

TEST(KokoroAneEnglishPhonemizer, ResolvesWordsInOrder) {
    struct Row {
        const char* text;
        const char* expected;
        std::vector<std::string> fallbackWords;
    };
    // In "well-zzz hello" the fallback is asked for "zzz" and then for the joined "wellzzz". Both
    // fail, so the whole hyphenated word vanishes. "NASAXY" is not spelled out because X and Y
    // have no case-sensitive entry, so the lower-cased word goes to the fallback. "ÉTÉ" is
    // lower-cased to "été" before it is asked for.
    const Row rows[] = {
        {"Hello, world!", "həloʊ, wɜld!", {}},
        {"!hello", "! həloʊ", {}},
        {"Don\u2019t stop", "doʊnt stɑp", {}},
        {"don't stop", "doʊnt stɑp", {}},
        {"'Twas well", "twʌz wɛl", {}},
        {"rock 'n' roll", "ɹɑk' ən' ɹoʊl", {}},
        {"AI", "ˈeɪ ˈaɪ", {}},
        {"ai", "ai", {}},
        {"NASA", "ˈɛn ˈeɪ ˈɛs ˈeɪ", {}},
        {"NASAXY", "g2p", {"nasaxy"}},
        {"N4SA", "g2p", {"n4sa"}},
        {"well-known", "wɛl noʊn", {}},
        {"well-zzz hello", "həloʊ", {"zzz", "wellzzz"}},
        {"Tomato", "g2p", {"tomato"}},
        {"US", "ʌs", {}},
        {"\u00C9T\u00C9 hello", "həloʊ", {"\u00E9t\u00E9"}},
    };
    for (const auto& row : rows) {
        // A fresh recorder for each row keeps the asked lists from piling up across rows.
        RecordingFallback fallback;
        EXPECT_EQ(phonemizer().phonemize(row.text, fallback.function()), row.expected) << row.text;
        EXPECT_EQ(fallback.asked, row.fallbackWords) << row.text;
    }
}

TEST(KokoroAneEnglishPhonemizer, PunctuationCustomWordsAndFailures) {
    RecordingFallback fallback;
    EXPECT_EQ(phonemizer({}).phonemize("rock 'n' roll!", fallback.function()), "ɹɑk ən ɹoʊl");
    // The capitalised custom key "Hello" matches only that spelling, so the final "hello" falls
    // back to the lexicon. The lower-case key "world" also catches "World".
    const auto custom = phonemizer({}, {{"Hello", "XX"}, {"world", "YY"}});
    EXPECT_EQ(custom.phonemize("Hello World hello", fallback.function()), "XX YY həloʊ");

    // Returns the error message, or "no error" if nothing was thrown. Only "!" counts as
    // punctuation here.
    const auto failure = [&](const char* text) {
        try {
            phonemizer({"!"}).phonemize(text, fallback.function());
        } catch (const KokoroAneError& error) {
            EXPECT_EQ(error.kind(), KokoroAneError::Kind::inputProcessingFailed);
            return std::string(error.what());
        }
        return std::string("no error");
    };
    EXPECT_EQ(failure(" \n\t "), "KokoroAne input processing failed: (empty input)");
    // Dots are not punctuation in this set and carry no letters, so nothing comes out.
    // Whitespace-only input instead gets the "(empty input)" message.
    EXPECT_EQ(failure(" ... "), "KokoroAne input processing failed: produced no phonemes for input '...'");
    EXPECT_EQ(failure("qqq"), "KokoroAne input processing failed: produced no phonemes for input 'qqq'");
    // A fallback exception reaches the caller as the fallback's own type, not as a KokoroAneError.
    EXPECT_THROW(phonemizer().phonemize("hello boom", fallback.function()), std::runtime_error);
}

TEST(KokoroAneEnglishPhonemizer, SplittingAndKeys) {
    // Hyphens and inner apostrophes stay inside a word. A leading apostrophe joins the word that
    // follows, and a trailing one splits off on its own.
    EXPECT_EQ(KokoroAneEnglishPhonemizer::splitWords("a-b c's 'em' x'"),
              (std::vector<std::string>{"a-b", "c's", "'em", "'", "x", "'"}));
    EXPECT_EQ(KokoroAneEnglishPhonemizer::splitWords("(hi)..."), (std::vector<std::string>{"(", "hi", ")", ".", ".", "."}));
    // Lower-cases the key, including non-ASCII letters such as É, and strips "-" and "!" while
    // keeping the apostrophe.
    EXPECT_EQ(KokoroAneEnglishPhonemizer::normalizeKey("Don't-Stop!"), "don'tstop");
    EXPECT_EQ(KokoroAneEnglishPhonemizer::normalizeKey("Caf\u00C9"), "caf\u00E9");
    EXPECT_EQ(KokoroAneEnglishPhonemizer::normalizeApostrophes("it\u2018s \u02BCok"), "it's 'ok");
}
