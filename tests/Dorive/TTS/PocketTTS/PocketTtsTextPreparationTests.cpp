/*
 * Checks PocketTtsSynthesizer's text preparation steps one at a time by calling its static helpers
 * directly. The steps covered are cleaning and chunking text under a token budget, splitting into
 * sentences, clauses and words, normalising each chunk, looking up token embeddings with clamping,
 * estimating a frame budget, and building the model's start tensors. A character tokenizer built
 * from fixture pieces makes every token count predictable, so each budget in the expectations can
 * be checked by counting characters.
 */
#include "PocketTtsFixtures.hpp"

#include "Dorive/TTS/PocketTTS/PocketTTSError.hpp"
#include "Dorive/TTS/PocketTTS/Pipeline/PocketTtsSynthesizer.hpp"
#include "support/StandardErrorCapture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using namespace dorive;
using Chunk = PocketTtsSynthesizer::TextChunk;
using Strings = std::vector<std::string>;

namespace {

// n characters encode to n + 1 tokens.
const SentencePieceTokenizer& characters() {
    // Function-local static, built on first call and shared by every test here; it is const, so
    // tests only encode with it.
    static const SentencePieceTokenizer tokenizer(pockettest::characterPieces());
    return tokenizer;
}

}  // namespace

TEST(PocketTtsTextPreparationTest, ShortTextIsOneCleanedChunk) {
    // Outer blanks and the newline are trimmed, curly quotes become ASCII quotes, and the inner
    // double space survives. The text is far under 50 tokens, so one chunk comes back.
    const auto chunks = PocketTtsSynthesizer::chunkTextWithMetadata("  \u2018Hi\u2019  she \u201Csaid\u201D\n",
                                                                    characters(), 50, PocketTtsLanguage::english);
    // The flag is false for a chunk that starts a sentence; the budget test below shows it set on
    // later parts of a split sentence.
    EXPECT_EQ(chunks, (std::vector<Chunk>{{"'Hi'  she \"said\"", false}}));
    // Text with only whitespace still yields one chunk with empty text rather than an empty
    // vector.
    EXPECT_EQ(PocketTtsSynthesizer::chunkTextWithMetadata(" \t\n", characters(), 50, PocketTtsLanguage::english),
              (std::vector<Chunk>{{"", false}}));
    // French guillemets and no-break spaces are cleaned for the French pack only.
    EXPECT_EQ(PocketTtsSynthesizer::chunkTextWithMetadata("\u00ABOui\u00BB\u00A0!", characters(), 50,
                                                          PocketTtsLanguage::french24L),
              (std::vector<Chunk>{{"\"Oui\" !", false}}));
    // Chunk equality treats decomposed "e" plus a combining acute and the precomposed "é" as
    // equal, so comparison is not a plain byte match.
    EXPECT_EQ(Chunk({"e\u0301", false}), Chunk({"\u00E9", false}));
}

TEST(PocketTtsTextPreparationTest, SplitsSentencesClausesAndWords) {
    const auto english = PocketTtsLanguage::english;
    // Each row is input, language and expected sentences. The rows show these rules: "etc." and
    // runs of single capitals do not end a sentence, and a decimal point does not split. "Mme." is
    // an abbreviation only for french24L, while "M." holds in both languages. "..." and "?!" split
    // after each mark.
    const std::vector<std::tuple<std::string, PocketTtsLanguage, Strings>> sentences = {
        {"Fruit, nuts etc. are fine. Then go.", english, {"Fruit, nuts etc. are fine.", "Then go."}},
        {"A. B. C. are letters. Then go.", english, {"A. B. C. are letters.", "Then go."}},
        {"It costs 3.50 now. Bye.", english, {"It costs 3.50 now.", "Bye."}},
        {"Mme. la directrice est l\u00E0. Oui.", PocketTtsLanguage::french24L, {"Mme. la directrice est l\u00E0.", "Oui."}},
        {"Mme. la directrice est l\u00E0. Oui.", english, {"Mme.", "la directrice est l\u00E0.", "Oui."}},
        {"M. le maire parle.", english, {"M. le maire parle."}},
        {"M. le maire parle.", PocketTtsLanguage::french24L, {"M. le maire parle."}},
        {"Wait... what", english, {"Wait.", ".", ".", "what"}},
        {"Really?! Yes", english, {"Really?", "!", "Yes"}},
    };
    // The input is streamed so a failure names its row.
    for (const auto& [input, language, expected] : sentences) {
        EXPECT_EQ(PocketTtsSynthesizer::splitSentences(input, language), expected) << input;
    }

    // Commas and colons end a clause, even the colon in "10:30", but the comma in "1,000" does
    // not. A leading comma becomes its own part, and blanks around a part are trimmed.
    const std::vector<std::pair<std::string, Strings>> clauses = {
        {"1,000 apples, 2 pears", {"1,000 apples,", "2 pears"}},
        {"at 10:30 sharp", {"at 10:", "30 sharp"}},
        {"  no separators\t", {"no separators"}},
        {",a,", {",", "a,"}},
    };
    for (const auto& [input, expected] : clauses) {
        EXPECT_EQ(PocketTtsSynthesizer::splitAtClauseBoundaries(input), expected) << input;
    }

    // "aaaa bbbb" is 10 tokens; "c" alone would be an orphan and takes "bbbb" along.
    EXPECT_EQ(PocketTtsSynthesizer::splitAtWordBoundaries("aaaa bbbb c", characters(), 10), (Strings{"aaaa", "bbbb c"}));
    // "aaaa bbbb" is 9 characters, so 10 tokens, exactly the budget. "cc dd" is 6 tokens and is
    // long enough to stand alone, so no word moves.
    EXPECT_EQ(PocketTtsSynthesizer::splitAtWordBoundaries("aaaa bbbb cc dd", characters(), 10),
              (Strings{"aaaa bbbb", "cc dd"}));
    // A single word over the 3-token budget comes back whole, with its surrounding blanks, rather
    // than being cut inside the word.
    EXPECT_EQ(PocketTtsSynthesizer::splitAtWordBoundaries(" supercalifragilistic ", characters(), 3),
              (Strings{" supercalifragilistic "}));
}

// With a budget of 20 tokens, a chunk holds at most 19 characters. The first sentence is 49
// characters, so it is cut at clauses: "alpha beta gamma," is 18 tokens and "delta epsilon zeta,"
// is 20, exactly at the limit. Every part after the first carries the flag true.
TEST(PocketTtsTextPreparationTest, ChunksLongTextWithinTheBudgetAndMergesOnlyEqualFlags) {
    const auto chunks = PocketTtsSynthesizer::chunkTextWithMetadata(
        "alpha beta gamma, delta epsilon zeta, eta theta. Go.", characters(), 20, PocketTtsLanguage::english);
    // "eta theta. Go." would fit, but a later part of a sentence never joins the next sentence.
    EXPECT_EQ(chunks, (std::vector<Chunk>{{"alpha beta gamma,", false},
                                          {"delta epsilon zeta,", true},
                                          {"eta theta.", true},
                                          {"Go.", false}}));
    // "One. Two." is 9 characters, so 10 tokens, which fits the budget exactly; whole sentences
    // join while they fit, and adding "Three." would overflow.
    EXPECT_EQ(PocketTtsSynthesizer::chunkTextWithMetadata("One. Two. Three.", characters(), 10, PocketTtsLanguage::english),
              (std::vector<Chunk>{{"One. Two.", false}, {"Three.", false}}));
    // A clause too long on its own is cut at words; later parts of the sentence merge with each other.
    EXPECT_EQ(PocketTtsSynthesizer::chunkTextWithMetadata("aa bb cc dd ee ff, gg.", characters(), 12,
                                                          PocketTtsLanguage::english),
              (std::vector<Chunk>{{"aa bb cc dd", false}, {"ee ff, gg.", true}}));
    // Each chunk of the first call is re-encoded to confirm the budget; "delta epsilon zeta," sits
    // exactly at 20 tokens.
    for (const auto& chunk : chunks) EXPECT_LE(characters().encode(chunk.text).size(), 20u) << chunk.text;
}

// Each row gives the input, the mid-sentence flag, the expected text and the expected
// framesAfterEos. Start chunks are capitalised, including the non-ASCII "É", and end in a period
// unless they already end in "?" or "!". Trailing ",;:" collapses into that period. The one- and
// two-word starts get the pad and 3 frames, while the five-word one gets neither. Mid-sentence
// chunks only collapse whitespace and get 1 frame.
TEST(PocketTtsTextPreparationTest, NormalisesEachChunk) {
    const auto english = PocketTtsLanguage::english;
    // Eight spaces, prefixed to short start chunks.
    const std::string pad(8, ' ');
    const std::vector<std::tuple<std::string, bool, std::string, std::int64_t>> cases = {
        {"hello", false, pad + "Hello.", 3},
        {"one two three four five", false, "One two three four five.", 1},
        {"", false, pad, 3},
        {"well,;:", false, pad + "Well.", 3},
        {"3 apples", false, pad + "3 apples.", 3},
        {"  why not?  ", false, pad + "Why not?", 3},
        {"\u00E9t\u00E9 \u201Cok\u201D!", false, pad + "\u00C9t\u00E9 \"ok\"!", 3},
        {"and   then\nwe went;", true, "and then we went;", 1},
        {"hi", true, "hi", 1},
    };
    // Text and frames come from one call, always with the English pack.
    for (const auto& [input, mid, text, frames] : cases) {
        const auto normalized = PocketTtsSynthesizer::normalizeText(input, mid, english);
        EXPECT_EQ(normalized.text, text) << input;
        EXPECT_EQ(normalized.framesAfterEos, frames) << input;
    }
}

TEST(PocketTtsTextPreparationTest, EmbedsTokensWithClampingAndBudgetsFrames) {
    PocketTtsConstantsBundle bundle;
    // The table holds 100 rows of 1024 floats.
    bundle.textEmbedTable.resize(100 * 1024);
    // Integer division fills element 5*1024+k with 5, so each returned row's value names the row
    // that was picked.
    for (std::size_t i = 0; i < bundle.textEmbedTable.size(); ++i) bundle.textEmbedTable[i] = static_cast<float>(i / 1024);
    testsupport::StandardErrorCapture capture;
    // Ids -1 and 100 lie outside [0, 100); they are clamped to rows 0 and 99, and each one is
    // logged to standard error, which the capture object collects.
    const auto rows = PocketTtsSynthesizer::embedTokens({-1, 5, 100}, bundle);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0], std::vector<float>(1024, 0.0f));
    EXPECT_EQ(rows[1], std::vector<float>(1024, 5.0f));
    EXPECT_EQ(rows[2], std::vector<float>(1024, 99.0f));
    const std::string log = capture.text();
    EXPECT_NE(log.find("Token ID -1 out of range [0, 100), clamping"), std::string::npos) << log;
    EXPECT_NE(log.find("Token ID 100 out of range [0, 100), clamping"), std::string::npos) << log;
    // An empty id list gives no rows, even with an empty table.
    EXPECT_TRUE(PocketTtsSynthesizer::embedTokens({}, PocketTtsConstantsBundle{}).empty());

    for (const auto& [text, frames] : std::vector<std::pair<std::string, std::int64_t>>{
             {"", 25}, {"one", 37}, {"a  b c", 62}, {"1 2 3 4 5 6 7 8 9 10", 150}, {"a\tb", 37}}) {
        // Empty text still gets a nonzero budget of 25 frames, and the estimate grows with the
        // amount of text: 37, 62, then 150.
        EXPECT_EQ(PocketTtsSynthesizer::estimateMaxFrames(text), frames) << text;
    }
}

TEST(PocketTtsTextPreparationTest, MakesTheModelStartInputs) {
    const auto nan = PocketTtsSynthesizer::createNaNSequence();
    EXPECT_EQ(nan->shape(), (std::vector<std::int64_t>{1, 1, 32}));
    for (int i = 0; i < 32; ++i) {
        std::uint32_t bits = 0;
        // NaN never compares equal, so the raw 32-bit pattern of each float is copied out and
        // compared exactly.
        std::memcpy(&bits, nan->data<float>() + i, 4);
        EXPECT_EQ(bits, 0x7FC00000u);
    }
    // The 40 values 0..39 let each output element show which input index it came from.
    std::vector<float> latent(40);
    for (std::size_t i = 0; i < latent.size(); ++i) latent[i] = static_cast<float>(i);
    const auto sequence = PocketTtsSynthesizer::createSequenceFromLatent(latent);
    EXPECT_EQ(sequence->shape(), (std::vector<std::int64_t>{1, 1, 32}));
    // The shape keeps 32 values, and element 31 holding 31 shows they are the first 32 of the
    // latent.
    EXPECT_EQ(sequence->data<float>()[31], 31.0f);
    const auto bos = PocketTtsSynthesizer::createBosEmbedding(latent);
    EXPECT_EQ(bos->shape(), (std::vector<std::int64_t>{32}));
    // The BOS embedding is a flat vector of 32 taken from the same values.
    EXPECT_EQ(bos->data<float>()[7], 7.0f);
    // Fewer than 32 latent values throws rather than padding.
    EXPECT_THROW(PocketTtsSynthesizer::createSequenceFromLatent(std::vector<float>(31)), PocketTTSError);
}
