/*
 * Checks that InputDeviceWatcher calls its callback when the sound server's input sources change
 * and when the server goes away, and that start returns null when no server can be reached. The
 * first test drives a chain of pactl and default-source steps against the fixture's server; the
 * second starts a server of its own so that it can stop it.
 */
#include "Platform/Audio/InputDeviceWatcher.hpp"

#include "support/ScopedEnvironment.hpp"
#include "support/SoundServerTest.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>

using namespace platform::audio;

using InputWatch = SoundServerTest;

TEST_F(InputWatch, TellsOfSourcesComingAndGoingAndOfAnotherDefault) {
    std::atomic<int> told{0};
    auto watcher = InputDeviceWatcher::start([&] { ++told; });
    ASSERT_TRUE(watcher);
    std::string module;
    const struct {
        const char* what;
        std::function<bool()> act;
    } steps[] = {
        {"a headset is plugged in",
         [&] {
             // pactl load-module prints the new module's index; only its first line is kept, so
             // the unplug step can unload that same module.
             const auto loaded = server_->pactl({"load-module", "module-null-source", "source_name=headset"});
             if (loaded) module = loaded->substr(0, loaded->find('\n'));
             return loaded.has_value();
         }},
        {"it becomes the default", [&] { return makeDefaultSource("headset"); }},
        {"the sine is the default again", [&] { return makeDefaultSource("sine"); }},
        {"the headset is unplugged", [&] { return server_->pactl({"unload-module", module}).has_value(); }},
    };
    for (const auto& step : steps) {
        // The count is read before each step, so every step needs at least one call of its own
        // after it acts.
        const int before = told;
        ASSERT_TRUE(step.act()) << step.what;
        EXPECT_TRUE(eventually([&] { return told > before; })) << "not told that " << step.what;
    }
}

TEST_F(InputWatch, TellsWhenTheServerGoesAwayAndWatchesNothingWithoutOne) {
    std::string whyNot;
    auto own = testsupport::PulseAudioServer::start({"module-null-source source_name=microphone"}, whyNot);
    ASSERT_TRUE(own) << whyNot;
    std::atomic<int> told{0};
    auto watcher = InputDeviceWatcher::start([&] { ++told; });
    ASSERT_TRUE(watcher);
    // Dropping the handle stops this test's own server, and the watcher must report that.
    own.reset();
    EXPECT_TRUE(eventually([&] { return told > 0; }));

    testsupport::ScopedEnvironment noServer("PULSE_SERVER", "unix:/nonexistent/quendel/pulse/native");
    // With PULSE_SERVER naming a socket path that does not exist, start has nothing to watch and
    // returns null rather than a watcher.
    EXPECT_EQ(InputDeviceWatcher::start([] {}), nullptr);
}
