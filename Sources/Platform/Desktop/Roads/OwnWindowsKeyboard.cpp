#include "Platform/Desktop/OwnWindowsKeyboard.hpp"

#include "Platform/Desktop/KeyCodes.hpp"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QWindow>

#include <deque>

namespace platform::desktop {

namespace {

// The HotKeyModifier bit of a modifier key; 0 for another key.
std::uint32_t modifierOfKey(int key) {
    switch (key) {
        case Qt::Key_Control: return HotKeyModifier::control;
        case Qt::Key_Alt:
        case Qt::Key_AltGr: return HotKeyModifier::option;
        case Qt::Key_Meta:
        case Qt::Key_Super_L:
        case Qt::Key_Super_R: return HotKeyModifier::command;
        case Qt::Key_Shift: return HotKeyModifier::shift;
        default: return 0;
    }
}

std::uint32_t modifiersOf(Qt::KeyboardModifiers held) {
    std::uint32_t bits = 0;
    if (held & Qt::ControlModifier) bits |= HotKeyModifier::control;
    if (held & Qt::AltModifier) bits |= HotKeyModifier::option;
    if (held & Qt::MetaModifier) bits |= HotKeyModifier::command;
    if (held & Qt::ShiftModifier) bits |= HotKeyModifier::shift;
    return bits;
}

// One thing seen, numbered.
struct Sighting {
    enum class Kind { mark, focusGained, focusLost, press };
    std::uint64_t number = 0;
    Kind kind = Kind::mark;
    bool focused = false;          // mark: whether a window of ours had the focus
    std::uint32_t heldBefore = 0;  // press: the modifiers down before it; focusGained: those down as it came
    std::uint32_t heldAfter = 0;   // press: after it
};

class Watch : public QObject {
public:
    explicit Watch(QObject* parent) : QObject(parent) {
        QCoreApplication::instance()->installEventFilter(this);
        QObject::connect(qGuiApp, &QGuiApplication::focusWindowChanged, this, [this](QWindow* window) {
            held_ = 0;
            if (window) {
                // Keys already down when the focus came give no press: the toolkit knows them from the
                // compositor's word on the focus.
                add({.kind = Sighting::Kind::focusGained, .heldBefore = modifiersOf(QGuiApplication::queryKeyboardModifiers())});
            } else {
                add({.kind = Sighting::Kind::focusLost});
            }
        });
    }

    std::uint64_t mark() {
        add({.kind = Sighting::Kind::mark, .focused = QGuiApplication::focusWindow() != nullptr});
        return next_ - 1;
    }

    std::optional<bool> pressedSince(std::uint64_t mark, std::uint32_t modifiers) const {
        if (seen_.empty() || mark < seen_.front().number) return std::nullopt;
        bool allAlong = false;
        int gains = 0;
        for (const Sighting& sighting : seen_) {
            if (sighting.number < mark) continue;
            switch (sighting.kind) {
                case Sighting::Kind::mark:
                    if (sighting.number == mark) allAlong = sighting.focused;
                    break;
                case Sighting::Kind::focusGained:
                    // The focus came after the mark: what happened before it is known only where the keys were
                    // still held as it came, and only the first time.
                    allAlong = ++gains == 1 && (sighting.heldBefore & modifiers) != 0;
                    break;
                case Sighting::Kind::focusLost: allAlong = false; break;
                case Sighting::Kind::press:
                    if ((sighting.heldBefore & modifiers) == 0 && (sighting.heldAfter & modifiers) != 0) return true;
                    break;
            }
        }
        if (allAlong && QGuiApplication::focusWindow()) return false;
        return std::nullopt;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Key events reach the focused window first, then its widgets: the window's copy alone counts.
        if ((event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) && watched->isWindowType()) {
            const auto* key = static_cast<const QKeyEvent*>(event);
            const std::uint32_t modifier = modifierOfKey(key->key());
            if (modifier != 0 && !key->isAutoRepeat()) {
                const std::uint32_t before = held_;
                if (event->type() == QEvent::KeyPress) {
                    held_ |= modifier;
                    add({.kind = Sighting::Kind::press, .heldBefore = before, .heldAfter = held_});
                } else {
                    held_ &= ~modifier;
                }
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    // What is remembered: enough for a dictation's commands, however many GNOME repeats.
    static constexpr std::size_t remembered = 512;

    void add(Sighting sighting) {
        sighting.number = next_++;
        seen_.push_back(sighting);
        if (seen_.size() > remembered) seen_.pop_front();
    }

    std::uint32_t held_ = 0;
    std::uint64_t next_ = 1;
    std::deque<Sighting> seen_;
};

// One watch for each application object; it goes with it.
Watch* watch() {
    static QPointer<Watch> current;
    if (!qGuiApp) return nullptr;
    if (!current) current = new Watch(QCoreApplication::instance());
    return current;
}

}  // namespace

std::uint64_t ownWindowsKeyboardMark() {
    Watch* watching = watch();
    return watching ? watching->mark() : 0;
}

std::optional<bool> ownWindowsSawPressSince(std::uint64_t mark, std::uint32_t modifiers) {
    const Watch* watching = watch();
    if (!watching || mark == 0) return std::nullopt;
    return watching->pressedSince(mark, modifiers);
}

}  // namespace platform::desktop
