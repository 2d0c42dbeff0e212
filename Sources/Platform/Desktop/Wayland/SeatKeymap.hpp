#pragma once

#include "Platform/Desktop/Wayland/KeyboardLayout.hpp"

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

struct wl_keyboard;
struct wl_seat;

namespace platform::desktop::wayland {

class WaylandConnection;

// The keyboard map the compositor hands every keyboard of its seat, read through a wl_keyboard of our own
// connection (which never has the focus: it only listens for the map) and kept current when the user changes
// the layout.
class SeatKeymap {
public:
    // The largest keymap text taken; a real one is some tens of kilobytes.
    static constexpr std::size_t largestKeymap = 4 * 1024 * 1024;

    explicit SeatKeymap(std::shared_ptr<WaylandConnection> connection);
    ~SeatKeymap();
    SeatKeymap(const SeatKeymap&) = delete;
    SeatKeymap& operator=(const SeatKeymap&) = delete;

    // The layout as the compositor last described it; nothing until it has (waits up to `patience` for the
    // first description) or when it sent none that could be read. Thread-safe.
    std::optional<KeyboardLayout> layout(std::chrono::milliseconds patience = std::chrono::seconds(2));
    // Why there is no layout; empty when there is one.
    std::string unavailableReason() const;

    // Reads a keymap handed over as a file: `size` bytes, the last of them a NUL. Nothing for a file that is
    // not one (too large, shorter than `size`, unreadable, not a keymap xkbcommon compiles).
    static std::optional<KeyboardLayout> readKeymapFile(int fd, std::size_t size, std::string& whyNot);

private:
    static void onCapabilities(void* data, wl_seat* seat, std::uint32_t capabilities);
    static void onName(void*, wl_seat*, const char*) {}
    static void onKeymap(void* data, wl_keyboard* keyboard, std::uint32_t format, int fd, std::uint32_t size);

    std::shared_ptr<WaylandConnection> connection_;
    wl_seat* seat_ = nullptr;
    wl_keyboard* keyboard_ = nullptr;
    mutable std::mutex mutex_;
    std::optional<KeyboardLayout> layout_;
    std::string reason_;
};

}  // namespace platform::desktop::wayland
