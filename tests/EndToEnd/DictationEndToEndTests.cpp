// A dictation as a user meets it. The application runs with its real collaborators on a virtual X display,
// recording from a private sound server whose microphone plays a known recording; the speech model is the
// tiny contract-exact GigaAM model, fetched from a local hub the first time it is needed. The hotkey is held
// and let go through XTest, and the text must arrive in another X client that pastes the clipboard. In a
// Wayland session the desktop portal presses and lets go of the hotkey, and the text must arrive in a Wayland
// client.

#include "PastingClient.hpp"

#include "Quendel/App/QtDesktopShell.hpp"
#include "Quendel/App/QuendelApp.hpp"
#include "Quendel/Core/Capture/Recorder.hpp"
#include "Quendel/Core/Settings/Settings.hpp"
#include "Quendel/Localization/Localization.hpp"

#include "Platform/Desktop/Gnome/GnomeCustomShortcut.hpp"
#include "Platform/Desktop/KeyCodes.hpp"
#include "Platform/Desktop/QtMainQueue.hpp"
#include "Platform/Desktop/SyntheticEvents.hpp"

#include "Platform/Desktop/GlobalEvents.hpp"
#include "Platform/Desktop/Pasteboard.hpp"
#include "Platform/Desktop/PortalHotkeys.hpp"

#include "Platform/Desktop/PortalBusTest.hpp"
#include "Platform/Desktop/WaylandTextClient.hpp"
#include "Quendel/Core/Transcription/TinyGigaAMHub.hpp"
#include "Platform/Desktop/Wayland/KwinFakeInput.hpp"
#include "Platform/Desktop/Wayland/WaylandConnection.hpp"
#include "Platform/Desktop/Wayland/WaylandVirtualKeyboard.hpp"
#include "support/HeadlessCompositor.hpp"
#include "support/HeadlessDesktop.hpp"
#include "support/PulseAudioServer.hpp"
#include "support/ServerProcess.hpp"
#include "support/TemporaryFolder.hpp"
#include "support/XvfbServer.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMainWindow>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <linux/input-event-codes.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <cmath>
#include <fstream>
#include <functional>
#include <memory>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

namespace quendel {
namespace {

using Kind = AppModel::Phase::Kind;
using testing::TinyGigaAM;
using testing::TinyGigaAMHub;
namespace desktop = platform::desktop;

constexpr double rate = 16000;
constexpr auto patience = std::chrono::seconds(20);

// After the speech and a pause, the recording ends in a quiet 6 kHz tone: no band of the model listens there,
// so it says nothing, but the recorder's level of a chunk made of it alone is one no chunk of the speech can
// have. Once the recorder shows that level, everything before it has been recorded.
constexpr double markerFrequency = 6000;
constexpr float markerAmplitude = 0.01f;

std::vector<float> marker(double seconds) {
    std::vector<float> samples(static_cast<std::size_t>(seconds * rate));
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const double phase = 2 * std::numbers::pi * markerFrequency * double(i) / rate;
        samples[i] = markerAmplitude * static_cast<float>(std::sin(phase));
    }
    return samples;
}

float markerLevel() { return Recorder::loudness(marker(double(Recorder::tapBufferSize) / rate)); }

std::vector<float> recording() {
    std::vector<float> samples = TinyGigaAM::greeting();
    samples.resize(samples.size() + static_cast<std::size_t>(0.6 * rate), 0.0f);
    const auto end = marker(0.5);
    samples.insert(samples.end(), end.begin(), end.end());
    return samples;
}

// The microphone's side of the sound server: a FIFO that a pipe source reads 16 kHz mono float samples from.
class Microphone {
public:
    explicit Microphone(const std::filesystem::path& fifo)
        : fd_(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) {}
    ~Microphone() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool isOpen() const { return fd_ >= 0; }

    // Writes every sample as fast as the sound server takes them; false when it stops taking them.
    bool play(const std::vector<float>& samples) {
        const auto* bytes = reinterpret_cast<const char*>(samples.data());
        std::size_t left = samples.size() * sizeof(float);
        const auto deadline = std::chrono::steady_clock::now() + patience;
        while (left > 0) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            const ssize_t written = ::write(fd_, bytes, left);
            if (written > 0) {
                bytes += written;
                left -= static_cast<std::size_t>(written);
                continue;
            }
            if (written < 0 && errno != EAGAIN && errno != EINTR) return false;
            pollfd writable{fd_, POLLOUT, 0};
            ::poll(&writable, 1, 20);
        }
        return true;
    }

    // The sound server has read everything written so far.
    bool drained() const {
        int queued = 0;
        return ::ioctl(fd_, FIONREAD, &queued) == 0 && queued == 0;
    }

private:
    int fd_;
};

// Waits (bounded by the patience) until the condition holds, without an event loop of ours.
bool eventuallyTrue(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// The keys of the dictation hotkey, "ctrl+alt+cmd+d".
const std::vector<std::uint16_t> hotkeyModifiers = {desktop::VirtualKey::control, desktop::VirtualKey::option,
                                                    desktop::VirtualKey::command};
std::uint16_t keyD() { return *desktop::keyCodeForKeysym(XK_d); }

void pressHotkey() {
    for (std::uint16_t key : hotkeyModifiers) ASSERT_TRUE(desktop::postKeyEvent(key, true));
    ASSERT_TRUE(desktop::postKeyEvent(keyD(), true));
}

void releaseHotkey() {
    ASSERT_TRUE(desktop::postKeyEvent(keyD(), false));
    for (std::uint16_t key : hotkeyModifiers) ASSERT_TRUE(desktop::postKeyEvent(key, false));
}

// The user's choices: the GigaAM model, the pipe as microphone and a term of their own.
Settings userSettings(HotkeyMode mode) {
    Settings settings;
    settings.modelID = "gigaAM";
    settings.microphoneUID = "voice";
    settings.onboardingDone = true;
    settings.captureScreenshots = false;
    settings.interfaceLanguage = "en";
    settings.hotkeyMode = mode;
    settings.terms.entries = {TermEntry{"мир", "world"}};
    return settings;
}

// One virtual display and one sound server for the suite; the microphone is the pipe source "voice".
class DictationEndToEndTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder_ = std::make_unique<testsupport::TemporaryFolder>();
        std::filesystem::create_directory(runtime());
        std::filesystem::permissions(runtime(), std::filesystem::perms::owner_all);
        xvfb_ = testsupport::XvfbServer::start(whyNot_);
        if (!xvfb_) return;
        sound_ = testsupport::PulseAudioServer::start(
            {"module-pipe-source source_name=voice file=" + fifo().string() +
             " format=float32le rate=16000 channels=1 source_properties=device.description=Voice"},
            whyNot_);
    }
    static void TearDownTestSuite() {
        sound_.reset();
        xvfb_.reset();
        folder_.reset();
    }

    void SetUp() override {
        if (!xvfb_ || !sound_) GTEST_SKIP() << whyNot_;
        static int argc = 1;
        static char name[] = "EndToEndTests";
        static char* argv[] = {name, nullptr};
        application_ = std::make_unique<QApplication>(argc, argv);
        platform::MainQueue::setShared(std::make_shared<platform::QtMainQueue>());
    }
    void TearDown() override {
        for (std::uint16_t key : hotkeyModifiers) desktop::postKeyEvent(key, false);
        recorder.reset();
        // The application goes before the display it is connected to.
        platform::MainQueue::setShared(nullptr);
        application_.reset();
    }

    // Plays the recording into the microphone and waits until the recorder has all of it.
    ::testing::AssertionResult speak() const {
        Microphone microphone(fifo());
        if (!microphone.isOpen()) return ::testing::AssertionFailure() << "the microphone's pipe is not open";
        if (!microphone.play(recording())) return ::testing::AssertionFailure() << "the sound server stopped reading";
        const float end = markerLevel();
        return eventually([&] { return microphone.drained() && std::fabs(recorder->level() - end) < 0.005f; },
                          "recording of the whole speech");
    }

    // Starts the application with its real parts on these settings, with this test's settings file and history
    // (the default settings file is the first test's: the application finds its support folder once), lets
    // `watch` subscribe to the model, and closes the window: the application keeps running with its hotkey.
    std::unique_ptr<QuendelApp> launch(const Settings& settings, const std::function<void(AppModel&)>& watch) {
        auto shell = std::make_shared<QtDesktopShell>();
        AppModel::Collaborators parts = AppDelegate::systemCollaborators(shell);
        parts.settingsFile = home / "settings.json";
        parts.historyFolder = home.path();
        settings.save(parts.settingsFile);
        recorder = parts.recorder;
        auto app = std::make_unique<QuendelApp>(std::move(parts), shell);
        watch(*app->delegate().model());
        app->launch();
        app->window()->close();
        return app;
    }

    // Launches in hold mode, noting each phase the model moves into.
    std::unique_ptr<QuendelApp> launchInHoldMode(std::vector<Kind>& phases) {
        return launch(userSettings(HotkeyMode::hold), [&](AppModel& model) {
            model.phase().subscribe([&](const AppModel::Phase& phase) {
                if (phases.empty() || phases.back() != phase.kind) phases.push_back(phase.kind);
            });
        });
    }

    // Waits for the editor's first paste: this text, and nothing went wrong.
    static ::testing::AssertionResult pastedInto(const PastingClient& editor, const std::string& text) {
        const auto arrived =
            eventually([&] { return !editor.pastes().empty() || !editor.failure().empty(); }, "paste in the editor");
        if (!arrived) return arrived;
        const std::vector<std::string> pastes = editor.pastes();
        if (pastes == std::vector<std::string>{text} && editor.failure().empty()) return ::testing::AssertionSuccess();
        auto failure = ::testing::AssertionFailure() << pastes.size() << " pastes";
        if (!pastes.empty()) failure << ", the first \"" << pastes.front() << "\"";
        return failure << "; failure: " << editor.failure();
    }

    // Holds Ctrl+Alt+Super+D on a keyboard of the compositor's while speaking, and finds the text in the editor,
    // on the clipboard and in the history.
    template <typename Keyboard>
    ::testing::AssertionResult dictateHoldingTheKeys(Keyboard& keyboard, AppModel& model, TextClient& editor) const {
        const std::string said = "Привет, world!";
        if (!keyboard.isAvailable()) return ::testing::AssertionFailure() << keyboard.unavailableReason();
        if (!keyboard.postKeys({{KEY_LEFTCTRL, true}, {KEY_LEFTALT, true}, {KEY_LEFTMETA, true}, {KEY_D, true}}))
            return ::testing::AssertionFailure() << "the keys were not typed";
        if (auto listening = eventually([&] { return model.phase().get().is(Kind::listening); }, "listening after the hotkey");
            !listening)
            return listening;
        if (auto spoken = speak(); !spoken) return spoken;
        if (!keyboard.postKeys({{KEY_D, false}, {KEY_LEFTMETA, false}, {KEY_LEFTALT, false}, {KEY_LEFTCTRL, false}}))
            return ::testing::AssertionFailure() << "the keys were not let go";
        if (auto idle = eventually([&] { return model.phase().get().is(Kind::idle); }, "return to idle"); !idle) return idle;
        if (!editor.waitForLine("text:" + said)) return ::testing::AssertionFailure() << editor.output();
        if (desktop::Pasteboard::general()->string() != said) return ::testing::AssertionFailure() << "not on the clipboard";
        const auto& entries = model.entries().get();
        if (entries.size() != 1 || entries[0].text != said) return ::testing::AssertionFailure() << entries.size() << " entries";
        return ::testing::AssertionSuccess();
    }

    static std::filesystem::path fifo() { return folder_->path() / "voice"; }
    static std::filesystem::path runtime() { return folder_->path() / "run"; }

    // Runs the event loop until the condition holds; fails with `what` once the patience is out.
    static ::testing::AssertionResult eventually(const std::function<bool()>& condition, const std::string& what) {
        const auto deadline = std::chrono::steady_clock::now() + patience;
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline) {
                return ::testing::AssertionFailure() << "no " << what << " within " << patience.count() << " s";
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        return ::testing::AssertionSuccess();
    }

    testsupport::TemporaryFolder home;
    testsupport::ScopedEnvironment dataHome{"XDG_DATA_HOME", (home / "data").string()};
    testsupport::ScopedEnvironment runtimeFolder{"XDG_RUNTIME_DIR", runtime().string()};
    testsupport::ScopedEnvironment platformName{"QT_QPA_PLATFORM", "xcb"};
    TinyGigaAMHub hub{home / "served"};
    std::unique_ptr<QApplication> application_;
    std::shared_ptr<AudioRecorder> recorder;

    static std::unique_ptr<testsupport::TemporaryFolder> folder_;
    static std::unique_ptr<testsupport::XvfbServer> xvfb_;
    static std::unique_ptr<testsupport::PulseAudioServer> sound_;
    static std::string whyNot_;
};

std::unique_ptr<testsupport::TemporaryFolder> DictationEndToEndTest::folder_;
std::unique_ptr<testsupport::XvfbServer> DictationEndToEndTest::xvfb_;
std::unique_ptr<testsupport::PulseAudioServer> DictationEndToEndTest::sound_;
std::string DictationEndToEndTest::whyNot_;

TEST_F(DictationEndToEndTest, HoldingTheHotkeyWhileSpeakingPastesTheTextIntoTheFrontWindow) {
    std::vector<Kind> phases;
    const auto app = launchInHoldMode(phases);
    const auto model = app->delegate().model();
    ASSERT_TRUE(model->hotkeysBound().get());

    PastingClient editor(xvfb_->display());
    ASSERT_TRUE(eventually([&] { return editor.hasFocus(); }, "focus for the editor")) << editor.failure();

    pressHotkey();
    ASSERT_TRUE(eventually([&] { return model->phase().get().is(Kind::listening); }, "listening after the hotkey"));
    ASSERT_TRUE(speak());

    releaseHotkey();
    EXPECT_TRUE(pastedInto(editor, "Привет, world!"));

    ASSERT_TRUE(eventually([&] { return model->phase().get().is(Kind::idle); }, "return to idle"));
    EXPECT_EQ(phases, (std::vector<Kind>{Kind::listening, Kind::transcribing, Kind::loadingModel,
                                     Kind::preparingModel, Kind::transcribing, Kind::idle}));
    ASSERT_EQ(model->entries().get().size(), 1u);
    EXPECT_EQ(model->entries().get()[0].text, "Привет, world!");
    EXPECT_EQ(hub.listings(), 1u);
}

// In tap mode the press that finishes the dictation holds the hotkey's keys down while the text is produced,
// and while the hotkey's key is down the X server hands every key to the hotkey's grab: a Ctrl+V sent then
// never reaches the editor. The paste waits until the keys come up.
TEST_F(DictationEndToEndTest, AFinishingTapStillHeldWhenTheTextIsReadyPastesOnceTheKeysComeUp) {
    std::vector<std::string> toasts;
    const auto app = launch(userSettings(HotkeyMode::toggle), [&](AppModel& model) {
        model.toast().subscribe([&](const std::optional<std::string>& toast) {
            if (toast) toasts.push_back(*toast);
        });
    });
    const auto model = app->delegate().model();
    PastingClient editor(xvfb_->display());
    ASSERT_TRUE(eventually([&] { return editor.hasFocus(); }, "focus for the editor")) << editor.failure();

    pressHotkey();
    releaseHotkey();
    ASSERT_TRUE(eventually([&] { return model->phase().get().is(Kind::listening); }, "listening after a tap"));
    ASSERT_TRUE(speak());

    pressHotkey();
    // The dictation is stored before it is delivered: once it is there, the paste is due.
    ASSERT_TRUE(eventually([&] { return !model->entries().get().empty(); }, "the dictation in the history"));
    const auto due = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - due < std::chrono::milliseconds(300))
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_TRUE(editor.pastes().empty());
    releaseHotkey();

    EXPECT_TRUE(pastedInto(editor, "Привет, world!"));
    ASSERT_TRUE(eventually([&] { return model->phase().get().is(Kind::idle); }, "return to idle"));
    EXPECT_EQ(toasts, std::vector<std::string>{L(Phrase::toastPreparingModel)});
}

// A Wayland session: a headless sway (virtual keyboard, data control) and a portal with global shortcuts but
// no remote desktop. The application's Qt stays on the X display; its hotkey, paste and clipboard take the
// session's roads.
TEST_F(DictationEndToEndTest, InAWaylandSessionThePortalsHotkeyDictatesIntoAWaylandClient) {
    std::string whyNot;
    const auto sway = testsupport::HeadlessCompositor::start(whyNot);
    if (!sway) GTEST_SKIP() << whyNot;
    PortalBus bus;
    ASSERT_TRUE(bus.startPortal({"--shortcuts=bind", "--remote=absent"})) << "the test portal did not start";
    testsupport::ScopedEnvironment waylandDisplay("WAYLAND_DISPLAY", sway->socketPath().string());
    testsupport::ScopedEnvironment waylandRuntime("XDG_RUNTIME_DIR", sway->runtimeDirectory().string());
    testsupport::ScopedEnvironment sessionBus("DBUS_SESSION_BUS_ADDRESS", bus.address());
    testsupport::ScopedEnvironment noDisplay("DISPLAY", std::nullopt);

    std::vector<Kind> phases;
    const auto app = launchInHoldMode(phases);
    const auto model = app->delegate().model();
    ASSERT_TRUE(model->hotkeysBound().get());
    ASSERT_EQ(model->desktopRoads().get().size(), 3u);
    EXPECT_EQ(model->desktopRoads().get()[0].chosen, desktop::Road::portalGlobalShortcuts);
    EXPECT_EQ(model->desktopRoads().get()[1].chosen, desktop::Road::virtualKeyboard);
    EXPECT_EQ(model->desktopRoads().get()[2].chosen, desktop::Road::dataControl);
    ASSERT_TRUE(eventually(
        [&] {
            const auto binding = model->desktopBinding();
            return binding && binding->state == desktop::PortalHotkeys::Binding::State::bound;
        },
        "the desktop's binding of the hotkeys"));

    TextClient editor(sway->clientEnvironment());
    ASSERT_TRUE(editor.waitForLine("ready")) << editor.output() << sway->log();
    const QString dictate = QString::fromStdString(desktop::PortalHotkeys::shortcutId(
        keyD(), desktop::HotKeyModifier::control | desktop::HotKeyModifier::option | desktop::HotKeyModifier::command));
    ASSERT_EQ(bus.control(QStringLiteral("Activate"), {dictate}).type(), QDBusMessage::ReplyMessage);
    ASSERT_TRUE(eventually([&] { return model->phase().get().is(Kind::listening); }, "listening after the hotkey"));
    ASSERT_TRUE(speak());
    ASSERT_EQ(bus.control(QStringLiteral("Deactivate"), {dictate}).type(), QDBusMessage::ReplyMessage);

    ASSERT_TRUE(eventually([&] { return model->phase().get().is(Kind::idle); }, "return to idle"));
    EXPECT_TRUE(editor.waitForLine("text:Привет, world!")) << editor.output();
    // The text stays on the clipboard, as after every paste.
    EXPECT_EQ(desktop::Pasteboard::general()->string(), "Привет, world!");
    ASSERT_EQ(model->entries().get().size(), 1u);
    EXPECT_EQ(model->entries().get()[0].text, "Привет, world!");
    EXPECT_EQ(phases.front(), Kind::listening);
    EXPECT_EQ(phases.back(), Kind::idle);
}

// sway as Debian ships it, headless, for a user outside the `input` group and without a shortcut portal: the
// hotkey is sway's own binding, added through its command socket, and the keys are typed on a keyboard of
// sway's; the paste goes through the virtual keyboard and the clipboard through data control, into a Wayland
// client of sway. Hold mode: sway reports the release too.
TEST_F(DictationEndToEndTest, OnSwayItsOwnBindingOfTheHotkeyDictatesIntoAWaylandClient) {
    std::string whyNot;
    const auto sway = testsupport::HeadlessCompositor::start(whyNot);
    if (!sway) GTEST_SKIP() << whyNot;
    PortalBus bus;  // a session bus without any portal
    ASSERT_TRUE(bus.isRunning());
    testsupport::ScopedEnvironment waylandDisplay("WAYLAND_DISPLAY", sway->socketPath().string());
    testsupport::ScopedEnvironment waylandRuntime("XDG_RUNTIME_DIR", sway->runtimeDirectory().string());
    testsupport::ScopedEnvironment sessionBus("DBUS_SESSION_BUS_ADDRESS", bus.address());
    testsupport::ScopedEnvironment swaySocket("SWAYSOCK", sway->ipcSocket().string());
    testsupport::ScopedEnvironment currentDesktop("XDG_CURRENT_DESKTOP", "sway");
    testsupport::ScopedEnvironment noDisplay("DISPLAY", std::nullopt);

    std::vector<Kind> phases;
    const auto app = launchInHoldMode(phases);
    const auto model = app->delegate().model();
    ASSERT_EQ(model->desktopRoads().get().size(), 3u);
    if (model->desktopRoads().get()[0].chosen == desktop::Road::inputDevices)
        GTEST_SKIP() << "this machine's input devices are readable: they are the hotkey's road";
    EXPECT_EQ(model->desktopRoads().get()[0].chosen, desktop::Road::swayBindings) << model->desktopRoads().get()[0].statement();
    EXPECT_EQ(model->desktopRoads().get()[1].chosen, desktop::Road::virtualKeyboard);
    EXPECT_EQ(model->desktopRoads().get()[2].chosen, desktop::Road::dataControl);
    ASSERT_TRUE(eventually([&] { return model->hotkeyStatus().get().isBound(); }, "sway's binding of the hotkeys"));
    EXPECT_EQ(model->desktopBinding()->triggers.front(), "Ctrl+Alt+Super+D");

    TextClient editor(sway->clientEnvironment());
    ASSERT_TRUE(editor.waitForLine("ready")) << editor.output() << sway->log();
    desktop::wayland::WaylandVirtualKeyboard keyboard(
        std::make_shared<desktop::wayland::WaylandConnection>(sway->socketPath().string()));
    EXPECT_TRUE(dictateHoldingTheKeys(keyboard, *model, editor));
}

// KDE Plasma as Debian ships it, headless: KWin with its shortcut service, the portal with its KDE backend. The
// hotkey is typed on a keyboard of KWin's and bound by KDE's shortcut service, the clipboard goes through data
// control and the paste through KWin's fake input, into a Wayland client of KWin.
TEST_F(DictationEndToEndTest, OnKdePlasmaTheHotkeyTypedIntoKWinDictatesIntoAWaylandClient) {
    std::string whyNot;
    const auto kde = testsupport::HeadlessDesktop::start(testsupport::HeadlessDesktop::Kind::kde, whyNot);
    if (!kde) GTEST_SKIP() << whyNot;
    testsupport::ScopedEnvironment waylandDisplay("WAYLAND_DISPLAY", kde->socketPath().string());
    testsupport::ScopedEnvironment waylandRuntime("XDG_RUNTIME_DIR", kde->runtimeDirectory().string());
    testsupport::ScopedEnvironment sessionBus("DBUS_SESSION_BUS_ADDRESS", kde->busAddress());
    testsupport::ScopedEnvironment currentDesktop("XDG_CURRENT_DESKTOP", "KDE");
    testsupport::ScopedEnvironment noDisplay("DISPLAY", std::nullopt);

    std::vector<Kind> phases;
    const auto app = launchInHoldMode(phases);
    const auto model = app->delegate().model();
    ASSERT_EQ(model->desktopRoads().get().size(), 3u);
    EXPECT_EQ(model->desktopRoads().get()[0].chosen, desktop::Road::kdeShortcuts);
    EXPECT_EQ(model->desktopRoads().get()[1].chosen, desktop::Road::kwinFakeInput);
    EXPECT_EQ(model->desktopRoads().get()[2].chosen, desktop::Road::dataControl);
    ASSERT_TRUE(eventually(
        [&] {
            const auto binding = model->desktopBinding();
            return binding && binding->state == desktop::PortalHotkeys::Binding::State::bound;
        },
        "KDE's binding of the hotkeys"));
    EXPECT_EQ(model->desktopBinding()->triggers.front(), "Ctrl+Alt+Super+D");

    TextClient editor(kde->clientEnvironment());
    ASSERT_TRUE(editor.waitForLine("ready")) << editor.output() << kde->log();
    desktop::wayland::KwinFakeInput keyboard(
        std::make_shared<desktop::wayland::WaylandConnection>(kde->socketPath().string()));
    EXPECT_TRUE(dictateHoldingTheKeys(keyboard, *model, editor));
}


// Taps one key of the X server's keyboard.
void tap(unsigned long keysym) {
    const auto key = desktop::keyCodeForKeysym(static_cast<std::uint32_t>(keysym));
    ASSERT_TRUE(key);
    ASSERT_TRUE(desktop::postKeyEvent(*key, true));
    ASSERT_TRUE(desktop::postKeyEvent(*key, false));
}

// GNOME's dialog asking whether a program may type ("Remote desktop", a switch and a Share button), answered
// through the X server GNOME Shell runs in: the Share button is found on the screen by its colour (pale while
// the switch is off), the switch turned on from the keyboard, and the button, blue now, clicked.
::testing::AssertionResult answerTypingDialog(const std::string& displayName, std::chrono::seconds patience) {
    Display* display = XOpenDisplay(displayName.c_str());
    if (!display) return ::testing::AssertionFailure() << "no X display";
    const Window root = DefaultRootWindow(display);
    XWindowAttributes size;
    XGetWindowAttributes(display, root, &size);
    const auto colourAt = [&](XImage* image, int x, int y) {
        const unsigned long pixel = XGetPixel(image, x, y);
        return std::array<int, 3>{int((pixel >> 16) & 0xff), int((pixel >> 8) & 0xff), int(pixel & 0xff)};
    };
    const auto near = [](std::array<int, 3> a, std::array<int, 3> b) {
        return std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]) < 12;
    };
    const std::array<int, 3> pale{144, 183, 231};
    const std::array<int, 3> blue{53, 132, 228};
    std::optional<std::pair<int, int>> button;
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (!button && std::chrono::steady_clock::now() < deadline) {
        XImage* image = XGetImage(display, root, 0, 0, size.width, size.height, AllPlanes, ZPixmap);
        int left = size.width, top = size.height, right = -1, bottom = -1, count = 0;
        for (int y = 0; image && y < size.height; ++y)
            for (int x = 0; x < size.width; ++x)
                if (near(colourAt(image, x, y), pale)) {
                    left = std::min(left, x), top = std::min(top, y), right = std::max(right, x), bottom = std::max(bottom, y);
                    ++count;
                }
        if (image) XDestroyImage(image);
        // A button: a solid patch some tens of pixels wide.
        if (count > 400 && right - left < 200 && bottom - top < 80) button = std::pair((left + right) / 2, (top + bottom) / 2);
        if (!button) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    if (!button) {
        XCloseDisplay(display);
        return ::testing::AssertionFailure() << "no dialog with a pale Share button on the screen";
    }
    tap(XK_space);  // the switch row has the dialog's focus
    bool enabled = false;
    while (!enabled && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        XImage* image = XGetImage(display, root, button->first, button->second, 1, 1, AllPlanes, ZPixmap);
        enabled = image && near(colourAt(image, 0, 0), blue);
        if (image) XDestroyImage(image);
    }
    bool closed = false;
    if (enabled) {
        XTestFakeMotionEvent(display, -1, button->first, button->second, 0);
        XTestFakeButtonEvent(display, 1, True, 0);
        XTestFakeButtonEvent(display, 1, False, 0);
        XSync(display, False);
        // The dialog goes once GNOME has taken the answer.
        while (!closed && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            XImage* image = XGetImage(display, root, button->first, button->second, 1, 1, AllPlanes, ZPixmap);
            closed = image && !near(colourAt(image, 0, 0), blue);
            if (image) XDestroyImage(image);
        }
    }
    XCloseDisplay(display);
    if (!enabled) return ::testing::AssertionFailure() << "the Share button did not turn blue";
    if (!closed) return ::testing::AssertionFailure() << "the dialog stayed open after Share was clicked";
    return ::testing::AssertionSuccess();
}

// Whether a process runs the dictation command now.
bool dictationCommandRuns() {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream file(entry.path() / "cmdline", std::ios::binary);
        const std::string arguments((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        if (arguments.find(std::string("--toggle-dictation\0", 19)) != std::string::npos &&
            arguments.rfind(QUENDEL_PROGRAM, 0) == 0)
            return true;
    }
    return false;
}

// Holds the dictation hotkey on the X server for two seconds, its key repeat on, as a user who holds it, and
// waits until GNOME has run the command for every repeat: on a busy machine it runs them well after the keys
// came up, and a press among them would count as one more repeat.
::testing::AssertionResult holdHotkey() {
    pressHotkey();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    releaseHotkey();
    auto quietSince = std::chrono::steady_clock::now();
    const auto deadline = quietSince + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() - quietSince < std::chrono::milliseconds(2 * 1200)) {
        if (std::chrono::steady_clock::now() > deadline)
            return ::testing::AssertionFailure() << "GNOME still ran the dictation command a minute later";
        if (dictationCommandRuns()) quietSince = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return ::testing::AssertionSuccess();
}

// GNOME 43 as Debian ships it: GNOME Shell nested in the virtual X display, with its portal, its media-keys
// service and a private system bus. Quendel itself runs inside it as a Wayland client with the user's default
// settings (the panel shown), the dictation shortcut is GNOME's own custom shortcut running quendel
// --toggle-dictation, held for two seconds at each end of the dictation with the X server's key repeat on (GNOME
// runs the command again at every repeat), and GNOME's consent dialog is answered as a user would. The text,
// with its capitals, punctuation and Cyrillic, must arrive in a GTK window that had the focus.
TEST_F(DictationEndToEndTest, OnGnomeAHeldCustomShortcutDictatesIntoAGtkWindow) {
    std::string whyNot;
    const auto gnome = testsupport::HeadlessDesktop::start(testsupport::HeadlessDesktop::Kind::gnomeShellNested, whyNot,
                                                           xvfb_->display());
    if (!gnome) GTEST_SKIP() << "GNOME Shell did not start: " << whyNot;
    auto session = gnome->clientEnvironment();
    session["GDK_BACKEND"] = "wayland";
    TextClient target(session, {"/usr/bin/python3", QUENDEL_GTK_TEXT_TARGET});
    ASSERT_TRUE(target.waitForLine("ready", std::chrono::seconds(30))) << target.output() << gnome->log();
    // GNOME Shell starts in its overview: Escape, typed where the pointer is, leaves it.
    Display* display = XOpenDisplay(xvfb_->display().c_str());
    ASSERT_NE(display, nullptr);
    XTestFakeMotionEvent(display, -1, 300, 300, 0);
    XSync(display, False);
    XCloseDisplay(display);
    tap(XK_Escape);
    ASSERT_TRUE(target.waitForLine("active:1", std::chrono::seconds(20))) << target.output();

    // The user's settings as they come, with the model, the microphone and a term of theirs.
    Settings settings;
    settings.modelID = "gigaAM";
    settings.microphoneUID = "voice";
    settings.onboardingDone = true;
    settings.interfaceLanguage = "en";
    settings.terms.entries = {TermEntry{"мир", "world"}};
    const std::filesystem::path support = std::filesystem::path(session["XDG_DATA_HOME"]) / "com.quendel.app";
    std::filesystem::create_directories(support);
    settings.save(support / "settings.json");
    // The shortcut as the settings page's "Set up in GNOME" writes it, for the program the desktop runs.
    {
        testsupport::ScopedEnvironment backend("GSETTINGS_BACKEND", "keyfile");
        testsupport::ScopedEnvironment config("XDG_CONFIG_HOME", session["XDG_CONFIG_HOME"]);
        ASSERT_EQ(desktop::gnome::GnomeCustomShortcut::install(
                      {"Quendel: dictate", desktop::gnome::GnomeCustomShortcut::toggleCommand(QUENDEL_PROGRAM),
                       "<Control><Alt><Super>d"}),
                  std::nullopt);
    }

    auto environment = session;
    environment["QT_QPA_PLATFORM"] = "wayland";
    // The sound server and the model hub of this test, as the suite's fixtures name them.
    for (const char* name : {"PULSE_SERVER", "REGISTRY_URL"}) {
        const char* value = std::getenv(name);
        ASSERT_NE(value, nullptr) << name;
        environment[name] = value;
    }
    environment.erase("GDK_BACKEND");
    platform::ProcessOptions options;
    options.executable = QUENDEL_PROGRAM;
    options.environment = environment;
    std::string log;
    std::mutex logMutex;
    platform::ChildProcess::Callbacks callbacks;
    callbacks.onStderr = [&](std::string_view chunk) {
        std::lock_guard lock(logMutex);
        log.append(chunk);
    };
    platform::ChildProcess quendel(options, callbacks);
    const auto quendelLog = [&] {
        std::lock_guard lock(logMutex);
        return log;
    };
    ASSERT_TRUE(answerTypingDialog(xvfb_->display(), std::chrono::seconds(40))) << quendelLog() << gnome->log();
    // Quendel's window is closed (it keeps running) and the GTK window has the focus again.
    const auto alt = desktop::keyCodeForKeysym(XK_Alt_L);
    const auto f4 = desktop::keyCodeForKeysym(XK_F4);
    ASSERT_TRUE(alt && f4);
    ASSERT_TRUE(desktop::postKeyEvent(*alt, true));
    tap(XK_F4);
    ASSERT_TRUE(desktop::postKeyEvent(*alt, false));
    ASSERT_TRUE(eventuallyTrue([&] { return target.lastLine("active:") == "active:1"; })) << target.output();
    ASSERT_TRUE(holdHotkey());
    ASSERT_TRUE(eventuallyTrue([&] {
        const auto streams = sound_->pactl({"list", "short", "source-outputs"});
        return streams && !streams->empty();
    })) << quendelLog();
    Microphone microphone(fifo());
    ASSERT_TRUE(microphone.isOpen());
    ASSERT_TRUE(microphone.play(recording()));
    ASSERT_TRUE(eventuallyTrue([&] { return microphone.drained(); }));
    std::this_thread::sleep_for(std::chrono::seconds(1));
    ASSERT_TRUE(holdHotkey());
    EXPECT_TRUE(target.waitForLine("text:Привет, world!", std::chrono::seconds(60))) << target.output() << quendelLog();
}

}  // namespace
}  // namespace quendel
