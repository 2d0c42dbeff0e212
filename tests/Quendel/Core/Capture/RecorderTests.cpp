#include "Quendel/Core/Capture/AudioDevices.hpp"
#include "Quendel/Core/Capture/Recorder.hpp"
#include "Quendel/Core/Support/QuendelError.hpp"
#include "Quendel/Localization/Localization.hpp"

#include "Platform/Audio/AudioEngine.hpp"

#include "support/ServerProcess.hpp"
#include "support/SoundServerTest.hpp"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cmath>
#include <numbers>
#include <thread>
#include <unordered_set>

using namespace quendel;

namespace {

double rms(const std::vector<float>& samples, std::size_t from, std::size_t to) {
    double sum = 0;
    for (std::size_t i = from; i < to; ++i) sum += double(samples[i]) * samples[i];
    return std::sqrt(sum / double(to - from));
}

double frequencyOf(const std::vector<float>& samples, std::size_t from, std::size_t to, double rate) {
    int crossings = 0;
    for (std::size_t i = from + 1; i < to; ++i)
        if (samples[i - 1] < 0 && samples[i] >= 0) ++crossings;
    return crossings * rate / double(to - from);
}

}  // namespace

TEST(RecorderLoudness, FollowsTheLevelFormula) {
    EXPECT_EQ(Recorder::loudness({}), 0.0f);
    const std::vector<float> silence(100, 0.0f);
    EXPECT_EQ(Recorder::loudness(silence), 0.0f);
    const std::vector<float> loud(100, 0.125f);  // RMS 0.125 reaches the top
    EXPECT_FLOAT_EQ(Recorder::loudness(loud), 1.0f);
    const std::vector<float> louder = {0.9f, -0.9f, 0.5f};
    EXPECT_EQ(Recorder::loudness(louder), 1.0f);
    const std::vector<float> quiet(64, 0.01f);  // RMS 0.01
    EXPECT_NEAR(Recorder::loudness(quiet), 0.2197f, 0.0001f);
    const std::vector<float> alternating = {0.01f, -0.01f, 0.01f, -0.01f};
    EXPECT_NEAR(Recorder::loudness(alternating), 0.2197f, 0.0001f);
}

// The recorder against a real sound server: a 48 kHz sine source (the default), and a 44.1 kHz stereo pipe
// source fed with a known recording.
class RecorderTest : public SoundServerTest {
protected:
    // A 440 Hz tone, the left channel at `amplitude` (`lastAmplitude` for all but the first 2048 frames), the
    // right at half of it, fed without blocking.
    static void feedTone(std::size_t frames, float amplitude, std::optional<float> lastAmplitude = std::nullopt) {
        std::vector<float> samples(frames * 2);
        for (std::size_t i = 0; i < frames; ++i) {
            const float a = lastAmplitude && i >= 2048 ? *lastAmplitude : amplitude;
            const float value = a * float(std::sin(2 * std::numbers::pi * 440 * double(i) / 44100));
            samples[2 * i] = value;
            samples[2 * i + 1] = value / 2;
        }
        feedPipe(samples);
    }
};

TEST_F(RecorderTest, TheSineSourceAt48kArrivesAs16kMono) {
    Recorder recorder;
    recorder.start(std::string("sine"));
    EXPECT_TRUE(recorder.isRecording());
    ASSERT_TRUE(eventually([&] { return recorder.level() > 0; }));
    EXPECT_LE(recorder.level(), 1.0f);
    const std::vector<float> samples = recorder.stop();
    EXPECT_FALSE(recorder.isRecording());
    EXPECT_EQ(recorder.level(), 0.0f);
    ASSERT_GT(samples.size(), 4000u);
    const std::size_t from = 500;
    const std::size_t to = samples.size() - 500;
    EXPECT_NEAR(frequencyOf(samples, from, to, Recorder::sampleRate), 440.0, 5.0);
    EXPECT_NEAR(rms(samples, from, to), 0.5 / std::sqrt(2.0), 0.02);
}

TEST_F(RecorderTest, AKnownStereoRecordingKeepsItsLengthAndLevel) {
    Recorder recorder;
    recorder.start(std::string("pipe"));
    EXPECT_EQ(recorder.level(), 0.0f);  // nothing fed yet
    // Three whole tap buffers, the last two louder: the resampler's delay carries a little of each buffer into
    // the next chunk, so the level of the loud one tells that the last buffer has arrived.
    const std::size_t frames = 3 * 2048;
    const float amplitude = 0.02f;
    const float lastAmplitude = 0.04f;
    feedTone(frames, amplitude, lastAmplitude);
    // Left and right are mixed as their mean: a tone of 0.75 × amplitude.
    const auto mixedRms = [](float a) { return 0.75f * a / std::sqrt(2.0f); };
    const float expectedLevel = std::pow(mixedRms(lastAmplitude) * 8.0f, 0.6f);
    ASSERT_TRUE(eventually([&] { return std::fabs(recorder.level() - expectedLevel) < 0.01f; }))
        << "level " << recorder.level() << ", expected about " << expectedLevel;
    const std::vector<float> samples = recorder.stop();
    EXPECT_NEAR(double(samples.size()), frames * 16000.0 / 44100.0, 3.0);
    EXPECT_NEAR(rms(samples, 100, 600), mixedRms(amplitude), 0.0005);
    EXPECT_NEAR(rms(samples, 900, samples.size() - 100), mixedRms(lastAmplitude), 0.001);
    EXPECT_NEAR(frequencyOf(samples, 900, samples.size() - 100, Recorder::sampleRate), 440.0, 15.0);
}

TEST_F(RecorderTest, AFailedStartLeavesNothingInstalledSoTheNextStartWorks) {
    auto engine = std::make_shared<platform::audio::AudioEngine>();
    Recorder recorder(engine);
    {
        testsupport::ScopedEnvironment noServer("PULSE_SERVER", "unix:/nonexistent/quendel/pulse/native");
        EXPECT_THROW(recorder.start(std::nullopt), platform::audio::AudioEngineError);
        EXPECT_FALSE(recorder.isRecording());
        EXPECT_FALSE(engine->hasTap());
    }
    recorder.start(std::string("pipe"));
    feedTone(2048 * 2, 0.5f);
    ASSERT_TRUE(eventually([&] { return recorder.level() > 0; }));
    EXPECT_GE(recorder.stop().size(), 700u);  // at least the first buffer
}

TEST_F(RecorderTest, StopWithoutStartAndASecondStartChangeNothing) {
    auto engine = std::make_shared<platform::audio::AudioEngine>();
    Recorder recorder(engine);
    EXPECT_TRUE(recorder.stop().empty());
    EXPECT_FALSE(engine->isRunning());
    EXPECT_FALSE(engine->hasTap());

    recorder.start(std::string("pipe"));
    feedTone(2048 * 2, 0.5f);
    ASSERT_TRUE(eventually([&] { return recorder.level() > 0; }));
    recorder.start(std::string("sine"));  // already recording: no error, the samples stay
    EXPECT_EQ(engine->inputDevice(), "pipe");
    EXPECT_GE(recorder.stop().size(), 700u);  // at least the first buffer
}

TEST_F(RecorderTest, AnAbsentDeviceKeepsTheEnginesCurrentInput) {
    auto engine = std::make_shared<platform::audio::AudioEngine>();
    Recorder recorder(engine);
    recorder.start(std::string("pipe"));
    recorder.stop();
    // The unplugged microphone is not an error: the input chosen by the earlier recording stays.
    recorder.start(std::string("usb-microphone-that-is-gone"));
    EXPECT_EQ(engine->inputDevice(), "pipe");
    feedTone(2048 * 2, 0.5f);
    ASSERT_TRUE(eventually([&] { return recorder.level() > 0; }));
    recorder.stop();

    // A fresh engine without a choice records from the default source.
    Recorder fresh;
    fresh.start(std::string("usb-microphone-that-is-gone"));
    ASSERT_TRUE(eventually([&] { return fresh.level() > 0; }));
    EXPECT_FALSE(fresh.stop().empty());
}

// "The system's default input" is the source the sound server names at each start, whatever input an earlier
// dictation used: a headset plugged in while Quendel runs is recorded from the next dictation on.
TEST_F(RecorderTest, TheSystemDefaultIsTheServersDefaultAtEachStart) {
    auto engine = std::make_shared<platform::audio::AudioEngine>();
    Recorder recorder(engine);
    recorder.start(std::string("pipe"));  // the device the user had chosen before
    recorder.stop();

    recorder.start(std::nullopt);
    EXPECT_EQ(engine->inputDevice(), std::nullopt);
    ASSERT_TRUE(eventually([&] { return recorder.level() > 0.5f; })) << "the default source (the sine) is not heard";
    const std::vector<float> sine = recorder.stop();
    ASSERT_GT(sine.size(), 600u);
    EXPECT_NEAR(rms(sine, 100, sine.size() - 100), 0.5 / std::sqrt(2.0), 0.02);

    ASSERT_TRUE(makeDefaultSource("pipe"));
    recorder.start(std::nullopt);
    const float amplitude = 0.02f;
    feedTone(3 * 2048, amplitude);
    const auto mixedRms = 0.75f * amplitude / std::sqrt(2.0f);
    ASSERT_TRUE(eventually([&] { return std::fabs(recorder.level() - std::pow(mixedRms * 8.0f, 0.6f)) < 0.01f; }))
        << "level " << recorder.level() << ": not the tone fed to the new default";
    const std::vector<float> samples = recorder.stop();
    ASSERT_GT(samples.size(), 600u);
    EXPECT_NEAR(rms(samples, 100, samples.size() - 100), mixedRms, 0.001);
}

TEST_F(RecorderTest, DevicesListTheCaptureSourcesAndTheDefault) {
    const auto inputs = AudioDevices::inputs();
    ASSERT_TRUE(AudioDevices::device("sine"));
    EXPECT_EQ(AudioDevices::device("sine")->name, "Sine");
    EXPECT_EQ(AudioDevices::device("pipe")->name, "Pipe");
    EXPECT_EQ(AudioDevices::device("SINE"), std::nullopt);  // identifiers match exactly
    EXPECT_EQ(AudioDevices::device("speakers.monitor"), std::nullopt);
    EXPECT_EQ(AudioDevices::systemDefault()->uid, "sine");
    EXPECT_EQ(AudioDevices::permission(), AudioDevices::Permission::granted);
    EXPECT_TRUE(AudioDevices::requestPermission());
    std::unordered_set<AudioDevices::Input> unique(inputs.begin(), inputs.end());
    EXPECT_EQ(unique.size(), inputs.size());
    EXPECT_EQ(caseName(AudioDevices::Permission::undetermined), "undetermined");
}

// The sound server lost while recording, by a shutdown (SIGTERM) and by a crash (SIGKILL), then started again:
// a server of this test alone, as it is ended.
TEST_F(RecorderTest, LosingTheServerFailsTheRecordingAndTheNextOneAfterARestartWorks) {
    std::string whyNot;
    auto server = testsupport::PulseAudioServer::start({"module-sine-source rate=48000 source_name=sine"}, whyNot);
    ASSERT_TRUE(server) << whyNot;
    Recorder recorder;
    for (const int signal : {SIGTERM, SIGKILL}) {
        SCOPED_TRACE(signal == SIGTERM ? "ended by SIGTERM" : "killed by SIGKILL");
        recorder.start(std::string("sine"));
        ASSERT_TRUE(eventually([&] { return recorder.level() > 0.5f; }));
        EXPECT_FALSE(recorder.isInterrupted());

        server->end(signal);
        EXPECT_TRUE(eventually([&] { return recorder.isInterrupted(); }));
        EXPECT_EQ(recorder.level(), 0.0f) << "the level stays at the last one heard";
        try {
            const std::vector<float> samples = recorder.stop();
            ADD_FAILURE() << "the beginning (" << samples.size() << " samples) was handed over as the whole";
        } catch (const QuendelError& error) {
            EXPECT_EQ(error.kind(), QuendelError::Kind::audio);
            EXPECT_EQ(error.message(), L(Phrase::errorSoundServerLost));
        }
        EXPECT_FALSE(recorder.isRecording());

        ASSERT_TRUE(server->restart(whyNot)) << whyNot;
        recorder.start(std::string("sine"));
        ASSERT_TRUE(eventually([&] { return recorder.level() > 0.5f; }));
        const std::vector<float> samples = recorder.stop();
        ASSERT_GT(samples.size(), 600u);
        EXPECT_NEAR(rms(samples, 100, samples.size() - 100), 0.5 / std::sqrt(2.0), 0.02);
    }
}

TEST(RecorderWithoutServer, ReportsTheEnginesErrorAndNoDevices) {
    testsupport::ScopedEnvironment noServer("PULSE_SERVER", "unix:/nonexistent/quendel/pulse/native");
    EXPECT_TRUE(AudioDevices::inputs().empty());
    EXPECT_EQ(AudioDevices::systemDefault(), std::nullopt);
    Recorder recorder;
    try {
        recorder.start(std::string("sine"));
        ADD_FAILURE() << "started without a sound server";
    } catch (const platform::LocalizedError& error) {
        EXPECT_FALSE(std::string(error.localizedDescription()).empty());
    }
    EXPECT_TRUE(recorder.stop().empty());
}
