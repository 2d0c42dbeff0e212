/*
 * Tests device listing, the server's default source and AudioEngine recording against a test sound
 * server that the SoundServerTest fixture provides; it has a tone source "sine" and a fed source
 * "pipe", and server_->pactl changes the server while tests run. A recording follows
 * setInputDevice or useDefaultInput, installTap, start and stop, and a second tap needs removeTap
 * first. Collector gathers what the tap delivers, and eventually polls its counts until enough has
 * arrived. Further tests cover sources removed before or during recording, a stream the server
 * ends, and having no server at all.
 */
#include "Platform/Audio/AudioDevices.hpp"
#include "Platform/Audio/AudioEngine.hpp"

#include "support/ScopedEnvironment.hpp"
#include "support/SoundServerTest.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>

using namespace platform::audio;

namespace {

// Gathers what the tap hands over.
struct Collector {
    // Both the tap lambda and the test's readers lock this one mutex, which guards both vectors
    // together.
    std::mutex mutex;
    std::vector<std::vector<float>> buffers;
    // Parallel to buffers: entry i is the format that came with buffer i.
    std::vector<AudioFormat> formats;

    // The returned lambda captures this and appends one copy of the samples and one format per
    // call.
    AudioEngine::TapBlock block() {
        return [this](const AudioBuffer& buffer) {
            std::lock_guard lock(mutex);
            buffers.emplace_back(buffer.samples.begin(), buffer.samples.end());
            formats.push_back(buffer.format);
        };
    }
    std::size_t sampleCount() {
        std::lock_guard lock(mutex);
        std::size_t n = 0;
        for (const auto& b : buffers) n += b.size();
        return n;
    }
    std::vector<float> all() {
        std::lock_guard lock(mutex);
        std::vector<float> joined;
        for (const auto& b : buffers) joined.insert(joined.end(), b.begin(), b.end());
        return joined;
    }
};

}  // namespace

using SoundServer = SoundServerTest;

TEST_F(SoundServer, ListsCaptureSourcesButNotMonitorsOfOutputs) {
    const auto devices = inputDevices();
    std::vector<std::string> uids;
    for (const auto& device : devices) uids.push_back(device.uid);
    EXPECT_NE(std::find(uids.begin(), uids.end(), "sine"), uids.end());
    EXPECT_NE(std::find(uids.begin(), uids.end(), "pipe"), uids.end());
    // The monitor of the speakers output is a source on the server, yet it must not be offered as
    // an input.
    EXPECT_EQ(std::find(uids.begin(), uids.end(), "speakers.monitor"), uids.end());
    for (const auto& device : devices) {
        if (device.uid == "sine") {
            EXPECT_EQ(device.name, "Sine");
        } else if (device.uid == "pipe") {
            EXPECT_EQ(device.name, "Pipe");
        }
    }
    EXPECT_EQ(capturePermission(), CapturePermission::granted);
}

TEST_F(SoundServer, DefaultInputFollowsTheServer) {
    ASSERT_TRUE(server_->pactl({"set-default-source", "pipe"}));
    // Read again from the server on each call, so a change of default made through pactl shows at
    // once.
    auto chosen = defaultInputDevice();
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->uid, "pipe");
    EXPECT_EQ(chosen->name, "Pipe");
    ASSERT_TRUE(server_->pactl({"set-default-source", "sine"}));
    EXPECT_EQ(defaultInputDevice()->uid, "sine");
}

TEST_F(SoundServer, RecordsTheChosenSourceInItsOwnFormatInWholeBuffers) {
    Collector collector;
    AudioEngine engine;
    ASSERT_EQ(engine.setInputDevice("sine"), 0);
    EXPECT_EQ(engine.inputFormat(), (AudioFormat{48000, 1}));
    engine.installTap(2048, collector.block());
    engine.start();
    EXPECT_TRUE(engine.isRunning());
    // Waits for half a second of the 48 kHz mono tone, 24000 samples.
    ASSERT_TRUE(eventually([&] { return collector.sampleCount() >= 48000 / 2; }));
    engine.stop();
    EXPECT_FALSE(engine.isRunning());
    const std::size_t afterStop = collector.sampleCount();

    std::lock_guard lock(collector.mutex);
    // The last buffer is left out, because stop may hand over a shorter one.
    for (std::size_t i = 0; i + 1 < collector.buffers.size(); ++i) EXPECT_EQ(collector.buffers[i].size(), 2048u);
    for (const auto& format : collector.formats) EXPECT_EQ(format, (AudioFormat{48000, 1}));
    double sum = 0;
    float peak = 0;
    std::size_t n = 0;
    for (const auto& b : collector.buffers)
        for (float v : b) {
            sum += double(v) * v;
            peak = std::max(peak, std::fabs(v));
            ++n;
        }
    EXPECT_NEAR(std::sqrt(sum / double(n)), 0.5 / std::sqrt(2.0), 0.01);  // the sine source plays at half scale
    EXPECT_NEAR(peak, 0.5f, 0.01f);
    EXPECT_EQ(afterStop, n);  // nothing arrives once stop() has returned
}

TEST_F(SoundServer, PassesAKnownRecordingThroughUnchanged) {
    Collector collector;
    AudioEngine engine;
    ASSERT_EQ(engine.setInputDevice("pipe"), 0);
    EXPECT_EQ(engine.inputFormat(), (AudioFormat{44100, 2}));
    // The tap size counts frames, so at two channels a buffer holds 2048 × 2 = 4096 samples.
    constexpr std::size_t bufferSamples = 2048 * 2;
    engine.installTap(2048, collector.block());
    engine.start();
    std::vector<float> recording(2 * 5000);
    // A ramp of samples from −1 to 1 in steps of 0.001, repeating every 2001 samples: sample 0 is
    // −1, 1000 is 0 and 2000 is 1.
    for (std::size_t i = 0; i < recording.size(); ++i) recording[i] = float(int(i % 2001) - 1000) / 1000.0f;
    // The recording ends inside the third buffer and a tail follows it, so that the third buffer's arrival
    // shows the whole recording is in. Whatever of the tail is still on its way when stopping is not waited
    // for: stop() hands over the part that arrived as a last, shorter buffer.
    std::vector<float> fed = recording;
    fed.resize(3 * bufferSamples + 1000, 0.25f);
    feedPipe(fed);
    ASSERT_TRUE(eventually([&] { return collector.sampleCount() >= 3 * bufferSamples; }));
    engine.stop();

    const std::vector<float> received = collector.all();
    ASSERT_GE(received.size(), 3 * bufferSamples);
    ASSERT_LE(received.size(), fed.size());
    // What arrives must be a bit-exact prefix of what was fed: no conversion, gaps or reordering
    // on the way.
    EXPECT_EQ(received, std::vector<float>(fed.begin(), fed.begin() + std::ptrdiff_t(received.size())));
    std::lock_guard lock(collector.mutex);
    for (std::size_t i = 0; i + 1 < collector.buffers.size(); ++i) EXPECT_EQ(collector.buffers[i].size(), bufferSamples);
}

TEST_F(SoundServer, ARemovedChoiceFallsBackToTheDefaultSource) {
    auto module = server_->pactl({"load-module", "module-sine-source", "rate=22050", "source_name=usb"});
    ASSERT_TRUE(module);
    Collector collector;
    AudioEngine engine;
    ASSERT_EQ(engine.setInputDevice("usb"), 0);
    EXPECT_EQ(engine.inputFormat(), (AudioFormat{22050, 1}));
    // The module index is taken from the first line of the load-module output.
    ASSERT_TRUE(server_->pactl({"unload-module", module->substr(0, module->find('\n'))}));

    EXPECT_EQ(engine.inputDevice(), "usb");  // the choice is kept for when it comes back
    // With the chosen source gone, the format reported is that of the default tone source, and the
    // recording below runs from it.
    EXPECT_EQ(engine.inputFormat(), (AudioFormat{48000, 1}));
    engine.installTap(2048, collector.block());
    engine.start();
    ASSERT_TRUE(eventually([&] { return collector.sampleCount() >= 4096; }));
    engine.stop();
}

TEST_F(SoundServer, ADeviceUnpluggedWhileRecordingLeavesTheEngineUsable) {
    auto headset = server_->pactl({"load-module", "module-sine-source", "rate=32000", "source_name=headset"});
    ASSERT_TRUE(headset);
    Collector collector;
    AudioEngine engine;
    ASSERT_EQ(engine.setInputDevice("headset"), 0);
    engine.installTap(1024, collector.block());
    engine.start();
    ASSERT_TRUE(eventually([&] { return collector.sampleCount() >= 2048; }));
    // The source goes while the engine records; stop must still return.
    ASSERT_TRUE(server_->pactl({"unload-module", headset->substr(0, headset->find('\n'))}));
    engine.stop();
    EXPECT_GE(collector.sampleCount(), 2048u);

    // The same engine then records again from another source, and the last buffer carries the
    // pipe's 44.1 kHz stereo format.
    ASSERT_EQ(engine.setInputDevice("pipe"), 0);
    engine.start();
    const std::size_t before = collector.sampleCount();
    // Two buffers of 1024 stereo frames, 4096 samples.
    feedPipe(std::vector<float>(2 * 1024 * 2, 0.25f));
    ASSERT_TRUE(eventually([&] { return collector.sampleCount() >= before + 2 * 1024 * 2; }));
    engine.stop();
    EXPECT_EQ(collector.formats.back(), (AudioFormat{44100, 2}));
}

// The only source unplugged: the server has nowhere to move the stream and ends it, but goes on.
TEST_F(SoundServer, AStreamTheServerEndsWhileItGoesOnIsNoLostServer) {
    std::string whyNot;
    auto own = testsupport::PulseAudioServer::start({"module-sine-source source_name=only"}, whyNot);
    ASSERT_TRUE(own) << whyNot;
    Collector collector;
    AudioEngine engine;
    engine.installTap(1024, collector.block());
    engine.start();
    ASSERT_TRUE(eventually([&] { return collector.sampleCount() >= 2048; }));
    EXPECT_FALSE(engine.isInterrupted());
    ASSERT_TRUE(own->pactl({"unload-module", "module-sine-source"}));
    EXPECT_TRUE(eventually([&] { return engine.isInterrupted(); }));
    // stop reports why the recording ended and clears the interrupted flag.
    EXPECT_EQ(engine.stop(), AudioEngine::Interruption::streamEnded);
    EXPECT_FALSE(engine.isInterrupted());
}

TEST_F(SoundServer, RefusesAnUnknownDeviceAndASecondTap) {
    AudioEngine engine;
    EXPECT_NE(engine.setInputDevice("no-such-microphone"), 0);
    EXPECT_EQ(engine.inputDevice(), std::nullopt);
    // An unknown index is refused as an unknown name is, and neither leaves a choice behind.
    EXPECT_NE(engine.setInputDevice(std::uint32_t{999999}), 0);
    EXPECT_EQ(engine.inputDevice(), std::nullopt);
    for (const auto& device : inputDevices()) {
        if (device.uid != "pipe") continue;
        EXPECT_EQ(engine.setInputDevice(device.id), 0);  // chosen by its index in the server's list
        EXPECT_EQ(engine.inputDevice(), "pipe");
    }
    engine.installTap(2048, [](const AudioBuffer&) {});
    // A second tap is refused until removeTap clears the first.
    EXPECT_THROW(engine.installTap(2048, [](const AudioBuffer&) {}), AudioEngineError);
    engine.removeTap();
    EXPECT_NO_THROW(engine.installTap(2048, [](const AudioBuffer&) {}));
}

TEST(AudioWithoutServer, ReportsNothingAndRefusesToStart) {
    // Points the server address at a socket that does not exist for this test's scope only.
    testsupport::ScopedEnvironment noServer("PULSE_SERVER", "unix:/nonexistent/quendel/pulse/native");
    EXPECT_TRUE(inputDevices().empty());
    EXPECT_EQ(defaultInputDevice(), std::nullopt);
    {
        // The engine is kept in its own block so that it is destroyed before the environment is
        // restored.
        AudioEngine engine;
        EXPECT_FALSE(engine.inputFormat().isValid());
        EXPECT_NE(engine.setInputDevice("sine"), 0);
        // start must throw: reaching ADD_FAILURE means it returned normally.
        try {
            engine.start();
            ADD_FAILURE() << "started without a server";
        } catch (const AudioEngineError& error) {
            EXPECT_NE(error.code(), 0);
            EXPECT_NE(std::string(error.what()).find("Could not start recording"), std::string::npos);
        }
        EXPECT_FALSE(engine.isRunning());
    }
}

// Without a choice each recording takes the source that is the server's default when it starts, and dropping
// a choice brings that back: a headset plugged in between two recordings is what the second one hears.
TEST_F(SoundServer, WithoutAChoiceEachRecordingTakesTheDefaultOfItsStart) {
    AudioEngine engine;
    ASSERT_EQ(engine.setInputDevice("pipe"), 0);
    // Drops the pipe choice, after which the format reported is that of the current default, the
    // 48 kHz mono tone.
    engine.useDefaultInput();
    EXPECT_EQ(engine.inputDevice(), std::nullopt);
    EXPECT_EQ(engine.inputFormat(), (AudioFormat{48000, 1}));
    {
        Collector sine;
        engine.installTap(2048, sine.block());
        engine.start();
        ASSERT_TRUE(eventually([&] { return sine.sampleCount() >= 2048; }));
        engine.stop();
        // Removing the tap lets the second recording install its own.
        engine.removeTap();
        const std::vector<float> heard = sine.all();
        // A peak near 0.5 shows that the tone source, the default at that start, was recorded.
        EXPECT_NEAR(*std::max_element(heard.begin(), heard.end()), 0.5f, 0.01f);
    }

    ASSERT_TRUE(makeDefaultSource("pipe"));
    // The reported format follows the new default at once, before any recording starts.
    EXPECT_EQ(engine.inputFormat(), (AudioFormat{44100, 2}));
    Collector pipe;
    engine.installTap(2048, pipe.block());
    engine.start();
    const std::vector<float> fed(2 * 2048 * 2, 0.125f);
    feedPipe(fed);
    ASSERT_TRUE(eventually([&] { return pipe.sampleCount() >= 2048 * 2; }));
    engine.stop();
    const std::vector<float> heard = pipe.all();
    EXPECT_EQ(heard, std::vector<float>(fed.begin(), fed.begin() + std::ptrdiff_t(heard.size())));
}
