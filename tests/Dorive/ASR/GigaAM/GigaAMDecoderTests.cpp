#include "Dorive/ASR/GigaAM/GigaAMDecoder.hpp"
#include "Dorive/ASR/GigaAM/GigaAMError.hpp"

#include "Platform/Files/Files.hpp"
#include "Platform/ML/MLMultiArray.hpp"
#include "Platform/Numerics/Half.hpp"

#include "support/Mutations.hpp"
#include "support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

namespace dorive {
namespace {

namespace ml = platform::ml;
using Pieces = std::vector<std::pair<std::size_t, std::size_t>>;

const std::string wordStart = "\xE2\x96\x81";

std::vector<GigaAMEmission> emissionsOf(const std::vector<std::string>& pieces) {
    std::vector<GigaAMEmission> result;
    for (std::size_t frame = 0; frame < pieces.size(); ++frame) {
        result.push_back({pieces[frame], static_cast<double>(frame) * 0.04});
    }
    return result;
}

TEST(GigaAMDecoding, CuttingFindsTheQuietestMomentOfEachPiecesLastTwoSeconds) {
    EXPECT_EQ(GigaAMDecoder::chunks(std::vector<float>{}), (Pieces{{0, 0}}));
    EXPECT_EQ(GigaAMDecoder::chunks(std::vector<float>(400000, 0.1f)), (Pieces{{0, 400000}}));

    // 60 s of silence: the earliest window of each search span wins.
    EXPECT_EQ(GigaAMDecoder::chunks(std::vector<float>(960000, 0.0f)),
              (Pieces{{0, 368800}, {368800, 737600}, {737600, 960000}}));

    // Loud everywhere but one quiet 100 ms window: the cut is that window's middle.
    std::vector<float> loud(400001, 0.5f);
    std::fill(loud.begin() + 384000, loud.begin() + 385600, 0.0f);
    EXPECT_EQ(GigaAMDecoder::chunks(loud), (Pieces{{0, 384800}, {384800, 400001}}));

    // Evenly loud: all windows tie and the first one (starting at 368,000) wins.
    EXPECT_EQ(GigaAMDecoder::chunks(std::vector<float>(400001, 0.5f)), (Pieces{{0, 368800}, {368800, 400001}}));
}

TEST(GigaAMDecoding, CollapseAndEmissions) {
    const std::vector<int> classes{5, 5, 256, 5, 7, 7};
    const auto collapsed = GigaAMDecoder::collapse(classes, 256);
    EXPECT_EQ(collapsed, (std::vector<std::pair<int, std::size_t>>{{5, 0}, {5, 3}, {7, 4}}));

    std::vector<std::string> vocabulary(256, "x");
    vocabulary[5] = "a";
    vocabulary[7] = "";
    vocabulary[0] = "zero";
    const std::vector<std::pair<int, std::size_t>> withEdges{{0, 1}, {5, 2}, {7, 3}, {256, 4}, {300, 5}};
    EXPECT_EQ(GigaAMDecoder::emissions(withEdges, vocabulary, 10.0),
              (std::vector<GigaAMEmission>{{"a", 10.0 + 2 * 0.04}}));
}

TEST(GigaAMDecoding, TextAndWordsTable) {
    struct Case {
        std::vector<std::string> pieces;
        std::string text;
        std::vector<WordTiming> words;
    };
    const std::vector<Case> cases{
        // The greeting: punctuation sticks to its word without moving the word's end.
        {{wordStart + "При", "вет", ",", wordStart + "мир", "!"},
         "Привет, мир!",
         {{"Привет,", 0.0, 0.04}, {"мир!", 0.12, 0.12}}},
        // A lone word-start mark before punctuation ends the word and leaves the mark out of the words.
        {{wordStart + "да", wordStart, "—", wordStart + "нет"}, "да — нет", {{"да", 0.0, 0.0}, {"нет", 0.12, 0.12}}},
        // Punctuation with no word open is dropped from the words but kept in the text.
        {{"\"", wordStart + "ой", "»"}, "\" ой»", {{"ой»", 0.04, 0.04}}},
        // A first piece without a mark opens a word; inner spaces of the text stay.
        {{"сло", "во", wordStart + "два"}, "слово два", {{"слово", 0.0, 0.04}, {"два", 0.08, 0.08}}},
        {{}, "", {}},
    };
    for (const auto& c : cases) {
        const auto emissions = emissionsOf(c.pieces);
        EXPECT_EQ(GigaAMDecoder::text(emissions), c.text);
        EXPECT_EQ(GigaAMDecoder::words(emissions), c.words) << c.text;
    }
}

TEST(GigaAMDecoding, ArgmaxReadsEveryFloatTypeThroughItsStrides) {
    // Two frames of three classes, stored with padded rows (frame stride 4) and class stride 1.
    const std::vector<double> storage{0.1, 0.7, 0.7, 99, 0.9, 0.2, 0.3, 99};
    const std::vector<std::int64_t> shape{1, 2, 3}, strides{8, 4, 1};
    {
        std::vector<float> values(storage.begin(), storage.end());
        ml::MLMultiArray array(values.data(), shape, ml::MLMultiArrayDataType::float32, strides);
        EXPECT_EQ(GigaAMDecoder::argmax(array, 2, 3), (std::vector<int>{1, 0}));  // a tie keeps the lower class
        EXPECT_EQ(GigaAMDecoder::argmax(array, 1, 3), (std::vector<int>{1}));
    }
    {
        std::vector<double> values = storage;
        ml::MLMultiArray array(values.data(), shape, ml::MLMultiArrayDataType::float64, strides);
        EXPECT_EQ(GigaAMDecoder::argmax(array, 2, 3), (std::vector<int>{1, 0}));
    }
    {
        std::vector<platform::numerics::HalfBits> values;
        for (double v : storage) values.push_back(platform::numerics::floatToHalf(static_cast<float>(v)));
        ml::MLMultiArray array(values.data(), shape, ml::MLMultiArrayDataType::float16, strides);
        EXPECT_EQ(GigaAMDecoder::argmax(array, 2, 3), (std::vector<int>{1, 0}));
    }
    {
        // Classes along the slow axis: class stride 2, frame stride 1.
        std::vector<float> values{0.0f, 5.0f, 1.0f, 4.0f, 2.0f, 3.0f};
        ml::MLMultiArray array(values.data(), shape, ml::MLMultiArrayDataType::float32, {6, 1, 2});
        EXPECT_EQ(GigaAMDecoder::argmax(array, 2, 3), (std::vector<int>{2, 0}));
    }
    {
        // A model answering with an empty batch has no frames to read.
        ml::MLMultiArray empty(nullptr, {0, 2, 3}, ml::MLMultiArrayDataType::float32, {6, 3, 1});
        EXPECT_TRUE(GigaAMDecoder::argmax(empty, 2, 3).empty());
    }
    std::vector<std::int32_t> integers(6, 0);
    ml::MLMultiArray wrong(integers.data(), shape, ml::MLMultiArrayDataType::int32, {6, 3, 1});
    try {
        GigaAMDecoder::argmax(wrong, 2, 3);
        FAIL();
    } catch (const GigaAMError& failure) {
        EXPECT_EQ(failure.kind(), GigaAMError::Kind::logitType);
        EXPECT_EQ(failure.count(), 131104);
        EXPECT_STREQ(failure.what(), "GigaAM: the model returns something other than expected (logits of type 131104)");
    }
}

TEST(GigaAMDecoding, VocabularyNeedsExactly256Lines) {
    testsupport::TemporaryFolder folder;
    const auto file = folder / "gigaam-vocab.txt";
    const auto lines = [](std::size_t count, const std::string& end) {
        std::string text;
        // Appended, not added: g++ 12 at -O3 gives a false -Wrestrict for "literal" + std::string.
        for (std::size_t i = 0; i < count; ++i) text.append(i ? "\n" : "").append(i == 3 ? " spaced " : "t");
        return text + end;
    };
    platform::files::writeAtomically(file, lines(256, "\n"));
    const auto vocabulary = GigaAMDecoder::vocabulary(file);
    ASSERT_EQ(vocabulary.size(), 256u);
    EXPECT_EQ(vocabulary[3], " spaced ");  // pieces are kept as they are
    platform::files::writeAtomically(file, lines(256, ""));
    EXPECT_EQ(GigaAMDecoder::vocabulary(file).size(), 256u);
    for (const auto& text : {lines(257, "\n"), lines(256, "\n\n")}) {
        platform::files::writeAtomically(file, text);
        try {
            GigaAMDecoder::vocabulary(file);
            FAIL();
        } catch (const GigaAMError& failure) {
            EXPECT_EQ(failure.kind(), GigaAMError::Kind::vocabulary);
            EXPECT_EQ(failure.count(), 257);
        }
    }
}

// A damaged vocabulary: an error, or 256 pieces that decode to text and words whatever bytes they hold.
TEST(GigaAMDecoding, MutatedVocabulariesFailCleanly) {
    testsupport::TemporaryFolder folder;
    const auto file = folder / "gigaam-vocab.txt";
    std::string original;
    for (int i = 0; i < 256; ++i) original += (i % 3 ? "" : wordStart) + std::string(i % 2 ? "ст" : "а,") + "\n";
    const auto outcome = testsupport::runMutations({.name = "gigaam-vocab.txt", .seed = 63, .count = 300}, original,
                                                   [&](const std::string& text) {
                                                       platform::files::writeAtomically(file, text);
                                                       const auto pieces = GigaAMDecoder::vocabulary(file);
                                                       const auto emissions = emissionsOf(pieces);
                                                       (void)GigaAMDecoder::text(emissions);
                                                       for (const auto& word : GigaAMDecoder::words(emissions))
                                                           EXPECT_LE(word.startTime, word.endTime);
                                                   });
    EXPECT_GT(outcome.rejected, 0);
    EXPECT_GT(outcome.accepted, 0);
}

}  // namespace
}  // namespace dorive
