#include "Platform/Desktop/Wayland/WaylandVirtualKeyboard.hpp"

#include "Platform/Desktop/KeyCodes.hpp"
#include "Platform/Desktop/Wayland/WaylandConnection.hpp"

#include "virtual-keyboard-unstable-v1-client-protocol.h"

#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <X11/keysym.h>

#include <chrono>
#include <map>
#include <cstring>
#include <optional>

namespace platform::desktop::wayland {

namespace {

// The XKB keycode (evdev code + 8) whose first level gives the keysym in the keymap's first layout.
std::optional<xkb_keycode_t> xkbKeycodeForKeysym(xkb_keymap* keymap, std::uint32_t keysym) {
    for (xkb_keycode_t code = xkb_keymap_min_keycode(keymap); code <= xkb_keymap_max_keycode(keymap); ++code) {
        const xkb_keysym_t* syms = nullptr;
        const int count = xkb_keymap_key_get_syms_by_level(keymap, code, 0, 0, &syms);
        if (count == 1 && syms[0] == keysym) return code;
    }
    return std::nullopt;
}

struct UsKeymap {
    std::string text;
    std::uint32_t controlKey = 0;
    std::uint32_t vKey = 0;
    std::map<std::uint32_t, std::uint32_t> modifierMasks;  // evdev code of a modifier key: the modifier's bit
};

std::optional<UsKeymap> makeUsKeymap() {
    // The user's XKB_DEFAULT_* variables must not change the layout the key codes below are taken from.
    xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
    if (!context) return std::nullopt;
    const xkb_rule_names names = {"evdev", "pc105", "us", "", ""};
    xkb_keymap* keymap = xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
    std::optional<UsKeymap> result;
    if (keymap) {
        const auto v = xkbKeycodeForKeysym(keymap, keysymsForKeyCode(VirtualKey::v).front());
        const auto control = xkbKeycodeForKeysym(keymap, keysymsForKeyCode(VirtualKey::control).front());
        std::map<std::uint32_t, std::uint32_t> masks;
        const std::pair<std::uint32_t, const char*> modifierKeys[] = {
            {XK_Control_L, XKB_MOD_NAME_CTRL}, {XK_Control_R, XKB_MOD_NAME_CTRL}, {XK_Alt_L, XKB_MOD_NAME_ALT},
            {XK_Alt_R, XKB_MOD_NAME_ALT},      {XK_Super_L, XKB_MOD_NAME_LOGO},   {XK_Super_R, XKB_MOD_NAME_LOGO},
            {XK_Shift_L, XKB_MOD_NAME_SHIFT},  {XK_Shift_R, XKB_MOD_NAME_SHIFT}};
        for (const auto& [keysym, modifier] : modifierKeys) {
            const auto code = xkbKeycodeForKeysym(keymap, keysym);
            const xkb_mod_index_t index = xkb_keymap_mod_get_index(keymap, modifier);
            if (code && index != XKB_MOD_INVALID && index < 32) masks[*code - 8] = 1u << index;
        }
        char* text = xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1);
        if (v && control && masks.count(*control - 8) && text) result = UsKeymap{text, *control - 8, *v - 8, masks};
        std::free(text);
        xkb_keymap_unref(keymap);
    }
    xkb_context_unref(context);
    return result;
}

// A sealed in-memory file holding the keymap text and its closing NUL, as the compositor maps it.
int keymapFile(const std::string& text) {
    const int fd = memfd_create("quendel-keymap", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) return -1;
    std::size_t written = 0;
    while (written <= text.size()) {
        const ssize_t n = ::write(fd, text.c_str() + written, text.size() + 1 - written);
        if (n <= 0) {
            ::close(fd);
            return -1;
        }
        written += static_cast<std::size_t>(n);
    }
    fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
    return fd;
}

}  // namespace

WaylandVirtualKeyboard::WaylandVirtualKeyboard(std::shared_ptr<WaylandConnection> connection)
    : connection_(std::move(connection)) {
    reason_ = connection_->missingGlobalsReason(
        {{&zwp_virtual_keyboard_manager_v1_interface, "the virtual keyboard protocol"}, {&wl_seat_interface, "a seat"}});
    if (!reason_.empty()) return;
    const auto keymap = makeUsKeymap();
    if (!keymap) {
        reason_ = "No US keyboard map could be made (are the XKB data files installed?)";
        return;
    }
    const int fd = keymapFile(keymap->text);
    if (fd < 0) {
        reason_ = std::string("No file for the keyboard map: ") + std::strerror(errno);
        return;
    }
    controlKey_ = keymap->controlKey;
    vKey_ = keymap->vKey;
    modifierMasks_ = keymap->modifierMasks;
    {
        const auto lock = connection_->holdDispatch();
        seat_ = static_cast<wl_seat*>(connection_->bind(&wl_seat_interface, 1));
        manager_ = static_cast<zwp_virtual_keyboard_manager_v1*>(
            connection_->bind(&zwp_virtual_keyboard_manager_v1_interface, 1));
        if (seat_ && manager_) {
            keyboard_ = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(manager_, seat_);
            zwp_virtual_keyboard_v1_keymap(keyboard_, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd,
                                           static_cast<std::uint32_t>(keymap->text.size() + 1));
        }
    }
    ::close(fd);  // the request holds its own copy
    if (!keyboard_) {
        reason_ = "The Wayland compositor withdrew the virtual keyboard protocol";
    } else if (!connection_->roundtrip()) {
        // A compositor that does not trust us ends the connection with an "unauthorized" error.
        reason_ = "The Wayland compositor refused a virtual keyboard: " + connection_->unavailableReason();
    }
}

WaylandVirtualKeyboard::~WaylandVirtualKeyboard() {
    const auto lock = connection_->holdDispatch();
    if (keyboard_) zwp_virtual_keyboard_v1_destroy(keyboard_);
    if (manager_) zwp_virtual_keyboard_manager_v1_destroy(manager_);
    if (seat_) wl_seat_destroy(seat_);
    connection_->flush();
}

bool WaylandVirtualKeyboard::isAvailable() const { return reason_.empty() && connection_->isConnected(); }

std::string WaylandVirtualKeyboard::unavailableReason() const {
    if (!reason_.empty()) return reason_;
    return connection_->unavailableReason();
}

std::uint32_t WaylandVirtualKeyboard::nextTime() {
    // Milliseconds of the monotonic clock, as input devices stamp their events; never earlier than the last one.
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    auto time = static_cast<std::uint32_t>(now.count());
    if (time <= lastTime_ && lastTime_ - time < 1000) time = lastTime_ + 1;
    lastTime_ = time;
    return time;
}

bool WaylandVirtualKeyboard::postKeys(const std::vector<std::pair<std::uint32_t, bool>>& keys) {
    std::lock_guard lock(mutex_);
    if (!isAvailable()) return false;
    {
        const auto dispatch = connection_->holdDispatch();
        for (const auto& [code, pressed] : keys) {
            zwp_virtual_keyboard_v1_key(keyboard_, nextTime(), code,
                                        pressed ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
            // The compositor keeps no modifier state of its own for a virtual keyboard: it is told.
            if (const auto found = modifierMasks_.find(code); found != modifierMasks_.end()) {
                heldModifiers_ = pressed ? heldModifiers_ | found->second : heldModifiers_ & ~found->second;
                zwp_virtual_keyboard_v1_modifiers(keyboard_, heldModifiers_, 0, 0, 0);
            }
        }
    }
    return connection_->roundtrip();
}

bool WaylandVirtualKeyboard::postPasteKeystroke() {
    return postKeys({{controlKey_, true}, {vKey_, true}, {vKey_, false}, {controlKey_, false}});
}

}  // namespace platform::desktop::wayland
