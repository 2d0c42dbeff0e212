// A dictation as a user meets it on X11: the application runs with its real collaborators on a virtual X
// display, recording from a private sound server whose microphone plays a known recording. The hotkey is held
// and let go through XTest, and the text must arrive in another X client that pastes the clipboard.

#include "DictationFixture.hpp"
#include "PastingClient.hpp"

#include "Quendel/Localization/Localization.hpp"
#include "Quendel/UI/Panel/PillPanel.hpp"

#include "Platform/Desktop/KeyCodes.hpp"
#include "Platform/Desktop/SyntheticEvents.hpp"

#include "support/XvfbServer.hpp"

#include <X11/keysym.h>

namespace quendel::endtoend {
namespace {

namespace desktop = platform::desktop;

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

// The suite's virtual display beside the sound server; the application is an X11 client of it.
class DictationEndToEndTest : public DictationFixture {
protected:
    static void SetUpTestSuite() {
        DictationFixture::SetUpTestSuite();
        xvfb_ = testsupport::XvfbServer::start(xvfbWhyNot_);
    }
    static void TearDownTestSuite() {
        xvfb_.reset();
        DictationFixture::TearDownTestSuite();
    }
    void SetUp() override {
        if (!xvfb_) GTEST_SKIP() << xvfbWhyNot_;
        DictationFixture::SetUp();
    }
    void TearDown() override {
        if (xvfb_)
            for (std::uint16_t key : hotkeyModifiers) desktop::postKeyEvent(key, false);
        DictationFixture::TearDown();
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

    testsupport::ScopedEnvironment platformName{"QT_QPA_PLATFORM", "xcb"};

    inline static std::unique_ptr<testsupport::XvfbServer> xvfb_;
    inline static std::string xvfbWhyNot_;
};

TEST_F(DictationEndToEndTest, HoldingTheHotkeyWhileSpeakingPastesTheTextIntoTheFrontWindow) {
    std::vector<Kind> phases;
    const auto app = launchInHoldMode(phases);
    const auto model = app->delegate().model();
    ASSERT_TRUE(model->hotkeysBound().get());

    PastingClient editor(xvfb_->display());
    ASSERT_TRUE(eventually([&] { return editor.hasFocus(); }, "focus for the editor")) << editor.failure();

    // Held for more than two seconds, as the X server repeats a held key: one dictation, the panel shown.
    const auto pressed = std::chrono::steady_clock::now();
    pressHotkey();
    ASSERT_TRUE(eventually([&] { return model->phase().get().is(Kind::listening); }, "listening after the hotkey"));
    const auto* panel = dynamic_cast<const ui::PillPanel*>(app->delegate().panel().get());
    ASSERT_TRUE(panel && panel->window() && panel->window()->isVisible());
    ASSERT_TRUE(speak());
    pumpFor(std::chrono::duration_cast<std::chrono::milliseconds>(heldAtLeast -
                                                                  (std::chrono::steady_clock::now() - pressed)));

    releaseHotkey();
    EXPECT_TRUE(pastedInto(editor, said));

    ASSERT_TRUE(eventually([&] { return model->phase().get().is(Kind::idle); }, "return to idle"));
    EXPECT_EQ(phases, (std::vector<Kind>{Kind::listening, Kind::transcribing, Kind::loadingModel,
                                     Kind::preparingModel, Kind::transcribing, Kind::idle}));
    ASSERT_EQ(model->entries().get().size(), 1u);
    EXPECT_EQ(model->entries().get()[0].text, said);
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

    EXPECT_TRUE(pastedInto(editor, said));
    ASSERT_TRUE(eventually([&] { return model->phase().get().is(Kind::idle); }, "return to idle"));
    EXPECT_EQ(toasts, std::vector<std::string>{L(Phrase::toastPreparingModel)});
}

}  // namespace
}  // namespace quendel::endtoend
