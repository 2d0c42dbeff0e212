/*
 * Checks the Inflect symbol layer against fixed expectations. Variant names parse only on an exact
 * match and fix each variant's channel count. The symbol table has one more entry than its
 * scalar-to-ID map because a repeated code point keeps its later index. sequence() turns each code
 * point of UTF-8 text into an ID and drops unknown ones. intersperse() puts blank ID 0 around and
 * between IDs. Each error factory builds a fixed message and keeps its kind and payload for
 * callers.
 */
#include "Dorive/TTS/Inflect/InflectConstants.hpp"
#include "Dorive/TTS/Inflect/InflectError.hpp"
#include "Dorive/TTS/Inflect/InflectSymbols.hpp"
#include "Dorive/TTS/Inflect/InflectVariant.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace dorive;

TEST(InflectVariantTests, RawValuesAreExactAndFixChannels) {
    EXPECT_EQ(inflectVariant("micro"), InflectVariant::micro);
    EXPECT_EQ(inflectVariant("nano"), InflectVariant::nano);
    // Changed case, empty input and a trailing space all fail, so parsing compares the whole
    // string exactly.
    for (const auto raw : {"Micro", "NANO", "", "micro "}) EXPECT_FALSE(inflectVariant(raw).has_value()) << raw;
    EXPECT_EQ(allInflectVariants[0], InflectVariant::micro);
    EXPECT_EQ(allInflectVariants[1], InflectVariant::nano);
    EXPECT_EQ(subdirectory(InflectVariant::nano), "nano");
    EXPECT_EQ(InflectConstants::interChannels(InflectVariant::micro), 192);
    EXPECT_EQ(InflectConstants::interChannels(InflectVariant::nano), 128);
}

TEST(InflectSymbolsTests, TableCountsCodePointsAndLaterDuplicateWins) {
    EXPECT_EQ(InflectSymbols::symbols().size(), 178u);
    // There are 178 symbols but 177 keys because one code point appears twice. The apostrophe sits
    // at index 174, yet the cases below expect sequence() to give 176 for it, so the map keeps the
    // later duplicate.
    EXPECT_EQ(InflectSymbols::scalarToID().size(), 177u);
    EXPECT_EQ(InflectSymbols::symbols()[174], U'\'');
    EXPECT_EQ(InflectSymbols::symbols()[175], U'\u0329');
    EXPECT_EQ(InflectSymbols::symbols()[177], U'\u1D7B');
}

TEST(InflectSymbolsTests, SequenceMapsScalarsAndSkipsUnknown) {
    struct Case {
        std::string text;
        std::vector<std::int32_t> ids;
    };
    const std::vector<Case> cases = {
        {"\u0259", {83}},
        {" ", {16}},
        {";", {1}},
        {"A", {17}},
        {"z", {68}},
        {"_", {0}},
        {"'", {176}},
        {"'\u0329", {176, 175}},
        {"\u1D7B", {177}},
        {"\u2198", {173}},
        {"7", {}},
        {"\u00E4", {}},
        {"h\u0259 l", {50, 83, 16, 54}},
    };
    // Each case lists the full expected ID list. An unknown scalar, such as the digit 7 or
    // a-umlaut, yields nothing rather than a fallback ID. A combining mark maps on its own, so
    // apostrophe plus U+0329 gives two IDs.
    for (const auto& c : cases) EXPECT_EQ(InflectSymbols::sequence(c.text), c.ids) << c.text;
}

TEST(InflectSymbolsTests, IntersperseSurroundsWithBlanks) {
    // For n IDs the result has 2n + 1 entries: {83, 16} becomes 0, 83, 0, 16, 0. Empty input still
    // yields a single 0.
    EXPECT_EQ(InflectSymbols::intersperse({83, 16}), (std::vector<std::int32_t>{0, 83, 0, 16, 0}));
    EXPECT_EQ(InflectSymbols::intersperse({}), (std::vector<std::int32_t>{0}));
    EXPECT_EQ(InflectSymbols::intersperse({5}), (std::vector<std::int32_t>{0, 5, 0}));
}

TEST(InflectErrorTests, DescriptionsNameTheEngineAndPayload) {
    EXPECT_STREQ(InflectError::durationOverflow(3000, 2048).what(),
                 "Predicted duration 3000 frames exceeds the largest bucket (2048); shorten the input chunk.");
    EXPECT_STREQ(InflectError::corruptedModel("encoder.mlmodelc", "bad graph").what(),
                 "Inflect model encoder.mlmodelc failed to load: bad graph");
    EXPECT_STREQ(InflectError::notInitialized().what(), "Inflect backend is not initialized; call initialize() first.");
    EXPECT_STREQ(InflectError::downloadFailed("offline").what(), "Inflect model download failed: offline");
    EXPECT_STREQ(InflectError::predictionFailed("x").what(), "Inflect CoreML prediction failed: x");
    // Besides the message, the error keeps its kind and frame count, so callers can branch without
    // parsing text.
    const auto overflow = InflectError::durationOverflow(3000, 2048);
    EXPECT_EQ(overflow.kind(), InflectError::Kind::durationOverflow);
    EXPECT_EQ(overflow.frames(), 3000);
}
