#pragma once

#include "Quendel/Core/Hotkeys/Hotkey.hpp"

#include <QWidget>
#include <Qt>

#include <cstdint>
#include <optional>

class QKeyEvent;

namespace quendel::ui {

// What a Qt key press is in the hotkeys' own terms: the virtual key code of the physical key (from the event's
// keysym, else from its hardware key through the X keyboard map) and the modifier flags held with it. Nothing
// when the key has no virtual key code.
std::optional<KeyEvent> keyEvent(const QKeyEvent& event);

// The virtual key code of Escape, which cancels a recording.
inline constexpr std::uint16_t escapeKeyCode = 53;

// The event modifier flags (platform::desktop::EventFlag) of Qt's modifiers: Control, Alt as Option, Shift and
// Meta (the Super key) as Command.
std::uint64_t modifierFlags(Qt::KeyboardModifiers modifiers);

// The desktop's number of a mouse button: 0 left, 1 right, 2 middle, 3 and up the extra (side) buttons; -1 for none.
int buttonNumber(Qt::MouseButton button);

// Whether a virtual key code names a modifier key (Command, Shift, Caps Lock, Option, Control, Fn, either side):
// pressing one changes the held modifiers rather than typing.
bool isModifierKey(std::uint16_t keyCode);

// A view that records hotkeys: while it records, every key reaches its key-press handler as a plain key, also
// one that would be a shortcut somewhere (a menu's Ctrl+Q) or would move the focus (Tab), so no command runs.
class KeyRecordingView : public QWidget {
public:
    using QWidget::QWidget;

protected:
    virtual bool takesAllKeys() const = 0;
    bool event(QEvent* event) override;
};

}  // namespace quendel::ui
