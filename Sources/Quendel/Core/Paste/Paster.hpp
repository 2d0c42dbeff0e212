#pragma once

#include "Platform/Concurrency/LocalizedError.hpp"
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
    static constexpr double pauseBetweenPastes = 0.25;

    // nullptr: the desktop's clipboard; an empty sendPaste: Paste::sendPaste.
    explicit Paster(std::shared_ptr<platform::desktop::Pasteboard> pasteboard = nullptr, SendPaste sendPaste = {});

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
    // refuses, is skipped. The completion runs once on the main thread: with nullptr when every step was
    // done, else with the first error of sendPaste() (the rest is not pasted) or PasteCancelled when `stop`
    // was requested during a pause.
    void pasteInOrder(std::vector<RichTranscript::Step> steps, std::function<void(std::exception_ptr)> completion,
                      std::stop_token stop = {});

    // The clipboard form of an item: images to convert become PNG data; an item without a file keeps its
    // (possibly empty) plain text.
    static platform::desktop::PasteboardItem clipboardItem(const PasteboardItem& item);

private:
    std::shared_ptr<platform::desktop::Pasteboard> pasteboard_;
    SendPaste sendPaste_;
};

}  // namespace quendel
