// Live capture through a private sound server: devices, 16 kHz conversion with energy history, suppression,
// streaming, pausing and resuming.

#include "Dozoduz/Core/Audio/AudioProcessor.hpp"
#include "Dozoduz/Utilities/WhisperError.hpp"

#include "DozoduzTestSupport.hpp"
#include "support/AudioFixtures.hpp"
#include "support/ScopedEnvironment.hpp"
#include "support/SoundServerTest.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace dozoduz {
namespace {

// Tests capture from a private sound server's sources through AudioProcessor: listing devices,
// live capture converted to 16 kHz with one energy entry per buffer, suppressed input, streamed
// capture, and pausing and resuming on the same or another device. Each TEST_F runs against the
// server that the SoundServerTest base provides, finds devices by name through deviceNamed, and
// waits for background capture with eventually. The last two tests need no server: one points the
// client at a socket that does not exist, and the other drives processBuffer and purgeAudioSamples
// by hand.
class Capture : public SoundServerTest {
protected:
    // Looks a device id up by exact name. When none matches, the failure is recorded without
    // stopping the test and 0 is returned, so later steps still run with that id.
    static std::uint32_t deviceNamed(const std::string& name) {
        for (const AudioDevice& device : AudioProcessor::getAudioDevices()) {
            if (device.name == name) return device.id;
        }
        ADD_FAILURE() << "no device " << name;
        return 0;
    }
};

// Sine and Pipe must both be listed, and no listed name may contain Speakers, the output whose
// monitor source must stay out of the list.
TEST_F(Capture, ListsSourcesButNotTheMonitorsOfOutputs) {
    std::vector<std::string> names;
    for (const AudioDevice& device : AudioProcessor::getAudioDevices()) names.push_back(device.name);
    EXPECT_NE(std::find(names.begin(), names.end(), "Sine"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "Pipe"), names.end());
    for (const std::string& name : names) EXPECT_EQ(name.find("Speakers"), std::string::npos) << name;
}

TEST_F(Capture, ATonesSamplesArriveAt16kHzWithOneEnergyEntryPerBuffer) {
    AudioProcessor processor;
    std::mutex mutex;
    std::size_t delivered = 0;
    std::size_t buffers = 0;
    // The callback runs on the capture thread, so its counters are guarded by the mutex and read
    // under the same lock below.
    processor.startRecordingLive(deviceNamed("Sine"), [&](const std::vector<float>& samples) {
        std::lock_guard lock(mutex);
        delivered += samples.size();
        ++buffers;
    });
    // 24000 samples is 1.5 s at 16 kHz, which is many buffers past the converter's start-up.
    ASSERT_TRUE(eventually([&] { return processor.audioSamples().size() >= 24000; }));
    processor.stopRecording();
    EXPECT_FALSE(processor.audioEngine());

    const std::vector<float> samples = processor.audioSamples();
    const std::vector<AudioEnergy> energy = processor.audioEnergy();
    std::lock_guard lock(mutex);
    // Each converted sample both lands in the stored history and goes to the callback, and each
    // callback call adds one energy and one relative-energy entry, so the totals must match
    // exactly.
    EXPECT_EQ(samples.size(), delivered);
    EXPECT_EQ(energy.size(), buffers);
    EXPECT_EQ(processor.relativeEnergy().size(), buffers);
    EXPECT_EQ(energy.front().rel, 0.0f);  // the first buffer has nothing to compare with
    // The source plays a 440 Hz sine at half scale; the resampler's start-up is left out.
    const std::vector<float> steady(samples.begin() + 2000, samples.end());
    // Skipping 2000 samples leaves out the first 125 ms at 16 kHz.
    EXPECT_NEAR(audiofixtures::magnitudeAt(steady, 16000, 440), 0.5, 0.02);
    // avg is the RMS of the buffer, so a sine of peak 0.5 gives 0.5 / sqrt(2), about 0.354, while
    // max is the peak itself.
    EXPECT_NEAR(energy.back().avg, 0.5 / std::sqrt(2.0), 0.02);
    EXPECT_NEAR(energy.back().max, 0.5, 0.02);
    // Each buffer becomes 1600 x 16000 / 48000 = 533.3 frames at 16 kHz, and the 600-sample slack
    // allows about one buffer's difference.
    EXPECT_NEAR(buffers * 1600.0 / 3, double(samples.size()), 600.0);  // 1,600 frames at 48 kHz per buffer
}

TEST_F(Capture, SuppressedInputIsRecordedAsSilence) {
    AudioProcessor processor;
    processor.setInputSuppressed(true);
    processor.startRecordingLive(deviceNamed("Sine"));
    ASSERT_TRUE(eventually([&] { return processor.audioEnergy().size() >= 5; }));
    processor.stopRecording();
    for (float sample : processor.audioSamples()) ASSERT_EQ(sample, 0.0f);
    // Suppression zeroes every field of each energy entry, not only the samples.
    for (const AudioEnergy& entry : processor.audioEnergy()) EXPECT_EQ(entry, (AudioEnergy{0, 0, 0, 0}));
}

TEST_F(Capture, EndingTheStreamStopsTheEngine) {
    // Both ways of ending a stream are tried: the consumer cancelling it, and the producer side
    // finishing its continuation.
    for (bool byTheConsumer : {false, true}) {
        AudioProcessor processor;
        auto [stream, continuation] = processor.startStreamingRecordingLive(deviceNamed("Sine"));
        ASSERT_TRUE(processor.audioEngine());
        // The first item must be a non-empty buffer, which shows that capture ran before the
        // stream is ended.
        const auto first = stream.next();
        ASSERT_TRUE(first);
        EXPECT_FALSE(first->empty());
        if (byTheConsumer) {
            stream.cancel();
        } else {
            continuation.finish();
        }
        EXPECT_FALSE(processor.audioEngine());
        // Ending the stream also clears the buffer callback that the stream installed.
        EXPECT_FALSE(processor.audioBufferCallback());
    }
}

TEST_F(Capture, ResumingWithTheSameDeviceRestartsTheEngineAndAnotherBuildsANewOne) {
    // The buffer callback below is kept for later resumes, so what it writes to must outlive the processor.
    std::vector<float> received;
    std::mutex mutex;
    AudioProcessor processor;
    const std::uint32_t sine = deviceNamed("Sine");
    const std::uint32_t pipe = deviceNamed("Pipe");
    // Pausing and resuming on the same device keeps the very same engine object and only stops and
    // restarts it.
    processor.startRecordingLive(sine);
    const auto started = processor.audioEngine();
    processor.pauseRecording();
    EXPECT_FALSE(started->isRunning());
    processor.resumeRecordingLive(sine);
    EXPECT_EQ(processor.audioEngine(), started);
    EXPECT_TRUE(started->isRunning());

    // Resuming on another device stops the old engine and builds a new one.
    processor.resumeRecordingLive(pipe, [&](const std::vector<float>& samples) {
        std::lock_guard lock(mutex);
        received.insert(received.end(), samples.begin(), samples.end());
    });
    const auto other = processor.audioEngine();
    EXPECT_NE(other, started);
    EXPECT_FALSE(started->isRunning());
    // Resuming with no callback keeps the one set above: the samples waited for below still reach
    // received.
    processor.resumeRecordingLive(pipe);
    EXPECT_EQ(processor.audioEngine(), other);
    // A known recording played into the pipe arrives converted (the earlier samples stay).
    const std::size_t before = processor.audioSamples().size();
    feedPipe(audiofixtures::tone(44100, 5000, {1000, 1000}, 0.25f));
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(mutex);
        return received.size() >= 1000;
    }));
    // Resuming does not clear the history, so the count only grows from what was recorded before.
    EXPECT_GT(processor.audioSamples().size(), before);

    processor.stopRecording();
    EXPECT_FALSE(processor.audioEngine());
    processor.resumeRecordingLive(pipe);  // the last device without an engine: nothing happens
    EXPECT_FALSE(processor.audioEngine());
    // After stopping, a device other than the last one builds and starts a fresh engine.
    processor.resumeRecordingLive(sine);
    ASSERT_TRUE(processor.audioEngine());
    EXPECT_TRUE(processor.audioEngine()->isRunning());
}

TEST(CaptureWithoutServer, TheStreamEndsAtOnceWithTheSetupError) {
    // Points the client at a socket path that does not exist while this object lives, so no server
    // can be reached.
    testsupport::ScopedEnvironment noServer("PULSE_SERVER", "unix:/nonexistent/quendel/pulse/native");
    EXPECT_TRUE(AudioProcessor::getAudioDevices().empty());
    AudioProcessor processor;
    // The plain start throws at once, but the streaming start returns a stream whose first next()
    // rethrows the setup error.
    EXPECT_THROW(processor.startRecordingLive(), WhisperError);
    auto [stream, continuation] = processor.startStreamingRecordingLive();
    try {
        stream.next();
        ADD_FAILURE() << "the stream did not end with the error";
    } catch (const WhisperError& error) {
        EXPECT_EQ(error, WhisperError::audioProcessingFailed("Failed to create node format"));
    }
    EXPECT_FALSE(processor.audioEngine());
}

TEST(CaptureBuffer, PurgingKeepsTheNewestSamplesAndTheEnergyHistory) {
    AudioProcessor processor;
    processor.setAudioSamples({1, 2, 3});
    // Purging to more samples than are held leaves them unchanged.
    processor.purgeAudioSamples(5);
    EXPECT_EQ(processor.audioSamples(), (std::vector<float>{1, 2, 3}));
    processor.setAudioSamples({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    processor.processBuffer({0.001f, 0.001f});
    // After processBuffer there are 12 samples. Keeping the newest 5 gives 8, 9, 10 and the two
    // 0.001 values, and the energy entry from that buffer survives.
    processor.purgeAudioSamples(5);
    EXPECT_EQ(processor.audioSamples(), (std::vector<float>{8, 9, 10, 0.001f, 0.001f}));
    EXPECT_EQ(processor.audioEnergy().size(), 1u);
    EXPECT_THROW(processor.purgeAudioSamples(-1), WhisperError);

    // The reference is the quietest of the last twenty buffers: -60 dB here, so -40 dB gives a third.
    processor.processBuffer(std::vector<float>(100, 0.01f));
    EXPECT_NEAR(processor.relativeEnergy().back(), 1.0f / 3, 1e-5);
    processor.processBuffer(std::vector<float>(100, 1.0f));
    // A buffer of 1.0 sits at 0 dB, so (0 + 60) / 60 = 1.
    EXPECT_EQ(processor.relativeEnergy().back(), 1.0f);

    // Progress is logged whenever the sample count is a multiple of buffer length x energy window.
    dozoduztest::CapturedLog log;
    processor.setAudioSamples({});
    processor.setMinBufferLength(2);
    processor.setRelativeEnergyWindow(3);
    // With buffer length 2 and window 3, the log fires when the count is a multiple of 6. After
    // this buffer there are 4 samples and no log; after the next there are 6 and one log.
    processor.processBuffer({0.5f, 0.5f, 0.5f, 0.5f});
    processor.processBuffer({0.5f, 0.5f});
    ASSERT_EQ(log.messages().size(), 1u);
    // 0.5 is about -6.02 dB, so the relative energy is (-6.02 + 60) / 60 = 0.8997.
    EXPECT_EQ(log.messages()[0], "Current audio size: 6 samples, most recent buffer: 2 samples, most recent energy: "
                                 "(rel: 0.89965665, avg: 0.5, max: 0.5, min: 0.5)");  // against the -60 dB buffer above
    processor.setMinBufferLength(0);  // no multiple to look for: nothing is logged
    processor.processBuffer({0.5f, 0.5f});
    EXPECT_EQ(log.messages().size(), 1u);
}

}  // namespace
}  // namespace dozoduz
