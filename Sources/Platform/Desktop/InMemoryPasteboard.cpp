/*
 * Implements Pasteboard inside the process: it holds at most one item under a mutex and raises a
 * counter on every write and clear, so callers can compare changeCount readings to notice any
 * change.
 */
#include "Platform/Desktop/Pasteboard.hpp"

#include <mutex>

namespace platform::desktop {

namespace {

class InMemoryPasteboard : public Pasteboard {
public:
    long changeCount() const override {
        std::lock_guard lock(mutex_);
        return changeCount_;
    }

    std::optional<std::string> string() const override {
        std::lock_guard lock(mutex_);
        if (!item_) return std::nullopt;
        return item_->string;
    }

    void clearContents() override {
        std::lock_guard lock(mutex_);
        item_.reset();
        // Counts even when there was nothing to clear.
        ++changeCount_;
    }

    bool write(const PasteboardItem& item) override {
        std::lock_guard lock(mutex_);
        item_ = item;
        ++changeCount_;
        // Storing a copy cannot fail, so every write reports success.
        return true;
    }

    // Types come from which fields the held item carries; file URLs are offered in two forms, the
    // standard URI list and GNOME's copied-files type.
    std::vector<std::string> types() const override {
        std::lock_guard lock(mutex_);
        std::vector<std::string> types;
        if (!item_) return types;
        if (item_->string) types.emplace_back("text/plain");
        if (item_->html) types.emplace_back("text/html");
        if (!item_->fileURLs.empty()) {
            types.emplace_back("text/uri-list");
            types.emplace_back("x-special/gnome-copied-files");
        }
        if (item_->png) types.emplace_back("image/png");
        return types;
    }

private:
    mutable std::mutex mutex_;
    std::optional<PasteboardItem> item_;
    long changeCount_ = 0;
};

}  // namespace

std::shared_ptr<Pasteboard> Pasteboard::makeInMemory() { return std::make_shared<InMemoryPasteboard>(); }

}  // namespace platform::desktop
