#pragma once

#include "Quendel/Core/Hotkeys/Hotkey.hpp"
#include "Quendel/UI/Settings/KeyEvents.hpp"

#include <QWidget>

#include <cstdint>
#include <functional>
#include <map>
#include <string>

namespace quendel::ui {

// A self-contained key cap that records a key combination or an extra mouse button with its modifiers. A click
// starts recording; a capture, Escape or the loss of the keyboard focus ends it. Unlike the settings page's field it
// insists on Control, Option or Command for keys that would type, refuses the two main mouse buttons and takes no
// lone modifier. Its owner keeps the hotkey text: the view only reports what it recorded.
class HotkeyRecorderView : public KeyRecordingView {
public:
    explicit HotkeyRecorderView(QWidget* parent = nullptr);

    std::string combination;  // shown while idle; set by the owner
    std::function<void(const std::string&)> onCapture;
    std::function<void(bool recording)> onRecordingChange;
    std::function<void(const std::string& message)> onReject;

    bool isRecording() const { return recording_; }
    // The text drawn on the key cap now.
    QString shownText() const;

    // A key went down, or an extra mouse button was pressed, while the view records.
    void keyDown(const KeyEvent& event);
    void otherMouseDown(int buttonNumber, std::uint64_t modifierFlags);

    // Virtual key code to key name: every code of the hotkey key table once, 36 as "return".
    static const std::map<std::uint16_t, std::string>& namesByKeyCode();

    QSize sizeHint() const override { return {132, 26}; }

protected:
    bool takesAllKeys() const override { return recording_; }
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void setRecording(bool recording);
    void finish(std::uint64_t modifierFlags, const std::string& key);
    void endRecording();

    bool recording_ = false;
};

}  // namespace quendel::ui
