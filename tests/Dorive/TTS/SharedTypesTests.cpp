/*
 * Checks three small shared TTS types. It covers how compute-unit presets are parsed from CLI
 * spellings and from raw values and mapped to uniform compute units, the message text of each
 * TTSError factory, and how the cache directory is made under HOME. The cache test points HOME at
 * temporary folders through ScopedEnvironment, so each case sees a fresh home and the variable is
 * restored when the guard goes out of scope.
 */
#include "Dorive/TTS/Shared/TTSError.hpp"
#include "Dorive/TTS/Shared/TtsCacheDirectory.hpp"
#include "Dorive/TTS/Shared/TtsComputeUnitPreset.hpp"
#include "Platform/Files/Files.hpp"
#include "support/ScopedEnvironment.hpp"
#include "support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <fstream>

using namespace dorive;
using platform::ml::MLComputeUnits;

TEST(TtsComputeUnitPreset, SpellingsRawValuesAndUniformUnits) {
    // CLI parsing accepts several aliases per preset with varied case, such as "ANE" and
    // "Neural-Engine" for allAne. It rejects text with inner or leading spaces, the empty string,
    // and the raw spelling "allAne".
    const std::pair<const char*, std::optional<TtsComputeUnitPreset>> spellings[] = {
        {"ANE", TtsComputeUnitPreset::allAne},        {"Neural-Engine", TtsComputeUnitPreset::allAne},
        {"GPU", TtsComputeUnitPreset::cpuAndGpu},     {"M5", TtsComputeUnitPreset::aneTailGpu},
        {"cpuonly", TtsComputeUnitPreset::cpuOnly},   {"Default", TtsComputeUnitPreset::defaultPreset},
        {"cpu only", std::nullopt},                   {" cpu", std::nullopt},
        {"", std::nullopt},                           {"allAne", std::nullopt},
    };
    for (const auto& [text, preset] : spellings) EXPECT_EQ(computeUnitPresetFromCliValue(text), preset) << text;
    // Round trip: each preset's own CLI value and raw value must parse back to it, so a new preset
    // lacking either spelling fails here.
    for (auto preset : TtsComputeUnitPresets::allCases()) {
        EXPECT_EQ(computeUnitPresetFromCliValue(cliValue(preset)), preset);
        EXPECT_EQ(computeUnitPresetFromRawValue(rawValue(preset)), preset);
    }
    // The count pins the list at five, so adding a preset forces this test and the spelling table
    // to be revisited.
    EXPECT_EQ(TtsComputeUnitPresets::allCases().size(), 5u);
    EXPECT_EQ(rawValue(TtsComputeUnitPreset::defaultPreset), "default");
    // Raw values, unlike CLI values, are matched exactly: a hyphenated or fully upper-case form is
    // rejected, and only "allAne" parses.
    EXPECT_FALSE(computeUnitPresetFromRawValue("all-ane"));
    EXPECT_FALSE(computeUnitPresetFromRawValue("ALLANE"));
    EXPECT_EQ(computeUnitPresetFromRawValue("allAne"), TtsComputeUnitPreset::allAne);
    // uniformUnits returns empty for defaultPreset and aneTailGpu and a single MLComputeUnits
    // value for cpuOnly and allAne. Note that allAne maps to cpuAndNeuralEngine, not to a
    // neural-engine-only setting.
    EXPECT_FALSE(uniformUnits(TtsComputeUnitPreset::defaultPreset));
    EXPECT_FALSE(uniformUnits(TtsComputeUnitPreset::aneTailGpu));
    EXPECT_EQ(uniformUnits(TtsComputeUnitPreset::cpuOnly), MLComputeUnits::cpuOnly);
    EXPECT_EQ(uniformUnits(TtsComputeUnitPreset::allAne), MLComputeUnits::cpuAndNeuralEngine);
}

TEST(TTSError, Descriptions) {
    EXPECT_STREQ(TTSError::modelNotFound("X").what(), "Model X not found");
    EXPECT_STREQ(TTSError::corruptedModel("X").what(), "Model X is corrupted");
    EXPECT_STREQ(TTSError::downloadFailed("net").what(), "Download failed: net");
    EXPECT_STREQ(TTSError::processingFailed("p").what(), "Processing failed: p");
}

// ensure builds HOME/.cache/dorive, creating both levels, and returns that path. An item already
// at the final path is accepted even when it is a regular file, and is left as it is. A regular
// file at .cache itself blocks the nested folder and makes ensure throw FileError.
TEST(TtsCacheDirectory, CreatesBothLevelsAndAcceptsAnyExistingItem) {
    testsupport::TemporaryFolder home;
    testsupport::ScopedEnvironment environment("HOME", home.path().string());
    const auto root = TtsCacheDirectory::ensure();
    EXPECT_EQ(root, home / ".cache" / "dorive");
    EXPECT_TRUE(std::filesystem::is_directory(root));

    testsupport::TemporaryFolder other;
    testsupport::ScopedEnvironment otherHome("HOME", other.path().string());
    std::filesystem::create_directories(other / ".cache");
    std::ofstream(other / ".cache" / "dorive") << "a file";
    EXPECT_EQ(TtsCacheDirectory::ensure(), other / ".cache" / "dorive");
    EXPECT_TRUE(std::filesystem::is_regular_file(other / ".cache" / "dorive"));

    testsupport::TemporaryFolder blocked;
    testsupport::ScopedEnvironment blockedHome("HOME", blocked.path().string());
    std::ofstream(blocked / ".cache") << "not a folder";
    EXPECT_THROW(TtsCacheDirectory::ensure(), platform::files::FileError);
}
