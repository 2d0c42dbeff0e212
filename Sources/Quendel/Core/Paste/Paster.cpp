#include "Quendel/Core/Paste/Paster.hpp"

#include "Platform/Concurrency/MainQueue.hpp"
#include "Platform/Desktop/ImageConversion.hpp"
#include "Platform/Desktop/Pasteboard.hpp"
#include "Platform/Desktop/SyntheticEvents.hpp"
#include "Platform/Desktop/ToolkitWindows.hpp"
#include "Quendel/Core/Paste/Paste.hpp"
#include "Quendel/Core/Support/QuendelError.hpp"
#include "Quendel/Localization/Localization.hpp"

#include <cmath>

namespace quendel {

namespace {

// How many looks at the keyboard a paste may spend waiting for held keys to come up, and for the keyboard focus
// to leave our windows.
const int keysUpLooks = static_cast<int>(std::lround(Paster::keysUpLimit / Paster::keysUpPoll));
const int focusLooks = static_cast<int>(std::lround(Paster::focusLimit / Paster::keysUpPoll));
const int targetLooks = static_cast<int>(std::lround(Paster::targetLimit / Paster::keysUpPoll));

// One run of pasteInOrder, kept alive by the main queue between its steps.
struct Sequence : std::enable_shared_from_this<Sequence> {
    std::vector<RichTranscript::Step> steps;
    std::size_t index = 0;
    bool nothingPastedYet = true;
    std::function<void(std::exception_ptr)> completion;
    std::stop_token stop;
    std::shared_ptr<platform::desktop::Pasteboard> pasteboard;
    Paster::SendPaste sendPaste;
    Paster::KeysDown keysDown;
    FocusHolder focus;
    Paster::HeldShortcut held;
    bool steppedAside = false;

    // Every step after the first successful paste, done or skipped, waits its turn first.
    void next() {
        if (index == steps.size()) {
            completion(nullptr);
            return;
        }
        if (nothingPastedYet) {
            runStep();
            return;
        }
        platform::MainQueue::shared().after(Paster::pauseBetweenPastes, [self = shared_from_this()] {
            if (self->stop.stop_requested()) {
                self->completion(std::make_exception_ptr(PasteCancelled()));
                return;
            }
            self->runStep();
        });
    }

    void runStep() {
        const RichTranscript::Step& step = steps[index++];
        try {
            if (step.kind == RichTranscript::Step::Kind::text) {
                pasteboard->clearContents();
                pasteboard->write(platform::desktop::PasteboardItem{.string = step.text});
            } else {
                const std::optional<PasteboardItem> item = RichTranscript::pasteboardItem(step.file);
                if (!item) return next();
                pasteboard->clearContents();
                if (!pasteboard->write(Paster::clipboardItem(*item))) return next();
            }
        } catch (...) {
            completion(std::current_exception());
            return;
        }
        pasteWhenKeysAreUp(keysUpLooks);
    }

    // The paste goes out once no key but the modifiers is down (held modifiers are let go by the paste
    // itself); `looksLeft` bounds the wait.
    void pasteWhenKeysAreUp(int looksLeft) {
        if (keysDown()) {
            if (looksLeft <= 0) {
                completion(std::make_exception_ptr(QuendelError::input(L(Phrase::errorPasteKeysHeld))));
                return;
            }
            lookAgain([looksLeft](Sequence& self) { self.pasteWhenKeysAreUp(looksLeft - 1); });
            return;
        }
        // A window of ours with the keyboard focus (the panel, where the desktop gave it the focus) would take
        // the paste: it steps aside first, and the paste waits until the focus has gone back.
        if (!steppedAside && holdsFocus()) {
            steppedAside = true;
            if (focus.stepAside) focus.stepAside();
            pasteOnceFocusLeft(focusLooks);
            return;
        }
        paste();
    }

    // `looksLeft` bounds the wait; a window of ours that keeps the focus then takes the paste.
    void pasteOnceFocusLeft(int looksLeft) {
        if (holdsFocus() && looksLeft > 0) {
            lookAgain([looksLeft](Sequence& self) { self.pasteOnceFocusLeft(looksLeft - 1); });
            return;
        }
        // Our side has let go; once the display server has handled that too, the focus is where it went next.
        // The target then gets a moment to take the focus in before the first key.
        platform::desktop::displayServerCaughtUp();
        lookAgain([](Sequence& self) { self.paste(); }, Paster::focusSettle);
    }

    bool holdsFocus() const { return focus.holdsFocus && focus.holdsFocus(); }

    // Runs `then` a poll interval (or `delay`) later, unless the sequence was stopped meanwhile.
    void lookAgain(std::function<void(Sequence&)> then, double delay = Paster::keysUpPoll) {
        platform::MainQueue::shared().after(delay, [self = shared_from_this(), then = std::move(then)] {
            if (self->stop.stop_requested()) {
                self->completion(std::make_exception_ptr(PasteCancelled()));
                return;
            }
            then(*self);
        });
    }

    void paste() {
        try {
            sendPaste();
        } catch (...) {
            completion(std::current_exception());
            return;
        }
        if (held.held()) {
            awaitTarget(targetLooks);
            return;
        }
        pasted();
    }

    // Control stays down until the target has fetched the clipboard, or `looksLeft` runs out; it is let go
    // whatever happens, a stop included.
    void awaitTarget(int looksLeft) {
        if (!held.taken() && looksLeft > 0 && !stop.stop_requested()) {
            platform::MainQueue::shared().after(Paster::keysUpPoll, [self = shared_from_this(), looksLeft] {
                self->awaitTarget(looksLeft - 1);
            });
            return;
        }
        const bool taken = held.taken();
        const bool letGo = held.release();
        if (stop.stop_requested()) {
            completion(std::make_exception_ptr(PasteCancelled()));
        } else if (!letGo) {
            completion(std::make_exception_ptr(QuendelError::input(L(Phrase::errorCannotSendPaste))));
        } else if (!taken) {
            completion(std::make_exception_ptr(QuendelError::input(L(Phrase::errorPasteNotTaken))));
        } else {
            pasted();
        }
    }

    void pasted() {
        nothingPastedYet = false;
        next();
    }
};

}  // namespace

Paster::Paster(std::shared_ptr<platform::desktop::Pasteboard> pasteboard, SendPaste sendPaste, KeysDown keysDown,
               HeldShortcut heldShortcut)
    : pasteboard_(pasteboard ? std::move(pasteboard) : platform::desktop::Pasteboard::general()),
      sendPaste_(sendPaste ? std::move(sendPaste) : SendPaste(Paste::sendPaste)),
      keysDown_(keysDown ? std::move(keysDown) : KeysDown([] {
          return platform::desktop::isNonModifierKeyDown() || platform::desktop::ownWindowSeesModifiersHeld();
      })),
      heldShortcut_(std::move(heldShortcut)) {
    if (!heldShortcut_.held) heldShortcut_.held = platform::desktop::isPasteHeld;
    if (!heldShortcut_.taken) heldShortcut_.taken = platform::desktop::heldPasteTaken;
    if (!heldShortcut_.release) heldShortcut_.release = platform::desktop::endHeldPaste;
}

bool Paster::isTrusted() const { return platform::desktop::isProcessTrusted(); }

void Paster::requestAccessibility() { platform::desktop::requestPostingAccess(); }

bool Paster::write(const PasteboardItem& item) {
    pasteboard_->clearContents();
    return pasteboard_->write(clipboardItem(item));
}

void Paster::sendPaste() { sendPaste_(); }

void Paster::pasteInOrder(std::vector<RichTranscript::Step> steps, std::function<void(std::exception_ptr)> completion,
                          std::stop_token stop, FocusHolder focus) {
    auto sequence = std::make_shared<Sequence>();
    sequence->steps = std::move(steps);
    sequence->completion = std::move(completion);
    sequence->stop = std::move(stop);
    sequence->pasteboard = pasteboard_;
    sequence->sendPaste = sendPaste_;
    sequence->keysDown = keysDown_;
    sequence->focus = std::move(focus);
    sequence->held = heldShortcut_;
    sequence->next();
}

platform::desktop::PasteboardItem Paster::clipboardItem(const PasteboardItem& item) {
    platform::desktop::PasteboardItem result;
    if (!item.plainText.empty() || item.fileURLs.empty()) result.string = item.plainText;
    if (!item.html.empty()) result.html = item.html;
    result.fileURLs = item.fileURLs;
    if (!item.png.empty()) {
        result.png = item.png;
    } else if (item.imageToConvert) {
        result.png = platform::desktop::pngDataForImage(*item.imageToConvert);
    }
    return result;
}

}  // namespace quendel
