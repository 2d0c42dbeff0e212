// Dictations whose sound server goes away while they listen: the real recorder on a private PulseAudio server
// that the test ends and starts again, the model's other collaborators faked.

#include "Quendel/Core/App/Wiring/SystemCollaborators.hpp"

#include "Quendel/Core/App/AppModelHarness.hpp"

#include "support/PulseAudioServer.hpp"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace quendel {
namespace {

using Kind = AppModel::Phase::Kind;

TEST(LostSoundServer, TheDictationFailsAtOnceAndTheNextOneWorksOnceTheServerIsBack) {
    std::string whyNot;
    auto server = testsupport::PulseAudioServer::start({"module-sine-source rate=48000 source_name=sine"}, whyNot);
    if (!server) GTEST_SKIP() << whyNot;
    testing::AppModelHarness h;
    h.transcriber->loaded = "v3";
    h.settings.microphoneUID = "sine";
    AppModel::Collaborators parts = h.collaborators();
    parts.recorder = audioRecorder();
    h.observe(AppModel::make(std::move(parts)));

    // Lets the fake clock run the level reads while the real recording goes on; the bound only keeps a broken
    // run from hanging.
    const auto listenUntil = [&](const std::function<bool()>& condition) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            h.clock->advance(platform::Clock::Seconds(0.04));
            h.queue->pump();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    };

    std::size_t stored = 0;
    for (const int signal : {SIGTERM, SIGKILL}) {
        SCOPED_TRACE(signal == SIGTERM ? "ended by SIGTERM" : "killed by SIGKILL");
        h.toasts.clear();
        h.model->startDictation();
        ASSERT_TRUE(h.model->phase().get().is(Kind::listening));
        ASSERT_TRUE(listenUntil([&] { return h.model->level().get() > 0.5f; }));

        server->end(signal);
        // Nobody presses the hotkey: the dictation ends by itself.
        ASSERT_TRUE(listenUntil([&] { return h.idle(); }))
            << "still listening, the level at " << h.model->level().get();
        EXPECT_EQ(h.model->level().get(), 0.0f);
        EXPECT_EQ(h.toasts, std::vector<std::string>{L(Phrase::errorSoundServerLost)});
        EXPECT_TRUE(h.transcriber->transcribed.empty());
        EXPECT_TRUE(h.paste->clipboard.empty());
        EXPECT_EQ(h.model->entries().get().size(), stored);

        ASSERT_TRUE(server->restart(whyNot)) << whyNot;
        h.toasts.clear();
        h.model->startDictation();
        ASSERT_TRUE(listenUntil([&] { return h.model->level().get() > 0.5f; }));
        h.model->finishDictation();
        ASSERT_TRUE(listenUntil([&] { return h.idle(); }));
        EXPECT_TRUE(h.toasts.empty());
        ASSERT_EQ(h.transcriber->transcribed.size(), 1u);
        EXPECT_GT(h.transcriber->transcribed.front().size(), 600u);
        EXPECT_EQ(h.paste->pasted.size(), 1u);
        EXPECT_EQ(h.model->entries().get().size(), ++stored);
        h.transcriber->transcribed.clear();
        h.paste->clipboard.clear();
        h.paste->pasted.clear();
    }
}

}  // namespace
}  // namespace quendel
