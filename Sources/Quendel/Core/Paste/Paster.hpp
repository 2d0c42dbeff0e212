#pragma once

#include "Platform/Concurrency/LocalizedError.hpp"
#include "Quendel/Core/Paste/FocusHolder.hpp"
#include "Quendel/Core/PostProcessing/RichTranscript.hpp"

#include <exception>
#include <functional>
#include <memory>
#include <stop_token>
#include <vector>

namespace platform::desktop {
class Pasteboard;
struct PasteboardItem;
}  // namespace platform::desktop

namespace quendel {

// A paste sequence stopped during one of its waits.
class PasteCancelled : public platform::LocalizedError {
public:
    PasteCancelled() : LocalizedError("The paste was cancelled") {}
};

// The clipboard and synthetic pasting into the frontmost application. Used on the main thread only. The
// clipboard's previous contents are never restored: after a paste the last pasted piece stays on it.
class Paster {
public:
    using SendPaste = std::function<void()>;
    using KeysDown = std::function<bool()>;
    static constexpr double pauseBetweenPastes = 0.25;
    // How long a paste waits for the keys still held down to come up, and how often it looks.
    static constexpr double keysUpLimit = 3.0;
    static constexpr double keysUpPoll = 0.02;
    // How long a paste waits for the keyboard focus to leave a window of ours that stepped aside.
    static constexpr double focusLimit = 2.0;
    // How long the paste then leaves the window that took the focus before the first key reaches it.
    static constexpr double focusSettle = 0.15;
    // How long a paste shortcut that keeps Control down waits for its target to fetch the clipboard. Control is
    // down meanwhile, so keys the user types then would reach the window with it: short.
    static constexpr double targetLimit = 2.0;

    // A paste shortcut that keeps Control down until its target has fetched the clipboard (GNOME, whose input
    // method hands V to the program later than the modifiers): whether one is held after sendPaste(), whether
    // its target has taken the paste, and letting go (false when that failed). Empty members: the desktop's.
    struct HeldShortcut {
        std::function<bool()> held;
        std::function<bool()> taken;
        std::function<bool()> release;
    };

    // nullptr: the desktop's clipboard; an empty sendPaste: Paste::sendPaste; an empty keysDown: whether the
    // desktop's keyboard holds a key other than a modifier (platform::desktop::isNonModifierKeyDown), or, in a
    // Wayland session, any modifier the compositor reports held to a window of ours with the focus (the panel
    // on GNOME: platform::desktop::ownWindowSeesModifiersHeld).
    explicit Paster(std::shared_ptr<platform::desktop::Pasteboard> pasteboard = nullptr, SendPaste sendPaste = {},
                    KeysDown keysDown = {}, HeldShortcut heldShortcut = {});

    // Whether synthetic key events can be posted.
    bool isTrusted() const;
    // Where the desktop can be asked to trust the application. An X session has no such permission (any
    // client with XTEST may post input), so there is nothing to ask.
    void requestAccessibility();

    // Clears the clipboard and writes exactly this item; false when the clipboard refused it.
    bool write(const PasteboardItem& item);
    // One paste shortcut to the frontmost application; throws QuendelError (input).
    void sendPaste();

    // Pastes the steps one after another: text as plain text, screenshots as file items with their image.
    // Between pastes it pauses 0.25 s on the main queue (the event loop keeps running, so the application
    // can hand the clipboard to the target meanwhile). A screenshot that has gone, or that the clipboard
    // refuses, is skipped. Before each paste it waits, polling on the main queue, while keysDown() tells of keys
    // held (the dictation hotkey's, most often: until they come up, the desktop sends every key to the hotkey,
    // or the paste would carry them, and it would be lost); keys still down after keysUpLimit fail the
    // paste with QuendelError (input), the piece left on the clipboard. Where `focus` holds the keyboard focus at
    // the first paste (a desktop that gives the panel the focus: GNOME), it steps aside once the first piece is
    // on the clipboard (which other programs then may read, GNOME's taking it only from the focused window), and
    // the paste waits, up to focusLimit, until it has let the focus go, the display server has handled that, and
    // focusSettle has passed. Where a paste leaves Control down (HeldShortcut), the sequence waits, up to
    // targetLimit, until the target has fetched the clipboard, then lets Control go; a paste not taken by then
    // fails with QuendelError (input), the piece left on the clipboard. The completion
    // runs once on the main thread: with nullptr when every step was done, else with the first error of
    // sendPaste() or of the wait (the rest is not pasted) or PasteCancelled when `stop` was requested during a
    // pause.
    void pasteInOrder(std::vector<RichTranscript::Step> steps, std::function<void(std::exception_ptr)> completion,
                      std::stop_token stop = {}, FocusHolder focus = {});

    // The clipboard form of an item: images to convert become PNG data; an item without a file keeps its
    // (possibly empty) plain text.
    static platform::desktop::PasteboardItem clipboardItem(const PasteboardItem& item);

private:
    std::shared_ptr<platform::desktop::Pasteboard> pasteboard_;
    SendPaste sendPaste_;
    KeysDown keysDown_;
    HeldShortcut heldShortcut_;
};

}  // namespace quendel
