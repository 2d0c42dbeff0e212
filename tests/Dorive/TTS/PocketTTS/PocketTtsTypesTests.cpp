/*
 * Checks that language and model-placement raw strings parse only on an exact match, that every
 * language round-trips through rawValue, and what fixed per-language properties report. It also
 * checks that the PocketTTSError factories put a kind-specific prefix in front of their payload.
 */
#include "Dorive/TTS/PocketTTS/PocketTTSError.hpp"
#include "Dorive/Shared/PocketTtsTypes.hpp"
#include "Dorive/TTS/PocketTTS/PocketTtsConstants.hpp"

#include <gtest/gtest.h>

using namespace dorive;

TEST(PocketTtsTypesTest, LanguagesAndPlacementsParseExactRawValues) {
    EXPECT_EQ(pocketTtsLanguage("french_24l"), PocketTtsLanguage::french24L);
    // Case, whitespace and near-miss names each parse to an empty optional.
    for (const char* raw : {"french", "English", "spanish_24L", " german"}) EXPECT_FALSE(pocketTtsLanguage(raw)) << raw;
    for (auto language : allPocketTtsLanguages) EXPECT_EQ(pocketTtsLanguage(rawValue(language)), language);
    // The order of allPocketTtsLanguages is relied on: index 1 is french24L.
    EXPECT_EQ(allPocketTtsLanguages[1], PocketTtsLanguage::french24L);
    EXPECT_EQ(repoSubdirectory(PocketTtsLanguage::spanish24L), "v2.1/spanish_24l");
    EXPECT_EQ(transformerLayers(PocketTtsLanguage::spanish24L), 24);
    EXPECT_EQ(transformerLayers(PocketTtsLanguage::portuguese), 6);

    // Placements use the hyphenated raw form; the camel-case spelling is refused.
    EXPECT_EQ(pocketTtsModelPlacement("ane-state"), PocketTtsModelPlacement::aneState);
    EXPECT_FALSE(pocketTtsModelPlacement("aneState"));
    EXPECT_EQ(rawValue(PocketTtsModelPlacement::gpu), "gpu");
    EXPECT_NE(static_cast<double>(PocketTtsConstants::temperature), 0.7);
}

// what() and localizedDescription add the prefix, while payload() returns only the argument; an
// empty argument still gets the prefix.
TEST(PocketTtsTypesTest, ErrorsDescribeThemselves) {
    EXPECT_STREQ(PocketTTSError::modelNotFound("x y").what(), "Model x y not found");
    EXPECT_STREQ(PocketTTSError::corruptedModel("m").what(), "Model m is corrupted");
    EXPECT_STREQ(PocketTTSError::downloadFailed("").what(), "Download failed: ");
    const auto error = PocketTTSError::processingFailed("Missing x");
    EXPECT_EQ(error.localizedDescription(), "Processing failed: Missing x");
    EXPECT_EQ(error.payload(), "Missing x");
    EXPECT_EQ(error.kind(), PocketTTSError::Kind::processingFailed);
}
