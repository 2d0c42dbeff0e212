#pragma once

#include "Platform/Desktop/Pasteboard.hpp"
#include "Platform/Desktop/Wayland/ClipboardContent.hpp"
#include "Platform/Desktop/Wayland/PipeWriter.hpp"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct wl_seat;
struct zwlr_data_control_device_v1;
struct zwlr_data_control_manager_v1;
struct zwlr_data_control_offer_v1;
struct zwlr_data_control_source_v1;

namespace platform::desktop::wayland {

class WaylandConnection;

// The seat's clipboard through the wlr data-control protocol: readable and settable without a focused window.
// Data we offer is served to the clients that ask for it from a thread of its own; every operation may be
// called from any thread except the connection's dispatch thread.
class WaylandDataControlClipboard {
public:
    explicit WaylandDataControlClipboard(std::shared_ptr<WaylandConnection> connection);
    ~WaylandDataControlClipboard();
    WaylandDataControlClipboard(const WaylandDataControlClipboard&) = delete;
    WaylandDataControlClipboard& operator=(const WaylandDataControlClipboard&) = delete;

    bool isAvailable() const;
    // Why the clipboard cannot be used (no such protocol, connection lost); empty while it can.
    std::string unavailableReason() const;

    // Moves on at every selection the compositor announces, ours or another client's.
    long changeCount() const;

    // Makes the contents the selection, all MIME types offered at once, and waits until the compositor has
    // announced it. An empty list clears the selection. False when the clipboard is unavailable.
    bool setSelection(const std::vector<ClipboardContent>& contents);
    // The selection in the forms the desktop's clipboard offers (clipboardContents).
    bool write(const PasteboardItem& item) { return setSelection(clipboardContents(item)); }
    bool clearSelection() { return setSelection({}); }

    // The MIME types of the current selection (none without one).
    std::vector<std::string> types() const;

    // The selection's data in one of its MIME types. Nothing when there is no selection, it lacks the type,
    // the other client sends more than `maxBytes` or does not finish within `timeLimit`.
    std::optional<std::vector<std::uint8_t>> read(const std::string& mimeType,
                                                  std::chrono::milliseconds timeLimit = std::chrono::seconds(2),
                                                  std::size_t maxBytes = std::size_t{64} << 20) const;
    // The selection's plain text (invalid UTF-8 replaced), or nothing when it has none.
    std::optional<std::string> string(std::chrono::milliseconds timeLimit = std::chrono::seconds(2)) const;

private:
    static void onDataOffer(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer);
    static void onSelection(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer);
    static void onFinished(void* data, zwlr_data_control_device_v1*);
    static void onPrimarySelection(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer);
    static void onOffer(void* data, zwlr_data_control_offer_v1* offer, const char* mimeType);
    static void onSend(void* data, zwlr_data_control_source_v1* source, const char* mimeType, std::int32_t fd);
    static void onCancelled(void* data, zwlr_data_control_source_v1* source);

    std::shared_ptr<WaylandConnection> connection_;
    std::string reason_;
    wl_seat* seat_ = nullptr;
    zwlr_data_control_manager_v1* manager_ = nullptr;
    zwlr_data_control_device_v1* device_ = nullptr;
    PipeWriter writer_;

    // Touched on the dispatch thread, and elsewhere only while dispatch is held.
    std::map<zwlr_data_control_offer_v1*, std::vector<std::string>> offers_;  // announced, not yet selected
    zwlr_data_control_offer_v1* selection_ = nullptr;
    std::vector<std::string> selectionTypes_;
    std::map<zwlr_data_control_source_v1*, ServedContents> sources_;
    bool finished_ = false;

    std::atomic<long> changeCount_{0};
};

}  // namespace platform::desktop::wayland
