/*
 * Tests the Supertonic3 text side end to end. Covered areas are configuration JSON decoding and
 * round-tripping, the wording of error messages, download names for vector-estimator variants, and
 * Unicode preprocessing that normalises text and wraps it in language tags. Also covered are
 * encoding into fixed 128-wide id and mask rows, word-aligned splitting of over-long normalised
 * text, and the chunker's cuts at paragraphs, sentences, commas and words. Expected failures go
 * through supertonicFailure, whose result exposes the error's kind and fields (text, charCount,
 * maxLength) for checking.
 */
#include "Dorive/TTS/Supertonic3/Pipeline/Preprocess/Supertonic3TextChunker.hpp"
#include "Dorive/TTS/Supertonic3/Pipeline/Preprocess/Supertonic3UnicodeProcessor.hpp"
#include "Dorive/TTS/Supertonic3/Supertonic3Config.hpp"
#include "Dorive/TTS/Supertonic3/Supertonic3Error.hpp"
#include "Dorive/TTS/Supertonic3/Supertonic3VectorEstimator.hpp"
#include "Platform/Concurrency/InvalidValueError.hpp"
#include "Platform/Text/Unicode.hpp"
#include "Supertonic3Fixtures.hpp"

#include <gtest/gtest.h>

using namespace dorive;
using supertonic3test::supertonicFailure;
namespace Chunker = Supertonic3TextChunker;
using Processor = Supertonic3UnicodeProcessor;

namespace {

// Maps each index i to i + 1000, so a looked-up id (1000 or more) is easy to tell apart from
// padding 0 or the -1 given to scalars past the table's end; with size 200, 'H' (72) becomes 1072.
std::vector<std::int64_t> identityTable(std::size_t size) {
    std::vector<std::int64_t> table(size);
    for (std::size_t i = 0; i < size; ++i) table[i] = static_cast<std::int64_t>(i) + 1000;
    return table;
}

}  // namespace

// The first document carries an unknown "extra" key that decode ignores, and encode then decode
// must give back an equal value.
TEST(Supertonic3Config, DecodesIntegersAndRefusesAnythingElse) {
    const auto config = Supertonic3Config::decode(
        R"({"ae": {"sample_rate": 24000, "base_chunk_size": 256}, "ttl": {"chunk_compress_factor": 4, "latent_dim": 32}, "extra": 1})");
    EXPECT_EQ(config, (Supertonic3Config{{24000, 256}, {4, 32}}));
    EXPECT_EQ(Supertonic3Config::decode(config.encode()), config);
    EXPECT_EQ(Supertonic3Config::defaults, (Supertonic3Config{{44100, 512}, {6, 24}}));

    // In order, the refused documents have a missing latent_dim, a string number, a fractional
    // number, a zero chunk size, a section that is not an object, a top-level array and truncated
    // JSON.
    for (const char* bad : {
             R"({"ae": {"sample_rate": 44100, "base_chunk_size": 512}, "ttl": {"chunk_compress_factor": 6}})",
             R"({"ae": {"sample_rate": "44100", "base_chunk_size": 512}, "ttl": {"chunk_compress_factor": 6, "latent_dim": 24}})",
             R"({"ae": {"sample_rate": 44100.5, "base_chunk_size": 512}, "ttl": {"chunk_compress_factor": 6, "latent_dim": 24}})",
             R"({"ae": {"sample_rate": 44100, "base_chunk_size": 0}, "ttl": {"chunk_compress_factor": 6, "latent_dim": 24}})",
             R"({"ae": [], "ttl": {"chunk_compress_factor": 6, "latent_dim": 24}})",
             R"([1, 2])",
             "{",
         }) {
        // Streaming the document into the expectation names the input that failed to throw.
        EXPECT_THROW(Supertonic3Config::decode(bad), platform::InvalidValueError) << bad;
    }
}

TEST(Supertonic3Error, MessagesReadAsTheUserSeesThem) {
    // The language list is compared verbatim, so its order and the trailing "na" are part of the
    // checked behaviour.
    EXPECT_STREQ(Supertonic3Error::unsupportedLanguage("zh").what(),
                 "Supertonic3 unsupported language 'zh'. Available: en, ko, ja, ar, bg, cs, da, de, el, es, et, fi, fr, "
                 "hi, hr, hu, id, it, lt, lv, nl, pl, pt, ro, ru, sk, sl, sv, tr, uk, vi, na");
    EXPECT_STREQ(Supertonic3Error::voiceStyleShapeMismatch("style_dp", {1, 8, 16}, {1, 8, 32}).what(),
                 "Supertonic3 voice style style_dp shape mismatch: expected [1, 8, 16], got [1, 8, 32]");
    EXPECT_STREQ(Supertonic3Error::textTooLong(80, 70).what(), "Supertonic3 input chunk has 80 chars; max chunk length is 70.");
    EXPECT_STREQ(Supertonic3Error::corruptedModel("Vocoder.mlmodelc", "bad").what(),
                 "Supertonic3 model appears corrupted: Vocoder.mlmodelc (bad)");
    EXPECT_STREQ(Supertonic3Error::invalidTensorShape("tensor", "[1]", "len=2").what(),
                 "Supertonic3 tensor tensor shape mismatch: expected [1], got len=2");
    EXPECT_STREQ(Supertonic3Error::notInitialized().what(),
                 "Supertonic3 manager has not been initialized. Call initialize() first.");
}

TEST(Supertonic3VectorEstimator, VariantsNameTheirDownloads) {
    using Q = Supertonic3Quantization;
    using VE = Supertonic3VectorEstimator;
    // Quantized variants name their download as a family prefix plus the quantization; fp16Dynamic
    // has none, and equality needs both the family and the quantization to match.
    EXPECT_EQ(VE::dynamic(Q::int6).downloadVariant(), "dyn-int6");
    EXPECT_EQ(VE::aneBucketed(Q::int8).downloadVariant(), "ane-int8");
    EXPECT_EQ(VE::fp16Dynamic().downloadVariant(), std::nullopt);
    EXPECT_EQ(VE::defaultVariant().downloadVariant(), "ane-int4");
    EXPECT_FALSE(VE::dynamic(Q::int4) == VE::aneBucketed(Q::int4));
    EXPECT_TRUE(VE::dynamic(Q::int4) == VE::dynamic(Q::int4));
    EXPECT_FALSE(VE::dynamic(Q::int4) == VE::dynamic(Q::int8));
    // Raw names are matched case-sensitively, and unknown widths give nullopt rather than a
    // fallback.
    EXPECT_EQ(Supertonic3QuantizationNames::fromRawValue("int8"), Q::int8);
    EXPECT_EQ(Supertonic3QuantizationNames::fromRawValue("INT8"), std::nullopt);
    EXPECT_EQ(Supertonic3QuantizationNames::fromRawValue("int16"), std::nullopt);
}

TEST(Supertonic3UnicodeProcessor, NormalisesAndTagsText) {
    // Each case is run with "en" and compared inside <en>…</en>. A full stop is appended unless
    // the text already ends in "?", "!", a quote or 」. Underscores and slashes become spaces,
    // symbols and emoji are dropped, full-width letters fold to ASCII, and é decomposes to e plus
    // U+0301.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Hello world", "Hello world."},
        {"Is it?", "Is it?"},
        {"a_b/c", "a b c."},
        {"x \u2013 y", "x - y."},
        {"I \u2665 you \U0001F600", "I you."},
        {"mail me @ home", "mail me at home."},
        {"see e.g., this", "see for example, this."},
        {"Tea , please !", "Tea, please!"},
        // The ellipsis spells out to full stops, and the space before them goes like any before a full stop.
        {"Wait \u2026 ok", "Wait... ok."},
        {"\uFF21\uFF42\uFF43", "Abc."},
        {"He said \"\"hi\"\"", "He said \"hi\""},
        {"[one] | two # three \u2192 four", "one two three four."},
        {"\u201Cquoted\u201D", "\"quoted\""},
        {"don\u2019t  \t stop\n", "don't stop."},
        {"caf\u00E9", "cafe\u0301."},
        {"end \u300D", "end \u300D"},
    };
    for (const auto& [input, inside] : cases) {
        EXPECT_EQ(Processor::preprocess(input, "en"), "<en>" + inside + "</en>") << input;
    }
    EXPECT_EQ(Processor::preprocess("\uD55C", "ko"), "<ko>\u1112\u1161\u11AB.</ko>");  // Hangul becomes jamo
}

TEST(Supertonic3UnicodeProcessor, EncodesIdentifiersAndMasks) {
    // A 200-entry table covers ASCII but not U+0301 or Han characters, which is what produces the
    // -1 ids checked below.
    const Processor processor(identityTable(200));
    const auto encoded = processor.encode({"Hello world", "\u00E9\u4E00"}, {"en", "na"});
    ASSERT_EQ(encoded.ids.size(), 2u);
    ASSERT_EQ(encoded.mask.size(), 2u);
    // The tagged text is 4 + 12 + 5 = 21 scalars, so positions 0–20 hold byte + 1000 with mask 1,
    // and positions 21–127 hold id 0 with mask 0.
    const std::string tagged = "<en>Hello world.</en>";
    for (std::size_t p = 0; p < 128; ++p) {
        const std::int64_t expected = p < tagged.size() ? static_cast<unsigned char>(tagged[p]) + 1000 : 0;
        EXPECT_EQ(encoded.ids[0][p], expected) << p;
        EXPECT_EQ(encoded.mask[0][0][p], p < 21 ? 1.0f : 0.0f) << p;
    }
    // e, the combining acute (U+0301, beyond the table) and a Han character (beyond it) after "<na>".
    EXPECT_EQ(encoded.ids[1][4], 'e' + 1000);
    EXPECT_EQ(encoded.ids[1][5], -1);
    EXPECT_EQ(encoded.ids[1][6], -1);
    EXPECT_EQ(encoded.ids[1][7], '.' + 1000);
    // The second row is "<na>", then e, U+0301, U+4E00 and ".", then "</na>": 4 + 4 + 5 = 13
    // scalars, so position 12 is the last with mask 1.
    EXPECT_EQ(encoded.ids[1][13], 0);
    EXPECT_EQ(encoded.mask[1][0][12], 1.0f);
    EXPECT_EQ(encoded.mask[1][0][13], 0.0f);

    // The first language is valid, so the error comes from the second code, and uppercase, unknown
    // and empty codes are all refused with the code itself as the error's text.
    for (const char* code : {"EN", "zh", ""}) {
        const auto error = supertonicFailure([&] { processor.encode({"fine", "text"}, {"en", code}); });
        EXPECT_EQ(error.kind(), Supertonic3Error::Kind::unsupportedLanguage);
        EXPECT_EQ(error.text(), code);
    }
    // Only whitespace, only dropped symbols, or a lone emoji normalise to nothing and raise
    // emptyText instead of encoding tags alone.
    for (const char* empty : {"  \n\t ", "\u2665\u2665", "\U0001F680"}) {
        EXPECT_EQ(supertonicFailure([&] { processor.encode({empty}, {"en"}); }).kind(), Supertonic3Error::Kind::emptyText) << empty;
    }
    // A text that would be cut at 128 scalars is refused rather than losing its end.
    const auto tooLong = supertonicFailure([&] { processor.encode({std::string(200, 'a')}, {"en"}); });
    EXPECT_EQ(tooLong.kind(), Supertonic3Error::Kind::textTooLong);
    // 200 letters plus the added full stop plus the nine tag characters of "<en>" and "</en>" give
    // 210.
    EXPECT_EQ(tooLong.charCount(), 210);
    EXPECT_EQ(tooLong.maxLength(), 128);

    // Each length becomes one row of the given width; 0 gives all zeros, and 9 is capped at the
    // width of 4.
    const auto mask = Processor::mask({3, 0, 9}, 4);
    EXPECT_EQ(mask, (std::vector<std::vector<std::vector<float>>>{{{1, 1, 1, 0}}, {{0, 0, 0, 0}}, {{1, 1, 1, 1}}}));
}

TEST(Supertonic3UnicodeProcessor, LongNormalisedChunksAreSplitAtWords) {
    // 57 Hangul characters are about 150 scalars once decomposed.
    std::string korean;
    // Eight copies of one six-syllable word joined by single spaces give 48 syllables and 7
    // spaces, which is the 55 graphemes asserted next.
    for (int i = 0; i < 8; ++i) korean += (i ? " " : "") + std::string("\uD55C\uAD6D\uB9D0\uC785\uB2C8\uB2E4");
    ASSERT_EQ(platform::text::graphemeCount(korean), 55u);
    const auto pieces = Processor::fittingPieces(korean, "ko");
    // Eight words of 16 scalars would not fit in 128, so the split must give exactly two pieces
    // that rejoin with single spaces into the input.
    ASSERT_EQ(pieces.size(), 2u);
    std::string joined;
    for (const auto& piece : pieces) {
        EXPECT_LE(Processor::taggedLength(piece, "ko"), 128) << piece;
        joined += (joined.empty() ? "" : " ") + piece;
    }
    EXPECT_EQ(joined, korean);
    EXPECT_EQ(Processor::taggedLength(pieces[0], "ko"), 128);  // seven words of 16 scalars, six gaps, ".", tags

    EXPECT_EQ(Processor::fittingPieces("Short enough.", "en"), (std::vector<std::string>{"Short enough."}));
    // The 130-letter word has no space to cut at, so it is refused on its own: 130 letters + "." +
    // 9 tag characters = 140.
    const auto word = supertonicFailure([] { Processor::fittingPieces("fine " + std::string(130, 'x') + " fine", "en"); });
    EXPECT_EQ(word.kind(), Supertonic3Error::Kind::textTooLong);
    EXPECT_EQ(word.charCount(), 140);
    // The language is checked even when the text is short enough to need no split.
    EXPECT_EQ(supertonicFailure([] { Processor::fittingPieces("x", "xx"); }).kind(), Supertonic3Error::Kind::unsupportedLanguage);
}

TEST(Supertonic3TextChunker, CutsAtParagraphsSentencesCommasAndWords) {
    using Chunks = std::vector<std::string>;
    // Exactly maxLen characters must still come back as a single chunk.
    const std::string seventy(70, 'a');
    struct Case {
        std::string text;
        std::int64_t maxLen;
        Chunks expected;
    };
    // Empty or whitespace-only text yields no chunks, and a word longer than maxLen ("abcdefgh" at
    // 5) stays whole. "Mr." does not end a sentence. A single newline stays inside a chunk, while
    // blank lines, even ones holding spaces, split paragraphs. Commas are used only when a
    // sentence alone is too long.
    const std::vector<Case> cases = {
        {"", 70, {}},
        {" \n \n\t ", 70, {}},
        {seventy, 70, {seventy}},
        {"One two three. Four five six.", 20, {"One two three.", "Four five six."}},
        {"alpha, beta, gamma delta", 10, {"alpha", "beta", "gamma", "delta"}},
        {"abcdefgh", 5, {"abcdefgh"}},
        {"Mr. Smith is here. Yes.", 20, {"Mr. Smith is here.", "Yes."}},
        {"Hi.\n\nBye.", 70, {"Hi.", "Bye."}},
        {"Hi.\nBye.", 70, {"Hi.\nBye."}},
        {"One.\n \n\nTwo.\n\n", 70, {"One.", "Two."}},
        {"a.b.c.d.e.f.g.h.i.j.k.l, m.n.o.p", 12, {"a.b.c.d.e.f.g.h.i.j.k.l", "m.n.o.p"}},
        {"We met Devs. They left. Then dr. Who came.", 20, {"We met Devs. They", "left.", "Then dr. Who came."}},
        {"A sentence that fits. Another, with, commas.", 40, {"A sentence that fits.", "Another, with, commas."}},
        // Four accented letters written with combining marks count as four characters.
        {"e\u0301e\u0301e\u0301e\u0301 go.", 8, {"e\u0301e\u0301e\u0301e\u0301 go."}},
        {"e\u0301e\u0301e\u0301e\u0301 go.", 7, {"e\u0301e\u0301e\u0301e\u0301", "go."}},
    };
    for (const auto& [text, maxLen, expected] : cases) {
        // Text and limit are streamed so a failing case identifies itself.
        EXPECT_EQ(Chunker::chunk(text, maxLen), expected) << text << " / " << maxLen;
    }
    // 71 characters go through the sentence packing.
    EXPECT_EQ(Chunker::chunk(std::string(35, 'b') + ". " + std::string(34, 'c'), 70),
              (Chunks{std::string(35, 'b') + ".", std::string(34, 'c')}));
}
