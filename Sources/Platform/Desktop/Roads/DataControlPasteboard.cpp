#include "Platform/Desktop/DataControlPasteboard.hpp"

#include "Platform/Desktop/Wayland/WaylandDataControlClipboard.hpp"

namespace platform::desktop {

namespace {

class DataControlPasteboard : public Pasteboard {
public:
    explicit DataControlPasteboard(std::shared_ptr<wayland::WaylandDataControlClipboard> clipboard)
        : clipboard_(std::move(clipboard)) {}

    long changeCount() const override { return clipboard_->changeCount(); }
    std::optional<std::string> string() const override { return clipboard_->string(); }
    void clearContents() override { clipboard_->clearSelection(); }
    bool write(const PasteboardItem& item) override { return clipboard_->write(item); }
    std::vector<std::string> types() const override { return clipboard_->types(); }

private:
    std::shared_ptr<wayland::WaylandDataControlClipboard> clipboard_;
};

}  // namespace

std::shared_ptr<Pasteboard> makeDataControlPasteboard(std::shared_ptr<wayland::WaylandDataControlClipboard> clipboard) {
    return std::make_shared<DataControlPasteboard>(std::move(clipboard));
}

}  // namespace platform::desktop
