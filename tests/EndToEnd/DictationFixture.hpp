#pragma once

// What every end-to-end dictation shares: a private sound server whose microphone plays a known recording, the
// tiny contract-exact GigaAM model fetched from a local hub the first time it is needed, and the application
// with its real collaborators on the platform the suite chooses (an X display, or a Wayland desktop).

#include "Quendel/App/QuendelApp.hpp"
#include "Quendel/Core/Capture/Recorder.hpp"
#include "Quendel/Core/Settings/Settings.hpp"
#include "Quendel/Core/Transcription/TinyGigaAMHub.hpp"

#include "support/PulseAudioServer.hpp"
#include "support/ScopedEnvironment.hpp"
#include "support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <QApplication>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace quendel::endtoend {

using Kind = AppModel::Phase::Kind;

inline constexpr auto patience = std::chrono::seconds(20);
// How long the tests hold the hotkey: long enough for the desktop's key repeat to set in.
inline constexpr auto heldAtLeast = std::chrono::milliseconds(2200);

// What the recording says, as the model and the user's term make it.
inline const std::string said = "Привет, world!";

// Runs the event loop until the condition holds; fails with `what` once `within` is out.
::testing::AssertionResult eventually(const std::function<bool()>& condition, const std::string& what,
                                      std::chrono::seconds within = patience);
// Runs the event loop for a while.
void pumpFor(std::chrono::milliseconds span);

// The user's choices: the GigaAM model, the pipe as microphone and a term of their own; everything else as a
// new user has it (the panel shown).
Settings userSettings(HotkeyMode mode);

class DictationFixture : public ::testing::Test {
protected:
    // One sound server for the suite; the microphone is the pipe source "voice".
    static void SetUpTestSuite();
    static void TearDownTestSuite();

    // Makes the application object on the platform QT_QPA_PLATFORM names when called.
    void SetUp() override;
    void TearDown() override;

    // Plays the recording into the microphone and waits until the recorder has all of it.
    ::testing::AssertionResult speak() const;

    // Starts the application with its real parts on these settings, with this test's settings file and history
    // (the default settings file is the first test's: the application finds its support folder once), lets
    // `watch` subscribe to the model, and closes the window: the application keeps running with its hotkey.
    std::unique_ptr<QuendelApp> launch(const Settings& settings, const std::function<void(AppModel&)>& watch);
    // Launches in hold mode, noting each phase the model moves into.
    std::unique_ptr<QuendelApp> launchInHoldMode(std::vector<Kind>& phases);

    // What the application logged since the test began, a line each: a failure shows where a dictation stopped.
    std::string logged() const;

    static std::filesystem::path fifo() { return folder_->path() / "voice"; }
    static std::filesystem::path runtime() { return folder_->path() / "run"; }

    testsupport::TemporaryFolder home;
    testsupport::ScopedEnvironment dataHome{"XDG_DATA_HOME", (home / "data").string()};
    testsupport::ScopedEnvironment runtimeFolder{"XDG_RUNTIME_DIR", runtime().string()};
    testing::TinyGigaAMHub hub{home / "served"};
    std::unique_ptr<QApplication> application_;
    int logObserver_ = -1;
    mutable std::mutex logMutex_;
    std::string log_;
    std::shared_ptr<AudioRecorder> recorder;

    static std::unique_ptr<testsupport::TemporaryFolder> folder_;
    static std::unique_ptr<testsupport::PulseAudioServer> sound_;
    static std::string whyNot_;
};

}  // namespace quendel::endtoend
