#include "PocketTtsFixtures.hpp"

#include "Dorive/TTS/PocketTTS/PocketTTSError.hpp"
#include "Dorive/TTS/PocketTTS/Pipeline/PocketTtsVoiceCloner.hpp"
#include "Platform/Files/Files.hpp"
#include "support/Mutations.hpp"
#include "support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

using namespace dorive;

namespace {

std::string failure(const std::function<void()>& call) {
    try {
        call();
    } catch (const PocketTTSError& error) {
        return error.payload();
    }
    ADD_FAILURE() << "no PocketTTSError";
    return {};
}

}  // namespace

TEST(PocketTtsVoiceClonerTest, SavesAndLoadsPromptFiles) {
    testsupport::TemporaryFolder folder;
    PocketTtsVoiceData voice;
    voice.promptLength = 25;
    voice.audioPrompt.resize(25 * 1024);
    for (std::size_t i = 0; i < voice.audioPrompt.size(); ++i) voice.audioPrompt[i] = static_cast<float>(i) * 0.25f;
    const auto file = folder / "voice.bin";
    PocketTtsVoiceCloner::saveVoice(voice, file);
    EXPECT_EQ(std::filesystem::file_size(file), 102400u);
    const auto loaded = PocketTtsVoiceCloner::loadVoice(file);
    EXPECT_EQ(loaded.promptLength, 25);
    EXPECT_EQ(loaded.audioPrompt, voice.audioPrompt);
    EXPECT_FALSE(loaded.cacheSnapshot);

    // A voice without a prompt is refused and the old file stays as it was.
    PocketTtsVoiceData named;
    named.cacheSnapshot = std::make_shared<PocketTtsVoiceCacheSnapshot>();
    EXPECT_NE(failure([&] { PocketTtsVoiceCloner::saveVoice(named, file); }).find("no audio prompt"), std::string::npos);
    EXPECT_EQ(std::filesystem::file_size(file), 102400u);
    // A folder that does not exist fails with the file system's error.
    EXPECT_THROW(PocketTtsVoiceCloner::saveVoice(voice, folder / "missing" / "v.bin"), platform::files::FileError);

    const std::vector<std::pair<std::size_t, std::string>> sizes = {
        {0, "Invalid voice file size: 0 bytes (not divisible by embedding dim 1024)"},
        {4100, "Invalid voice file size: 4100 bytes (not divisible by embedding dim 1024)"},
        {516096, "Voice file too large: 126 frames (max 125)"},
        {4099, ""},
        {512000, ""},
    };
    for (const auto& [size, message] : sizes) {
        pockettest::writeBytes(folder / "sized.bin", std::vector<std::uint8_t>(size, 0));
        if (message.empty()) {
            EXPECT_EQ(PocketTtsVoiceCloner::loadVoice(folder / "sized.bin").promptLength, static_cast<std::int64_t>(size / 4096));
        } else {
            EXPECT_EQ(failure([&] { PocketTtsVoiceCloner::loadVoice(folder / "sized.bin"); }), message) << size;
        }
    }
    const auto outcome = testsupport::runMutations(
        {.name = "cloned voice file", .seed = 115, .count = 100}, platform::files::readBytes(file),
        [&](const std::vector<std::uint8_t>& bytes) {
            pockettest::writeBytes(folder / "mutated.bin", bytes);
            PocketTtsVoiceCloner::loadVoice(folder / "mutated.bin");
        });
    EXPECT_GT(outcome.accepted, 0);
    EXPECT_GT(outcome.rejected, 0);
}
