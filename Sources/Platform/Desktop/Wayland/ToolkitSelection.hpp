#pragma once

#include "Platform/Desktop/Wayland/ClipboardContent.hpp"
#include "Platform/Desktop/Wayland/PipeWriter.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

struct wl_array;
struct wl_data_device;
struct wl_data_device_manager;
struct wl_data_offer;
struct wl_data_source;
struct wl_display;
struct wl_event_queue;
struct wl_keyboard;
struct wl_registry;
struct wl_seat;
struct wl_surface;

namespace platform::desktop::wayland {

// The seat's clipboard set from the toolkit's own connection (a compositor takes a selection only from the client
// whose window has the keyboard focus), on an event queue and a thread of its own. The selection goes out with the
// serial of the latest keyboard event the compositor sent to a window of ours: mutter ignores a selection whose
// serial is no later than the current selection's, and the toolkit keeps the serials of key presses and clicks
// only, so after the focus alone (the panel shown on GNOME while the shell hears the shortcut's keys) its
// selection was ignored and the target pasted what the clipboard held before. A selection counts as set only once
// the compositor has announced it; what other programs fetch of it is counted, so a paste taken by its target
// shows.
class ToolkitSelection {
public:
    // `display`: the toolkit's connection, which must outlive this object.
    explicit ToolkitSelection(wl_display* display);
    ~ToolkitSelection();
    ToolkitSelection(const ToolkitSelection&) = delete;
    ToolkitSelection& operator=(const ToolkitSelection&) = delete;

    bool isAvailable() const;
    // Why the selection cannot be set this way; empty while it can.
    const std::string& unavailableReason() const { return reason_; }

    // Whether a window of ours has the keyboard focus, as the compositor last told.
    bool hasKeyboardFocus() const;
    // Makes the contents the selection and waits (bounded) until the compositor has announced it. False without
    // the keyboard focus, or when the compositor ignored, refused or did not answer it.
    bool setSelection(const std::vector<ClipboardContent>& contents,
                      std::chrono::milliseconds patience = std::chrono::seconds(2));
    // Whether the contents set last are still the selection.
    bool ownsSelection() const;
    // What the contents set last offer, while they are the selection.
    std::vector<std::string> ownTypes() const;
    // How many times other programs have fetched the contents set last; nothing once they are no longer the
    // selection. Fetches made while an OwnRead lives are this process's own and not counted.
    std::optional<long> fetchesByOthers() const;

    // This process reads the selection (through the toolkit, which fetches it through the compositor).
    class OwnRead {
    public:
        explicit OwnRead(const std::shared_ptr<ToolkitSelection>& selection);
        ~OwnRead();
        OwnRead(const OwnRead&) = delete;
        OwnRead& operator=(const OwnRead&) = delete;

    private:
        std::shared_ptr<ToolkitSelection> selection_;
    };

private:
    static void onGlobal(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                         std::uint32_t version);
    static void onCapabilities(void* data, wl_seat* seat, std::uint32_t capabilities);
    static void onKeymap(void* data, wl_keyboard*, std::uint32_t format, std::int32_t fd, std::uint32_t size);
    static void onEnter(void* data, wl_keyboard*, std::uint32_t serial, wl_surface*, wl_array*);
    static void onLeave(void* data, wl_keyboard*, std::uint32_t serial, wl_surface*);
    static void onKey(void* data, wl_keyboard*, std::uint32_t serial, std::uint32_t, std::uint32_t, std::uint32_t);
    static void onModifiers(void* data, wl_keyboard*, std::uint32_t serial, std::uint32_t, std::uint32_t,
                            std::uint32_t, std::uint32_t);
    static void onDataOffer(void* data, wl_data_device*, wl_data_offer* offer);
    static void onSelection(void* data, wl_data_device*, wl_data_offer* offer);
    static void onOffer(void* data, wl_data_offer* offer, const char* mimeType);
    static void onSend(void* data, wl_data_source* source, const char* mimeType, std::int32_t fd);
    static void onCancelled(void* data, wl_data_source* source);
    void dispatchLoop();
    void forgetOffers();

    wl_display* display_;
    wl_event_queue* queue_ = nullptr;
    wl_seat* seat_ = nullptr;
    wl_data_device_manager* manager_ = nullptr;
    wl_keyboard* keyboard_ = nullptr;
    wl_data_device* device_ = nullptr;
    std::string reason_;
    int wakeFd_ = -1;
    std::thread thread_;
    PipeWriter writer_;

    // Everything below is touched on the dispatch thread, and elsewhere only under the lock.
    mutable std::recursive_mutex mutex_;
    std::condition_variable_any changed_;
    bool stopping_ = false;
    bool failed_ = false;
    bool focused_ = false;
    std::optional<std::uint32_t> serial_;
    std::map<wl_data_offer*, std::vector<std::string>> offers_;  // announced, the selection's among them
    wl_data_offer* selectionOffer_ = nullptr;
    std::uint64_t selectionsAnnounced_ = 0;
    std::map<wl_data_source*, ServedContents> sources_;  // not yet cancelled
    wl_data_source* owned_ = nullptr;            // the source set last, while it is the selection
    long fetches_ = 0;
    std::atomic<int> ownReads_{0};
};

}  // namespace platform::desktop::wayland
