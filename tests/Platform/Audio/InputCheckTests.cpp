#include "Platform/Audio/InputCheck.hpp"

#include "support/ScopedEnvironment.hpp"
#include "support/SoundServerTest.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <random>

using namespace platform::audio;

namespace {

const char* name(InputCheck check) {
    switch (check) {
        case InputCheck::ready: return "ready";
        case InputCheck::noSource: return "noSource";
        case InputCheck::silent: return "silent";
    }
    return "?";
}

}  // namespace

class InputCheckOnSoundServer : public SoundServerTest {
protected:
    // Three of the check's 1024-frame buffers: more than the 60 ms it waits for at 44.1 kHz, and all of it
    // taken by the check, so nothing is left in the pipe for the next one.
    static constexpr std::size_t fedFrames = 3 * 1024;

    // Checks the pipe source, feeding it these stereo frames once the check records from it (the pipe source
    // delivers only what it is fed, and drops what comes while nobody records).
    static InputCheck checkFedPipe(const std::vector<float>& samples) {
        auto result = std::async(std::launch::async, [] { return checkInput("pipe", std::chrono::milliseconds(60)); });
        const bool recording = eventually([] {
            const auto outputs = server_->pactl({"list", "short", "source-outputs"});
            return outputs && !outputs->empty();
        });
        EXPECT_TRUE(recording);
        if (recording) feedPipe(samples);
        return result.get();
    }
};

// The tone source passes, chosen or as the default (also when the chosen one has gone); the monitor of an idle
// output and a muted source deliver only silence.
TEST_F(InputCheckOnSoundServer, HearsAToneAndRefusesSilence) {
    const struct {
        std::optional<std::string> uid;
        bool muteSine;
        InputCheck expected;
    } cases[] = {
        {std::nullopt, false, InputCheck::ready},
        {"sine", false, InputCheck::ready},
        {"unplugged-headset", false, InputCheck::ready},
        {"speakers.monitor", false, InputCheck::silent},
        {"sine", true, InputCheck::silent},
        {std::nullopt, true, InputCheck::silent},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uid.value_or("(default)") + (c.muteSine ? ", muted" : ""));
        ASSERT_TRUE(server_->pactl({"set-source-mute", "sine", c.muteSine ? "1" : "0"}));
        EXPECT_STREQ(name(checkInput(c.uid)), name(c.expected));
    }
    ASSERT_TRUE(server_->pactl({"set-source-mute", "sine", "0"}));
}

// A source stuck at one value carries no sound, however far that value is from zero; the same length of a
// faint tone does.
TEST_F(InputCheckOnSoundServer, JudgesTheSpreadOfTheSamplesNotTheirOffset) {
    EXPECT_STREQ(name(checkFedPipe(std::vector<float>(fedFrames * 2, 0.3f))), "silent");

    std::vector<float> faint(fedFrames * 2);
    for (std::size_t i = 0; i < faint.size(); ++i) faint[i] = (i / 2) % 40 < 20 ? 0.001f : -0.001f;
    EXPECT_STREQ(name(checkFedPipe(faint)), "ready");
}

// Whatever bytes the source hands over (not-a-number, infinities, huge values), the check answers in bounded
// time.
TEST_F(InputCheckOnSoundServer, AnswersForAnyBytesTheSourceDelivers) {
    std::mt19937 random(49);
    for (int round = 0; round < 4; ++round) {
        std::vector<float> garbage(fedFrames * 2);
        auto* bytes = reinterpret_cast<unsigned char*>(garbage.data());
        for (std::size_t i = 0; i < garbage.size() * sizeof(float); ++i)
            bytes[i] = static_cast<unsigned char>(random());
        const auto started = std::chrono::steady_clock::now();
        const InputCheck result = checkFedPipe(garbage);
        EXPECT_TRUE(result == InputCheck::ready || result == InputCheck::silent) << name(result);
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(8));
    }
}

// A server whose only source is the monitor of an output has no input at all; neither has a machine without a
// sound server.
TEST(InputCheckWithoutInputs, SaysThereIsNoSource) {
    std::string whyNot;
    auto server = testsupport::PulseAudioServer::start(
        {"module-null-sink sink_name=speakers sink_properties=device.description=Speakers"}, whyNot);
    if (!server) GTEST_SKIP() << whyNot;
    EXPECT_STREQ(name(checkInput(std::nullopt)), "noSource");
    EXPECT_STREQ(name(checkInput("speakers.monitor")), "noSource");
    server.reset();

    testsupport::ScopedEnvironment nowhere{"PULSE_SERVER", std::string("unix:/nonexistent/pulse/native")};
    EXPECT_STREQ(name(checkInput(std::nullopt)), "noSource");
}
