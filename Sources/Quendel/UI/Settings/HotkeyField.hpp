#pragma once

#include "Quendel/Core/Hotkeys/Hotkey.hpp"
#include "Quendel/UI/Settings/KeyEvents.hpp"

#include <QAbstractButton>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>
#include <map>
#include <string>

namespace quendel::ui {

class FocusRing;
class StateFade;
class TokenLabel;

// What sits behind a hotkey field's key cap and hears the keyboard and the extra mouse buttons: while recording it
// holds the keyboard focus and turns the next key or key combination, lone modifier side or extra mouse button into
// a hotkey choice, a cancellation (Escape) or a refusal. Key presses that would otherwise be shortcuts (a menu's
// Ctrl+Q, Tab's focus move) reach it as plain keys while it records.
class HotkeyCatcherView : public KeyRecordingView {
public:
    explicit HotkeyCatcherView(QWidget* parent = nullptr);

    bool isRecording() const { return recording_; }
    // Starting or ending a recording forgets which modifier keys it saw going down.
    void setRecording(bool recording);
    std::function<void(const Hotkey::Choice&)> onCapture;
    std::function<void()> onCancel;
    std::function<void(const std::string&)> onReject;
    // The modifiers held so far changed: their names as a combination begun ("Ctrl+Alt+…"), empty when none.
    std::function<void(const std::string&)> onHeld;

    // A key went down or came up, or an extra mouse button was pressed. A modifier side going down may begin a
    // combination: it is taken alone only when it comes up again with no other key pressed since it went down.
    void keyDown(const KeyEvent& event);
    void keyUp(const KeyEvent& event);
    void otherMouseDown(int buttonNumber);

protected:
    bool takesAllKeys() const override { return recording_; }
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void takeKey(QKeyEvent& event, bool down);
    void refuseUnknownKey();

    bool recording_ = false;
    void tellHeld();

    // Modifier keys seen going down and not yet up, with the modifier flag each stands for (0: none, Caps Lock).
    std::map<std::uint16_t, std::uint64_t> heldModifiers_;
    std::optional<std::uint16_t> loneModifier_;  // the side that is alone so far, taken when it comes up
};

// The key cap of a hotkey field: the stored hotkey as its display text, or "Press a key" while recording, on a
// fill that follows hover and recording.
class HotkeyKeyCap : public QAbstractButton {
public:
    explicit HotkeyKeyCap(QWidget* parent = nullptr);

    void setRecording(bool recording);
    bool hovering() const { return hovering_; }
    QColor fillColor() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    bool recording_ = false;
    bool hovering_ = false;
    StateFade* fade_;
};

// The control of the settings page's hotkey rows: the key cap, and under it the refusal of the last key while
// recording or the caution that came with the last capture. A click starts recording; the next capture is written
// at once through `store`, Escape cancels. Its recording, problem and caution live as long as the field.
class HotkeyField : public QWidget {
public:
    HotkeyField(std::function<std::string()> combination, std::function<void(const std::string&)> store,
                QWidget* parent = nullptr);

    // Shows the stored hotkey again (the settings changed).
    void refresh();

    bool recording() const { return recording_; }
    const std::optional<std::string>& problem() const { return problem_; }
    const std::optional<std::string>& caution() const { return caution_; }
    // The line under the key cap as shown now (problem while recording, else caution), if any.
    std::optional<std::string> message() const;
    HotkeyKeyCap* keyCap() const { return keyCap_; }
    HotkeyCatcherView* catcher() const { return catcher_; }
    TokenLabel* messageLabel() const { return message_; }

    static constexpr int width = 132;

private:
    void setRecording(bool recording);
    void showState();

    std::function<std::string()> combination_;
    std::function<void(const std::string&)> store_;
    bool recording_ = false;
    std::optional<std::string> problem_;
    std::optional<std::string> caution_;
    std::string held_;  // the modifiers held while recording, as shown
    HotkeyCatcherView* catcher_;
    HotkeyKeyCap* keyCap_;
    FocusRing* ring_;
    TokenLabel* message_;
};

}  // namespace quendel::ui
