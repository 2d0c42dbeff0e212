#include "Quendel/Core/Paste/Paster.hpp"

#include "Platform/Concurrency/MainQueue.hpp"
#include "Platform/Desktop/ImageConversion.hpp"
#include "Platform/Desktop/Pasteboard.hpp"
#include "Platform/Desktop/SyntheticEvents.hpp"
#include "Quendel/Core/Paste/Paste.hpp"

namespace quendel {

namespace {

// One run of pasteInOrder, kept alive by the main queue between its steps.
struct Sequence : std::enable_shared_from_this<Sequence> {
    std::vector<RichTranscript::Step> steps;
    std::size_t index = 0;
    bool nothingPastedYet = true;
    std::function<void(std::exception_ptr)> completion;
    std::stop_token stop;
    std::shared_ptr<platform::desktop::Pasteboard> pasteboard;
    Paster::SendPaste sendPaste;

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
            sendPaste();
        } catch (...) {
            completion(std::current_exception());
            return;
        }
        nothingPastedYet = false;
        next();
    }
};

}  // namespace

Paster::Paster(std::shared_ptr<platform::desktop::Pasteboard> pasteboard, SendPaste sendPaste)
    : pasteboard_(pasteboard ? std::move(pasteboard) : platform::desktop::Pasteboard::general()),
      sendPaste_(sendPaste ? std::move(sendPaste) : SendPaste(Paste::sendPaste)) {}

bool Paster::isTrusted() const { return platform::desktop::isProcessTrusted(); }

void Paster::requestAccessibility() {}

bool Paster::write(const PasteboardItem& item) {
    pasteboard_->clearContents();
    return pasteboard_->write(clipboardItem(item));
}

void Paster::sendPaste() { sendPaste_(); }

void Paster::pasteInOrder(std::vector<RichTranscript::Step> steps, std::function<void(std::exception_ptr)> completion,
                          std::stop_token stop) {
    auto sequence = std::make_shared<Sequence>();
    sequence->steps = std::move(steps);
    sequence->completion = std::move(completion);
    sequence->stop = std::move(stop);
    sequence->pasteboard = pasteboard_;
    sequence->sendPaste = sendPaste_;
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
