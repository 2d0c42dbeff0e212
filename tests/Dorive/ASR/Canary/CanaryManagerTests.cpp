#include "CanaryFixture.hpp"

#include "Dorive/ASR/Canary/CanaryConfig.hpp"
#include "Dorive/ASR/Canary/CanaryManager.hpp"
#include "Dorive/Shared/ASRError.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

using namespace dorive;
using namespace canarytest;

namespace {

using Ids = std::vector<std::int32_t>;

class CanaryManagerTest : public ::testing::Test {
protected:
    CanaryModels write(const testsupport::TinyCanaryOptions& options) {
        const fs::path set = folder.path() / ("set" + std::to_string(sets++));
        testsupport::writeCanaryRepository(set, vocabulary(), options, {"int4"});
        return CanaryModels::load(set, CanaryPrecision::int4);
    }
    static Ids prompt() { return CanaryConfig::promptEnTranscribePnc(); }

    // Silence whose windows start with their code: window k (at k x 192,000) has code k + 1.
    static std::vector<float> codedAudio(std::size_t samples) {
        std::vector<float> audio(samples, 0.0f);
        for (std::size_t start = 0, code = 1; start < samples; start += 192000, ++code) audio[start] = code / 100.0f;
        return audio;
    }

    testsupport::TemporaryFolder folder;
    int sets = 0;
};

TEST_F(CanaryManagerTest, LongAudioIsDecodedInOverlappingWindows) {
    CanaryManager engine(write(windowOptions()), prompt());
    // Each window says its code and its own length in encoder frames: a short last window shows through
    // audio_length, and the windows' streams share no run of four, so they are concatenated.
    const std::vector<std::pair<std::size_t, std::string>> cases{
        {0, "w0 f1"},  // empty audio: one window of zeros, at least one frame visible
        {1000, "w1 f1"},
        {240000, "w1 f188"},
        {240001, "w1 f188 w2 f38"},
        {432000, "w1 f188 w2 f188"},
        {432001, "w1 f188 w2 f188 w3 f38"},
    };
    for (const auto& [samples, text] : cases) {
        const auto audio = codedAudio(samples);
        EXPECT_EQ(engine.transcribe(std::span<const float>(audio)), text) << samples;
    }
}

TEST_F(CanaryManagerTest, DecoderLengthBoundsTheTokensPerWindow) {
    auto words = [](const std::string& text) {
        std::istringstream in(text);
        return static_cast<int>(std::distance(std::istream_iterator<std::string>(in), std::istream_iterator<std::string>()));
    };
    const std::vector<float> audio(16000, 0.0f);
    for (const std::optional<std::int64_t> declared : {std::optional<std::int64_t>(16), std::optional<std::int64_t>()}) {
        testsupport::TinyCanaryOptions options;
        options.declaredLength = declared;
        options.table = {std::vector<double>(static_cast<std::size_t>(declared.value_or(128)), 7)};  // never ends
        CanaryManager engine(write(options), prompt());
        EXPECT_EQ(engine.decoderLength(), declared.value_or(128));
        EXPECT_EQ(words(engine.transcribe(std::span<const float>(audio))), declared.value_or(128) - 10);
    }
    // A prompt as long as the decoder leaves no room: nothing is decoded.
    testsupport::TinyCanaryOptions options = windowOptions();
    CanaryManager full(write(options), Ids(16, 7));
    EXPECT_EQ(full.transcribe(std::span<const float>(audio)), "");
    CanaryManager empty(write(options), Ids{});
    EXPECT_EQ(empty.transcribe(std::span<const float>(audio)), "");
}

TEST_F(CanaryManagerTest, GeneratedTokensAreFedBackAndHalfOutputsReadAlike) {
    for (const bool half : {false, true}) {
        testsupport::TinyCanaryOptions options = windowOptions();
        // Token 50, then twice "the token just fed in", then the end.
        options.table[0] = testsupport::canaryRow(promptLength, {50, testsupport::canaryEchoMarker, testsupport::canaryEchoMarker}, 16);
        options.table[1] = testsupport::canaryRow(promptLength, {20, 21, 22, 23, 5}, 16);
        options.halfOutputs = half;
        options.encoderLengthOutput = !half;  // without "encoder_length" every frame is valid
        CanaryManager engine(write(options), prompt());
        const std::vector<float> silence(8000, 0.0f);
        EXPECT_EQ(engine.transcribe(std::span<const float>(silence)), "x x x") << half;
        const auto audio = codedAudio(8000);
        // Word, punctuation, word and specials: one space between the words, no specials, nothing leading.
        EXPECT_EQ(engine.transcribe(std::span<const float>(audio)), "hello, world") << half;
    }
}

TEST_F(CanaryManagerTest, OutputsTooSmallToReadAreErrors) {
    const std::vector<float> audio(16000, 0.0f);
    testsupport::TinyCanaryOptions narrow = windowOptions();
    narrow.encoderChannels = 512;
    testsupport::TinyCanaryOptions short_ = windowOptions();
    short_.decoderPositions = 4;  // the prompt alone fills 10
    for (const auto& options : {narrow, short_}) {
        CanaryManager engine(write(options), prompt());
        try {
            engine.transcribe(std::span<const float>(audio));
            ADD_FAILURE() << "read past a model output";
        } catch (const ASRError& error) {
            EXPECT_EQ(error.kind(), ASRError::Kind::processingFailed);
        }
    }
}

TEST(CanaryMergeTest, JoinsStreamsAtTheirLongestCommonRun) {
    struct Case {
        Ids prefix, suffix, merged;
    };
    const std::vector<Case> cases{
        {{}, {1, 2}, {1, 2}},
        {{1, 2}, {}, {1, 2}},
        {{1, 2, 5, 6, 7, 8}, {5, 6, 7, 8, 9, 10}, {1, 2, 5, 6, 7, 8, 9, 10}},
        {{1, 2, 6, 7, 8}, {6, 7, 8, 9, 10}, {1, 2, 6, 7, 8, 6, 7, 8, 9, 10}},  // three equal: concatenated
        // Prefix ids after the matched run stay; the suffix loses everything up to the run's end.
        {{5, 6, 7, 8, 40, 41}, {30, 5, 6, 7, 8, 9}, {5, 6, 7, 8, 40, 41, 9}},
        // Two runs of four: the one ending first in the prefix's tail decides.
        {{1, 2, 3, 4, 0, 5, 6, 7, 8}, {5, 6, 7, 8, 77, 1, 2, 3, 4, 99}, {1, 2, 3, 4, 0, 5, 6, 7, 8, 99}},
    };
    for (const auto& c : cases) EXPECT_EQ(CanaryManager::mergeTokenStreams(c.prefix, c.suffix, 32, 4), c.merged);

    // Only the last 32 of the prefix and the first 32 of the suffix are compared.
    Ids prefix{9, 9, 9, 9};
    prefix.insert(prefix.end(), 32, 1);
    Ids suffix(32, 2);
    suffix.insert(suffix.end(), {9, 9, 9, 9, 5});
    Ids concatenated = prefix;
    concatenated.insert(concatenated.end(), suffix.begin(), suffix.end());
    EXPECT_EQ(CanaryManager::mergeTokenStreams(prefix, suffix, 32, 4), concatenated);
}

TEST_F(CanaryManagerTest, TranscribesAudioFilesOfOtherFormats) {
    CanaryManager engine(write(windowOptions()), prompt());
    const fs::path wav = folder.path() / "two-seconds.wav";
    // A tenth of a second of silence, then a 440 Hz tone, two seconds in all at 44.1 kHz in stereo: 32,000
    // samples once converted (26 encoder frames), starting with code 0.
    const std::string command = "sox -q -n -r 44100 -c 2 -b 16 '" + wav.string() + "' synth 1.9 sine 440 vol 0.5 pad 0.1 0";
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(engine.transcribe(wav), "w0 f26");
    EXPECT_ANY_THROW(engine.transcribe(folder.path() / "missing.wav"));
}

}  // namespace
