#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::desktop {

// One item on the pasteboard with the forms it offers; an empty form is left out.
struct PasteboardItem {
    std::optional<std::string> string{};             // plain text (text/plain)
    std::optional<std::string> html{};               // rich text (text/html); images inline or as file URLs
    std::vector<std::string> fileURLs{};             // file:// URLs (text/uri-list, x-special/gnome-copied-files)
    std::optional<std::vector<std::uint8_t>> png{};  // an image (image/png)

    bool operator==(const PasteboardItem&) const = default;
};

// The system clipboard. changeCount() and string() may be called from any thread; the other operations belong
// to the main thread.
class Pasteboard {
public:
    virtual ~Pasteboard() = default;

    // Moves on at every change of the contents, by this application or another.
    virtual long changeCount() const = 0;
    // The plain text of the current contents, or nothing when they have none.
    virtual std::optional<std::string> string() const = 0;

    virtual void clearContents() = 0;
    // Replaces the contents with one item; false when the clipboard refuses it.
    virtual bool write(const PasteboardItem& item) = 0;
    // The MIME types of the current contents.
    virtual std::vector<std::string> types() const = 0;
    // How many times other programs have fetched the contents this process last wrote, while they are still the
    // contents; nothing where this clipboard cannot tell (it does not serve them itself) or the contents are no
    // longer ours. A paste taken by its target shows here. Main thread.
    virtual std::optional<long> fetchesByOthers() const { return std::nullopt; }

    // The clipboard of the desktop session once a Qt GUI application exists (make the first call on its
    // thread): the compositor's data control in a Wayland session that offers it, else Qt's clipboard; before
    // that, a clipboard local to this process.
    static std::shared_ptr<Pasteboard> general();
    // A clipboard local to this process (for tests and for runs without a desktop).
    static std::shared_ptr<Pasteboard> makeInMemory();

    // Whether other programs can paste what this process last wrote to the desktop's clipboard: always, except
    // through Qt's Wayland clipboard, which the compositor takes only from a program with the keyboard focus
    // (GNOME): there only when a window of ours had the focus at the write and nothing replaced it since. Main
    // thread.
    static bool handedOver();
};

}  // namespace platform::desktop
