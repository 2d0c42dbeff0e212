#include "Quendel/Localization/Localization.hpp"
#include "Quendel/UI/Design/TokenLabel.hpp"
#include "Quendel/UI/Settings/HotkeyField.hpp"
#include "Quendel/UI/Settings/HotkeyRecorderView.hpp"
#include "Quendel/UI/Settings/SettingsView.hpp"

#include "Quendel/UI/UITesting.hpp"

#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QTest>

namespace quendel::ui {
namespace {

using testing::AppModelHarness;
using testing::PhysicalKey;
using testing::sendKey;

// X hardware key codes (evdev + 8) and keysyms of a US keyboard.
const PhysicalKey keyA{Qt::Key_A, 38, 0x61};
const PhysicalKey keyD{Qt::Key_D, 40, 0x64};
const PhysicalKey keyH{Qt::Key_H, 43, 0x68};
const PhysicalKey keyK{Qt::Key_K, 45, 0x6b};
const PhysicalKey keyQ{Qt::Key_Q, 24, 0x71};
const PhysicalKey keyF5{Qt::Key_F5, 71, 0xffc2};
const PhysicalKey keyTab{Qt::Key_Tab, 23, 0xff09};
const PhysicalKey keyEscape{Qt::Key_Escape, 9, 0xff1b};
const PhysicalKey keyReturn{Qt::Key_Return, 36, 0xff0d};
const PhysicalKey keypadEnter{Qt::Key_Enter, 104, 0xff8d};
const PhysicalKey keypad7{Qt::Key_7, 79, 0xffb7};
const PhysicalKey volumeMute{Qt::Key_VolumeMute, 121, 0x1008ff12};
const PhysicalKey controlLeft{Qt::Key_Control, 37, 0xffe3};
const PhysicalKey controlRight{Qt::Key_Control, 105, 0xffe4};
const PhysicalKey shiftLeft{Qt::Key_Shift, 50, 0xffe1};
const PhysicalKey altLeft{Qt::Key_Alt, 64, 0xffe9};
const PhysicalKey altRight{Qt::Key_Alt, 108, 0xffea};
const PhysicalKey superRight{Qt::Key_Meta, 134, 0xffec};
const PhysicalKey capsLock{Qt::Key_CapsLock, 66, 0xffe5};

const std::string shadowsTyping =
    "This key will stop typing in every other app while Quendel is running";
const std::string accessibility = "This works through input control. If it does nothing, grant it on the About page";

// Presses the keys one after another, each with the modifiers pressed before it held, then lets them go in the
// reverse order, as fingers play a combination.
void playInTurn(QWidget* to, const std::vector<PhysicalKey>& keys) {
    const auto modifierOf = [](const PhysicalKey& key) -> Qt::KeyboardModifiers {
        switch (key.qtKey) {
            case Qt::Key_Control: return Qt::ControlModifier;
            case Qt::Key_Alt: return Qt::AltModifier;
            case Qt::Key_Shift: return Qt::ShiftModifier;
            case Qt::Key_Meta: return Qt::MetaModifier;
            default: return {};
        }
    };
    Qt::KeyboardModifiers held;
    for (const PhysicalKey& key : keys) {
        sendKey(to, key, held);
        held |= modifierOf(key);
    }
    for (auto key = keys.rbegin(); key != keys.rend(); ++key) {
        held &= ~modifierOf(*key);
        sendKey(to, *key, held, true);
    }
}

class HotkeyCapture : public ::testing::Test {
protected:
    static void SetUpTestSuite() { testing::ensureApplication(); }

    // The settings page in an active window, its dictation field recording.
    void open() {
        h.start();
        page = std::make_unique<SettingsView>(h.model);
        page->resize(700, 900);
        page->show();
        page->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(page.get()));
        startRecording(page->dictateField());
    }
    void startRecording(HotkeyField* field) {
        field->keyCap()->click();
        ASSERT_TRUE(testing::processUntil([&] { return field->catcher()->hasFocus(); }));
    }
    static QWidget* focus() { return QApplication::focusWidget(); }
    std::string dictate() const { return h.model->settings().get().dictateHotkey; }

    AppModelHarness h;
    std::unique_ptr<SettingsView> page;
};

TEST_F(HotkeyCapture, TheNextKeyOrSideOrButtonBecomesTheHotkey) {
    struct Case {
        const char* what;
        std::function<void(QWidget*)> act;
        std::string combination;
        std::optional<std::string> caution;
    };
    const std::vector<Case> cases{
        {"a lone letter types elsewhere", [](QWidget* w) { sendKey(w, keyA); }, "a", shadowsTyping},
        {"a function key stands alone", [](QWidget* w) { sendKey(w, keyF5); }, "f5", std::nullopt},
        {"held modifiers in their order", [](QWidget* w) {
             sendKey(w, keyD, Qt::MetaModifier | Qt::AltModifier | Qt::ControlModifier);
         }, "ctrl+alt+cmd+d", std::nullopt},
        {"shift alone does not guard", [](QWidget* w) { sendKey(w, keyK, Qt::ShiftModifier); }, "shift+k", shadowsTyping},
        {"tab is a key, not a focus move", [](QWidget* w) { sendKey(w, keyTab); }, "tab", shadowsTyping},
        {"control, option and H one after another", [](QWidget* w) { playInTurn(w, {controlLeft, altLeft, keyH}); },
         "ctrl+alt+h", std::nullopt},
        {"the right control pressed and let go", [](QWidget* w) { playInTurn(w, {controlRight}); }, "rctrl", accessibility},
        {"the left control pressed and let go", [](QWidget* w) { playInTurn(w, {controlLeft}); }, "lctrl", accessibility},
        {"the left shift", [](QWidget* w) { playInTurn(w, {shiftLeft}); }, "lshift", accessibility},
        {"the right option", [](QWidget* w) { playInTurn(w, {altRight}); }, "ralt", accessibility},
        {"the right command", [](QWidget* w) { playInTurn(w, {superRight}); }, "rcmd", accessibility},
        {"the middle button", [](QWidget* w) { testing::clickWith(w, Qt::MiddleButton); }, "mouse2", accessibility},
        {"the back button", [](QWidget* w) { testing::clickWith(w, Qt::BackButton); }, "mouse3", accessibility},
        {"the forward button with a modifier", [](QWidget* w) {
             testing::clickWith(w, Qt::ForwardButton, Qt::ControlModifier);
         }, "mouse4", accessibility},
    };
    open();
    HotkeyField* field = page->dictateField();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (!field->recording()) startRecording(field);
        const std::size_t bindings = h.hotkeys->registered.size();
        // Mouse buttons land on the key cap in front of the catcher; keys on the focus.
        c.act(c.combination.rfind("mouse", 0) == 0 ? static_cast<QWidget*>(field->keyCap()) : focus());
        EXPECT_EQ(dictate(), c.combination);
        EXPECT_FALSE(field->recording());
        EXPECT_EQ(field->caution(), c.caution);
        EXPECT_EQ(field->message(), c.caution);
        EXPECT_EQ(field->messageLabel()->isVisibleTo(field), c.caution.has_value());
        // Stored and bound again at once: both hotkeys, the new one first.
        ASSERT_EQ(h.hotkeys->registered.size(), bindings + 2);
        EXPECT_EQ(h.hotkeys->registered[bindings].text, c.combination);
        EXPECT_EQ(field->keyCap()->text().toStdString(), Hotkey::display(c.combination));
    }
}

TEST_F(HotkeyCapture, RefusalsAndEscape) {
    open();
    HotkeyField* field = page->dictateField();
    EXPECT_EQ(field->keyCap()->text(), QStringLiteral("Press a key"));
    EXPECT_EQ(field->keyCap()->toolTip().toStdString(),
              "Press a key, a combination, a modifier such as the right Super, or a side button on the mouse. Esc cancels");

    // The focus moving elsewhere does not end recording; the next drawing asks for the keyboard again.
    page->modePicker()->setFocus();
    EXPECT_FALSE(field->catcher()->hasFocus());
    EXPECT_TRUE(field->recording());
    h.model->updateSettings([](Settings& s) { s.autoPaste = !s.autoPaste; });
    EXPECT_TRUE(testing::processUntil([&] { return field->catcher()->hasFocus(); }));

    // A key without a name: refused, still recording; Caps Lock, a modifier of no side, is ignored.
    sendKey(focus(), volumeMute);
    EXPECT_TRUE(field->recording());
    EXPECT_EQ(field->problem(), "That key cannot be assigned");
    EXPECT_EQ(field->messageLabel()->text().toStdString(), "That key cannot be assigned");
    sendKey(focus(), capsLock);
    EXPECT_TRUE(field->recording());
    EXPECT_EQ(dictate(), "ctrl+alt+cmd+d");

    // Then a good key: the problem goes and the key is stored.
    sendKey(focus(), keyA);
    EXPECT_EQ(dictate(), "a");
    EXPECT_FALSE(field->problem().has_value());

    // Escape keeps the stored key, the caution and (unseen) the problem.
    startRecording(field);
    sendKey(focus(), volumeMute);
    sendKey(focus(), keyEscape);
    EXPECT_FALSE(field->recording());
    EXPECT_EQ(dictate(), "a");
    EXPECT_EQ(field->caution(), shadowsTyping);
    EXPECT_EQ(field->problem(), "That key cannot be assigned");
    EXPECT_EQ(field->message(), shadowsTyping);  // the problem shows only while recording
    EXPECT_EQ(field->keyCap()->text(), QStringLiteral("A"));
    EXPECT_EQ(field->keyCap()->toolTip(), QStringLiteral("Set the key"));
}

// A modifier going down may be the start of a combination: it is taken alone only when it comes up again with no
// other key pressed in between.
TEST_F(HotkeyCapture, ALoneModifierIsTakenOnlyWhenLetGoWithNothingBetween) {
    open();
    HotkeyField* field = page->dictateField();
    const std::size_t bindings = h.hotkeys->registered.size();
    QWidget* catcher = field->catcher();

    // Control down: nothing stored, nothing bound, still recording, the field showing the combination begun;
    // then option and H make the combination.
    EXPECT_EQ(field->keyCap()->text(), "Press a key");
    sendKey(catcher, controlLeft);
    EXPECT_EQ(dictate(), "ctrl+alt+cmd+d");
    EXPECT_TRUE(field->recording());
    EXPECT_EQ(h.hotkeys->registered.size(), bindings);
    EXPECT_EQ(field->keyCap()->text(), "Ctrl+…");
    sendKey(catcher, altLeft, Qt::ControlModifier);
    EXPECT_EQ(dictate(), "ctrl+alt+cmd+d");
    EXPECT_EQ(field->keyCap()->text(), "Ctrl+Alt+…");
    sendKey(catcher, altLeft, Qt::ControlModifier, true);  // let go again: only control is held
    EXPECT_EQ(field->keyCap()->text(), "Ctrl+…");
    sendKey(catcher, altLeft, Qt::ControlModifier);
    sendKey(catcher, keyH, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_EQ(dictate(), "ctrl+alt+h");
    EXPECT_FALSE(field->recording());
    // Letting the keys go afterwards changes nothing.
    sendKey(catcher, keyH, Qt::ControlModifier | Qt::AltModifier, true);
    sendKey(catcher, altLeft, Qt::ControlModifier, true);
    sendKey(catcher, controlLeft, {}, true);
    EXPECT_EQ(dictate(), "ctrl+alt+h");
    EXPECT_EQ(h.hotkeys->registered.size(), bindings + 2);

    struct Case {
        const char* what;
        std::function<void()> act;
    };
    const std::vector<Case> untaken{
        {"two modifiers together", [&] { playInTurn(catcher, {controlLeft, shiftLeft}); }},
        {"a refused key between", [&] {
             sendKey(catcher, controlLeft);
             sendKey(catcher, volumeMute, Qt::ControlModifier);
             sendKey(catcher, controlLeft, {}, true);
         }},
        {"a modifier already held as recording began", [&] { sendKey(catcher, altRight, {}, true); }},
        {"the other side of the pair let go", [&] {
             sendKey(catcher, controlLeft);
             sendKey(catcher, controlRight, Qt::ControlModifier, true);
         }},
    };
    for (const Case& c : untaken) {
        SCOPED_TRACE(c.what);
        startRecording(field);
        c.act();
        EXPECT_TRUE(field->recording());
        EXPECT_EQ(dictate(), "ctrl+alt+h");
        sendKey(catcher, keyEscape);
        EXPECT_FALSE(field->recording());
        EXPECT_EQ(dictate(), "ctrl+alt+h");
    }

    // A control held when a mouse button was taken is not taken when it comes up in the next recording.
    startRecording(field);
    sendKey(catcher, controlLeft);
    testing::clickWith(field->keyCap(), Qt::MiddleButton, Qt::ControlModifier);
    EXPECT_EQ(dictate(), "mouse2");
    startRecording(field);
    sendKey(catcher, controlLeft, {}, true);
    EXPECT_TRUE(field->recording());
    EXPECT_EQ(dictate(), "mouse2");

    // Auto-repeated presses of the held key do not count as another key.
    sendKey(catcher, controlRight);
    QKeyEvent repeat(QEvent::KeyPress, controlRight.qtKey, Qt::ControlModifier, controlRight.scanCode,
                     controlRight.keysym, 0, QString(), true);
    QApplication::sendEvent(catcher, &repeat);
    sendKey(catcher, controlRight, {}, true);
    EXPECT_EQ(dictate(), "rctrl");
    EXPECT_EQ(field->caution(), accessibility);
    EXPECT_EQ(h.hotkeys->registered.size(), bindings + 6);
}

// Ctrl+Q (Command-Q on the Mac) is a hotkey while recording, not the quit command.
TEST_F(HotkeyCapture, ShortcutsOfTheWindowDoNotRunWhileRecording) {
    open();
    int quits = 0;
    QAction quit(page.get());
    quit.setShortcut(QKeySequence(Qt::META | Qt::Key_Q));
    quit.setShortcutContext(Qt::ApplicationShortcut);
    QObject::connect(&quit, &QAction::triggered, [&] { ++quits; });
    page->addAction(&quit);

    sendKey(focus(), keyQ, Qt::MetaModifier);
    EXPECT_EQ(quits, 0);
    EXPECT_EQ(dictate(), "cmd+q");
    // Not recording: the same keys are the window's shortcut again.
    sendKey(focus() ? focus() : page.get(), keyQ, Qt::MetaModifier);
    EXPECT_EQ(quits, 1);
}

TEST_F(HotkeyCapture, TheTwoRowsCaptureApartAndMayHoldTheSameKey) {
    open();
    sendKey(focus(), keyF5);
    startRecording(page->deleteField());
    EXPECT_TRUE(page->deleteField()->recording());
    EXPECT_FALSE(page->dictateField()->recording());
    sendKey(focus(), keyF5);
    EXPECT_EQ(h.model->settings().get().dictateHotkey, "f5");
    EXPECT_EQ(h.model->settings().get().deleteHotkey, "f5");
    // A taken combination is stored all the same; the model tells of it.
    h.hotkeys->taken.insert("f6");
    startRecording(page->deleteField());
    sendKey(focus(), PhysicalKey{Qt::Key_F6, 72, 0xffc3});
    EXPECT_EQ(h.model->settings().get().deleteHotkey, "f6");
    EXPECT_EQ(h.toasts.back(), "That combination belongs to another app");
}

// ---- The standalone recorder

class Recorder : public ::testing::Test {
protected:
    static void SetUpTestSuite() { testing::ensureApplication(); }
    void SetUp() override {
        Localization::shared().setLanguage(AppLanguage::english);
        window.resize(200, 60);
        view = new HotkeyRecorderView(&window);
        view->combination = "ctrl+alt+cmd+d";
        view->onCapture = [this](const std::string& combination) {
            captured.push_back(combination);
            view->combination = combination;
        };
        view->onReject = [this](const std::string& message) { rejected.push_back(message); };
        view->onRecordingChange = [this](bool recording) { changes.push_back(recording); };
        window.show();
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    }
    void TearDown() override { Localization::shared().setLanguage(previousLanguage); }
    void record() {
        testing::clickWith(view, Qt::LeftButton);
        ASSERT_TRUE(view->isRecording());
        ASSERT_TRUE(view->hasFocus());
    }

    // What the callbacks write outlives the window, whose end takes the focus from the view once more.
    std::vector<std::string> captured, rejected;
    std::vector<bool> changes;
    AppLanguage previousLanguage = Localization::shared().language();
    QWidget window;
    HotkeyRecorderView* view = nullptr;
};

TEST_F(Recorder, RecordsCombinationsWithTheirModifiersAndRefusesTypingKeys) {
    struct Case {
        std::function<void(QWidget*)> act;
        std::optional<std::string> captured;
        std::optional<std::string> rejected;
    };
    const std::string needsModifier = "Add Ctrl, Alt or Super, or any text field will swallow the combination first";
    const std::vector<Case> cases{
        {[](QWidget* w) { sendKey(w, keyK, Qt::MetaModifier | Qt::ShiftModifier); }, "shift+cmd+k", {}},
        {[](QWidget* w) { sendKey(w, keyA, Qt::ShiftModifier); }, {}, needsModifier},
        {[](QWidget* w) { sendKey(w, keyF5); }, "f5", {}},
        {[](QWidget* w) { sendKey(w, keypad7, Qt::KeypadModifier); }, "num7", {}},
        {[](QWidget* w) { sendKey(w, keyReturn, Qt::ControlModifier); }, "ctrl+return", {}},
        {[](QWidget* w) { sendKey(w, keypadEnter, Qt::ControlModifier | Qt::KeypadModifier); }, "ctrl+numenter", {}},
        {[](QWidget* w) { sendKey(w, volumeMute, Qt::ControlModifier); }, {}, "That key is not supported"},
        {[](QWidget* w) { testing::clickWith(w, Qt::MiddleButton, Qt::AltModifier); }, "alt+mouse2", {}},
        {[](QWidget* w) { static_cast<HotkeyRecorderView*>(w)->otherMouseDown(1, 0); }, {},
         "The left and right buttons belong to the system"},
        // A combination played key after key is recorded when its key goes down.
        {[](QWidget* w) { playInTurn(w, {controlLeft, altLeft, keyH}); }, "ctrl+alt+h", {}},
        // A lone modifier is only held, never recorded, also when it is let go.
        {[](QWidget* w) { playInTurn(w, {controlRight}); }, {}, {}},
    };
    for (const Case& c : cases) {
        if (!view->isRecording()) record();
        captured.clear();
        rejected.clear();
        c.act(view);
        EXPECT_EQ(captured.empty() ? std::nullopt : std::optional(captured.back()), c.captured);
        EXPECT_EQ(rejected.empty() ? std::nullopt : std::optional(rejected.back()), c.rejected);
        // A capture ends recording (and shows the new combination at once); a refusal does not.
        EXPECT_EQ(view->isRecording(), !c.captured.has_value());
        if (c.captured) {
            EXPECT_EQ(view->shownText().toStdString(), Hotkey::display(*c.captured));
        }
    }
}

TEST_F(Recorder, EscapeReportsNothingAndEndsRecordingTwice) {
    record();
    EXPECT_EQ(view->shownText(), QStringLiteral("Press a combination…"));
    changes.clear();
    sendKey(view, keyEscape);
    EXPECT_TRUE(captured.empty());
    EXPECT_EQ(view->combination, "ctrl+alt+cmd+d");
    EXPECT_FALSE(view->isRecording());
    // Once directly and once more as the focus goes.
    EXPECT_EQ(changes, (std::vector<bool>{false, false}));
    EXPECT_FALSE(view->hasFocus());

    view->combination.clear();
    EXPECT_TRUE(view->shownText().isEmpty());
    testing::saveScreen(view, "hotkey-recorder-idle", {132, 26});
}

}  // namespace
}  // namespace quendel::ui
