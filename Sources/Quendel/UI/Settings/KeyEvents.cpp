#include "Quendel/UI/Settings/KeyEvents.hpp"

#include "Platform/Desktop/GlobalEvents.hpp"
#include "Platform/Desktop/KeyCodes.hpp"

#include <QGuiApplication>
#include <QKeyEvent>

#include <bit>

namespace quendel::ui {

namespace {

namespace EventFlag = platform::desktop::EventFlag;
namespace VirtualKey = platform::desktop::VirtualKey;

constexpr std::uint32_t escapeKeysym = 0xff1b;

// A key event without native details (made by the program itself): printable keys carry their Latin keysym
// as their Qt key; Escape is the one other key that matters while recording.
std::optional<std::uint32_t> keysymOfQtKey(int key) {
    if (key >= 0x20 && key <= 0x7e) return static_cast<std::uint32_t>(key);
    if (key == Qt::Key_Escape) return escapeKeysym;
    return std::nullopt;
}

}  // namespace

std::uint64_t modifierFlags(Qt::KeyboardModifiers modifiers) {
    std::uint64_t flags = 0;
    if (modifiers & Qt::ControlModifier) flags |= EventFlag::control;
    if (modifiers & Qt::AltModifier) flags |= EventFlag::option;
    if (modifiers & Qt::ShiftModifier) flags |= EventFlag::shift;
    if (modifiers & Qt::MetaModifier) flags |= EventFlag::command;
    return flags;
}

std::optional<KeyEvent> keyEvent(const QKeyEvent& event) {
    std::optional<std::uint16_t> code;
    if (event.nativeVirtualKey() != 0) code = platform::desktop::keyCodeForKeysym(event.nativeVirtualKey());
    // A keysym of another script (a Cyrillic layout): the key's place on the keyboard through the X keyboard map.
    if (!code && event.nativeScanCode() != 0 && QGuiApplication::platformName() == QLatin1String("xcb")) {
        code = platform::desktop::GlobalEvents::shared()->keyCodeForX11Keycode(event.nativeScanCode());
    }
    if (!code && event.nativeVirtualKey() == 0 && event.nativeScanCode() == 0) {
        if (const auto keysym = keysymOfQtKey(event.key())) code = platform::desktop::keyCodeForKeysym(*keysym);
    }
    if (!code) return std::nullopt;
    return KeyEvent{*code, modifierFlags(event.modifiers())};
}

int buttonNumber(Qt::MouseButton button) {
    // Qt's button bits run left, right, middle, back (the first extra button), forward and on: the desktop's order.
    if (button == Qt::NoButton) return -1;
    return std::countr_zero(static_cast<unsigned>(button));
}

bool KeyRecordingView::event(QEvent* event) {
    if (takesAllKeys()) {
        // Taking the shortcut offer makes the key arrive as a plain key press.
        if (event->type() == QEvent::ShortcutOverride) {
            event->accept();
            return true;
        }
        // Tab and Backtab too, which would otherwise move the focus before any key handler sees them.
        if (event->type() == QEvent::KeyPress) {
            keyPressEvent(static_cast<QKeyEvent*>(event));
            return true;
        }
    }
    return QWidget::event(event);
}

bool isModifierKey(std::uint16_t keyCode) {
    return keyCode >= VirtualKey::rightCommand && keyCode <= VirtualKey::function;
}

}  // namespace quendel::ui
