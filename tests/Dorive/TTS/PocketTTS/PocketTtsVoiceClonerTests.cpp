/*
 * Tests PocketTtsVoiceCloner's prompt files, the cloning of recordings through a test encoder
 * model, and the reading of conditioning tensors. A prompt file is raw floats in frames of 1024,
 * so a size in bytes is promptLength × 4096, and it is checked for divisibility and a 125-frame
 * cap. Cloning needs espeak-ng to synthesise speech and sox to resample, pad and trim it. The
 * conditioning test covers strided and half-precision arrays and a speaker reprojection.
 */
#include "PocketTtsFixtures.hpp"
#include "PocketTtsModels.hpp"

#include "Dorive/TTS/PocketTTS/PocketTTSError.hpp"
#include "Dorive/TTS/PocketTTS/Pipeline/PocketTtsVoiceCloner.hpp"
#include "Platform/Files/Files.hpp"
#include "Platform/System/Process.hpp"
#include "support/Mutations.hpp"
#include "support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

using namespace dorive;

namespace {

// Returns the payload of the PocketTTSError thrown by call; other exception types propagate. If
// nothing is thrown, a failure is recorded and an empty string returned, which never equals a
// non-empty expected message.
std::string clonerFailure(const std::function<void()>& call) {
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
    // Multiples of 0.25 are exact in float, so the round trip can be compared with plain equality.
    for (std::size_t i = 0; i < voice.audioPrompt.size(); ++i) voice.audioPrompt[i] = static_cast<float>(i) * 0.25f;
    const auto file = folder / "voice.bin";
    PocketTtsVoiceCloner::saveVoice(voice, file);
    // 25 frames × 1024 floats × 4 bytes = 102400, so the file holds the floats alone, with no
    // header.
    EXPECT_EQ(std::filesystem::file_size(file), 102400u);
    const auto loaded = PocketTtsVoiceCloner::loadVoice(file);
    EXPECT_EQ(loaded.promptLength, 25);
    EXPECT_EQ(loaded.audioPrompt, voice.audioPrompt);
    // The file carries no cache snapshot, so the loaded voice has none.
    EXPECT_FALSE(loaded.cacheSnapshot);

    // A voice without a prompt is refused and the old file stays as it was.
    PocketTtsVoiceData named;
    // This voice has a snapshot but an empty audioPrompt. Saving it throws, and the unchanged size
    // shows the earlier file was not truncated.
    named.cacheSnapshot = std::make_shared<PocketTtsVoiceCacheSnapshot>();
    EXPECT_NE(clonerFailure([&] { PocketTtsVoiceCloner::saveVoice(named, file); }).find("no audio prompt"), std::string::npos);
    EXPECT_EQ(std::filesystem::file_size(file), 102400u);
    // A folder that does not exist fails with the file system's error.
    EXPECT_THROW(PocketTtsVoiceCloner::saveVoice(voice, folder / "missing" / "v.bin"), platform::files::FileError);

    // 4100 bytes is 1025 floats, not a multiple of 1024. 516096 bytes is 126 × 4096, one frame
    // over the cap. 4099 bytes still holds 1024 whole floats, so it loads as one frame. 512000
    // bytes is exactly 125 frames.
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
            // size / 4096 gives 1 for 4099 bytes and 125 for 512000 bytes.
            EXPECT_EQ(PocketTtsVoiceCloner::loadVoice(folder / "sized.bin").promptLength, static_cast<std::int64_t>(size / 4096));
        } else {
            EXPECT_EQ(clonerFailure([&] { PocketTtsVoiceCloner::loadVoice(folder / "sized.bin"); }), message) << size;
        }
    }
    // 100 mutations of the saved file, seeded with 115, are each written out and loaded. The
    // expectations need at least one load to succeed and at least one to be refused.
    const auto outcome = testsupport::runMutations(
        {.name = "cloned voice file", .seed = 115, .count = 100}, platform::files::readBytes(file),
        [&](const std::vector<std::uint8_t>& bytes) {
            pockettest::writeBytes(folder / "mutated.bin", bytes);
            PocketTtsVoiceCloner::loadVoice(folder / "mutated.bin");
        });
    EXPECT_GT(outcome.accepted, 0);
    EXPECT_GT(outcome.rejected, 0);
}

namespace {

// espeak-ng speech converted by sox; the command must succeed.
void run(const std::string& program, const std::vector<std::string>& arguments) {
    platform::ProcessOptions options;
    options.executable = program;
    options.arguments = arguments;
    // Synthesis and conversion must finish within 60 seconds.
    options.timeout = std::chrono::seconds(60);
    const auto result = platform::runProcess(options);
    // A failed ASSERT in a void helper returns only from run; the calling test carries on to its
    // next step.
    ASSERT_TRUE(result.succeeded()) << program << ": " << result.standardError;
}

}  // namespace

TEST(PocketTtsVoiceClonerTest, ClonesRecordingsThroughTheEncoder) {
    testsupport::TemporaryFolder folder;
    const auto encoder = platform::ml::MLModel::load(
        testsupport::writeCompiledBundle(folder.path(), "mimi_encoderv2", pockettest::mimiEncoderModel()));
    const auto speech = folder / "speech.wav";
    run("espeak-ng", {"-w", speech.string(), "The quick brown fox jumps over the lazy dog."});
    const auto stereo = folder / "stereo16k.wav";
    // The recording is resampled to 16 kHz stereo, so loadAudio has to handle both the channel
    // count and the rate.
    run("sox", {speech.string(), "-r", "16000", "-c", "2", stereo.string()});
    const auto samples = PocketTtsVoiceCloner::loadAudio(stereo);
    // The bounds match 1 s and 10 s at 24000 samples per second, the minimum and cap that the
    // later cases show.
    ASSERT_GT(samples.size(), 24000u);
    ASSERT_LT(samples.size(), 240000u);

    const auto voice = PocketTtsVoiceCloner::cloneVoice(stereo, *encoder, std::nullopt);
    // Frames holding only the padding are dropped.
    EXPECT_EQ(voice.promptLength, static_cast<std::int64_t>((samples.size() + 1919) / 1920));
    ASSERT_EQ(voice.audioPrompt.size(), static_cast<std::size_t>(voice.promptLength) * 1024);
    // The fixture encoder's output at 1500 equals the input sample there, which ties the prompt
    // values to the loaded audio.
    EXPECT_EQ(voice.audioPrompt[1500], samples[1500]);
    EXPECT_FALSE(voice.cacheSnapshot);

    // Beyond 10 s the recording is cut: all 125 frames.
    const auto longer = folder / "long.wav";
    // Padding with 12 s of silence at 44.1 kHz makes the clip longer than 10 s, so it is cut to
    // the 125-frame cap.
    run("sox", {speech.string(), "-r", "44100", longer.string(), "pad", "0", "12"});
    EXPECT_EQ(PocketTtsVoiceCloner::cloneVoice(longer, *encoder, std::nullopt).promptLength, 125);

    const auto shortFile = folder / "short.wav";
    run("sox", {speech.string(), shortFile.string(), "trim", "0", "0.5"});
    EXPECT_EQ(clonerFailure([&] { PocketTtsVoiceCloner::cloneVoice(shortFile, *encoder, std::nullopt); }),
              "Audio too short for voice cloning: 0.5s (minimum 1.0s required)");
    // Exactly 24000 samples, the 1.0 s minimum, is accepted.
    EXPECT_NO_THROW(PocketTtsVoiceCloner::cloneVoice(std::vector<float>(24000, 0.1f), *encoder, std::nullopt));
    pockettest::writeBytes(folder / "text.wav", {'n', 'o', 't', ' ', 'a', 'u', 'd', 'i', 'o'});
    // rfind with start 0 returns 0 only when the message begins with the prefix.
    EXPECT_EQ(clonerFailure([&] { PocketTtsVoiceCloner::loadAudio(folder / "text.wav"); }).rfind("Failed to load audio file: ", 0), 0u);
}

TEST(PocketTtsVoiceClonerTest, ReadsStridedAndHalfConditioningAndReprojects) {
    // Two frames of width 3 stored with a frame stride of 8 and an element stride of 2.
    std::vector<float> storage(16);
    for (std::size_t i = 0; i < storage.size(); ++i) storage[i] = static_cast<float>(i);
    platform::ml::MLMultiArray strided(storage.data(), {1, 2, 3}, platform::ml::MLMultiArrayDataType::float32, {16, 8, 2});
    // Frame f, element e sits at f*8 + e*2, which gives 0, 2, 4 and then 8, 10, 12.
    EXPECT_EQ(PocketTtsVoiceCloner::extractConditioning(strided, 2, 3), (std::vector<float>{0, 2, 4, 8, 10, 12}));
    platform::ml::MLMultiArray half({1, 2, 3}, platform::ml::MLMultiArrayDataType::float16);
    // Multiples of 0.5 up to 2.5 are exact in float16, so the read values compare exactly.
    for (int i = 0; i < 6; ++i) half[i] = 0.5 * i;
    EXPECT_EQ(PocketTtsVoiceCloner::extractConditioning(half, 1, 3), (std::vector<float>{0.0f, 0.5f, 1.0f}));
    // Asking for 3 frames from an array holding 2 throws.
    EXPECT_THROW(PocketTtsVoiceCloner::extractConditioning(half, 3, 3), PocketTTSError);

    // P keeps the first 32 values, T doubles them back into place.
    PocketTtsVoiceCloner::SpeakerProjection projection{std::vector<float>(32768, 0.0f), std::vector<float>(32768, 0.0f)};
    // Both matrices have 32768 = 32 × 1024 entries, and only the 32 "diagonal" entries c*32+c are
    // set, to 1 and 2.
    for (int c = 0; c < 32; ++c) {
        projection.encoderRecoverPinv[static_cast<std::size_t>(c * 32 + c)] = 1.0f;
        projection.targetProj[static_cast<std::size_t>(c * 32 + c)] = 2.0f;
    }
    std::vector<float> conditioning(2 * 1024);
    // Values are i % 1024 + 1, so no input is zero and both frames are alike.
    for (std::size_t i = 0; i < conditioning.size(); ++i) conditioning[i] = static_cast<float>(i % 1024) + 1.0f;
    const auto reprojected = PocketTtsVoiceCloner::reproject(conditioning, 2, projection);
    ASSERT_EQ(reprojected.size(), 2048u);
    // Frame 1, index 5 holds 6; P keeps it and T doubles it to 12.
    EXPECT_EQ(reprojected[1024 + 5], 12.0f);
    // Index 40 lies beyond the first 32 values, so it comes back as 0.
    EXPECT_EQ(reprojected[40], 0.0f);
}
