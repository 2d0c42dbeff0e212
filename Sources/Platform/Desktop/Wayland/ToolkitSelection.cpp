/*
 * Sets the seat's clipboard through the toolkit's connection, which a compositor accepts only from
 * the client whose window has the keyboard focus. The constructor binds the seat, keyboard and
 * data device on a private event queue with blocking roundtrips, then starts a thread that
 * dispatches that queue alone. Keyboard events keep the focus and the latest serial. Data-device
 * events track offers and count announced selections. setSelection creates a source, sets it with
 * that serial and waits on the condition variable until the dispatch thread sees the compositor
 * announce it back, or cancel it. Every piece of state is shared under one recursive mutex, which
 * the dispatch thread holds while it dispatches.
 */
#include "Platform/Desktop/Wayland/ToolkitSelection.hpp"

#include "Platform/Desktop/Wayland/SeatObjects.hpp"

#include <wayland-client.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

namespace platform::desktop::wayland {

namespace {

// Empty handlers fill listener slots whose events are of no use here; every slot of a listener
// must point at a function.
void selectionIgnoreRepeat(void*, wl_keyboard*, std::int32_t, std::int32_t) {}
void selectionIgnoreGlobalRemove(void*, wl_registry*, std::uint32_t) {}
void selectionIgnoreName(void*, wl_seat*, const char*) {}
void selectionIgnoreSourceActions(void*, wl_data_offer*, std::uint32_t) {}
void selectionIgnoreAction(void*, wl_data_offer*, std::uint32_t) {}
void selectionIgnoreTarget(void*, wl_data_source*, const char*) {}
void selectionIgnoreDropPerformed(void*, wl_data_source*) {}
void selectionIgnoreDropFinished(void*, wl_data_source*) {}
void selectionIgnoreSourceAction(void*, wl_data_source*, std::uint32_t) {}
// Drag and drop: the offers it names come by data_offer too, and go with the next selection.
void selectionIgnoreDragEnter(void*, wl_data_device*, std::uint32_t, wl_surface*, wl_fixed_t, wl_fixed_t, wl_data_offer*) {}
void selectionIgnoreDragLeave(void*, wl_data_device*) {}
void selectionIgnoreMotion(void*, wl_data_device*, std::uint32_t, wl_fixed_t, wl_fixed_t) {}
void selectionIgnoreDrop(void*, wl_data_device*) {}

}  // namespace

ToolkitSelection::ToolkitSelection(wl_display* display) : display_(display) {
    if (!display_) {
        reason_ = "the toolkit has no Wayland connection";
        return;
    }
    // Runs only on the constructing thread, during the roundtrips below, before the dispatch
    // thread exists.
    static const wl_registry_listener registryListener = {onGlobal, selectionIgnoreGlobalRemove};
    queue_ = wl_display_create_queue(display_);
    // A wrapper sends the registry request with the queue already set, so no announcement reaches the toolkit's.
    auto* wrapper = static_cast<wl_display*>(wl_proxy_create_wrapper(display_));
    wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(wrapper), queue_);
    wl_registry* registry = wl_display_get_registry(wrapper);
    wl_proxy_wrapper_destroy(wrapper);
    wl_registry_add_listener(registry, &registryListener, this);
    // The globals, the seat's capabilities and keyboard, and the focus the compositor tells that keyboard: all in
    // before the first selection is set.
    bool answered = true;
    // Each trip lets the next step's answer arrive: bind requests made while the first trip is
    // dispatched are answered on the second, and the keyboard created on the second gets its enter
    // on the third. The loop stops at the first failed trip.
    for (int trip = 0; trip < 3 && answered; ++trip) answered = wl_display_roundtrip_queue(display_, queue_) >= 0;
    // Globals announced after this point are never seen; the seat and manager already bound stay
    // valid.
    wl_registry_destroy(registry);
    if (!answered) {
        reason_ = "the Wayland compositor did not answer the clipboard's setup";
    } else if (!seat_) {
        reason_ = "the Wayland compositor offers no seat";
    } else if (!manager_) {
        reason_ = "the Wayland compositor offers no clipboard (wl_data_device_manager)";
    }
    // The thread and event descriptor are made only when setup succeeded, so isAvailable stays
    // false without them.
    if (!reason_.empty()) return;
    wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0) {
        reason_ = "no event descriptor for the clipboard's thread";
        return;
    }
    thread_ = std::thread([this] { dispatchLoop(); });
}

void ToolkitSelection::onGlobal(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                                std::uint32_t version) {
    static const wl_seat_listener seatListener = {onCapabilities, selectionIgnoreName};
    // The slot order follows wl_data_device: data_offer, enter, leave, motion, drop, selection.
    static const wl_data_device_listener deviceListener = {onDataOffer,           selectionIgnoreDragEnter,
                                                           selectionIgnoreDragLeave, selectionIgnoreMotion,
                                                           selectionIgnoreDrop,   onSelection};
    auto* self = static_cast<ToolkitSelection*>(data);
    // The first seat: the one the toolkit's windows have their focus on where there is only one, as on GNOME.
    if (!self->seat_ && std::strcmp(interface, wl_seat_interface.name) == 0) {
        // Versions are capped at 5 and 3, the highest this code's listeners are written for.
        self->seat_ = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, std::min(version, 5u)));
        // At once: the seat tells its capabilities straight after the bind.
        wl_seat_add_listener(self->seat_, &seatListener, self);
    } else if (!self->manager_ && std::strcmp(interface, wl_data_device_manager_interface.name) == 0) {
        self->manager_ = static_cast<wl_data_device_manager*>(
            wl_registry_bind(registry, name, &wl_data_device_manager_interface, std::min(version, 3u)));
    }
    // Checked after either bind, so the device is made whichever of the two globals is announced
    // first.
    if (self->seat_ && self->manager_ && !self->device_) {
        self->device_ = wl_data_device_manager_get_data_device(self->manager_, self->seat_);
        wl_data_device_add_listener(self->device_, &deviceListener, self);
    }
}

// The thread is stopped and joined before any proxy goes, so no callback runs while its objects
// are destroyed.
ToolkitSelection::~ToolkitSelection() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    if (wakeFd_ >= 0) {
        const std::uint64_t one = 1;
        // The wake descriptor is written only here; the dispatch loop returns as soon as it sees
        // it readable.
        [[maybe_unused]] const auto written = ::write(wakeFd_, &one, sizeof one);
    }
    if (thread_.joinable()) thread_.join();
    forgetOffers();
    for (const auto& [source, served] : sources_) wl_data_source_destroy(source);
    releaseDataDevice(device_);
    releaseKeyboard(keyboard_);
    if (manager_) wl_data_device_manager_destroy(manager_);
    releaseSeat(seat_);
    // The flush sends the release and destroy requests before the queue is destroyed.
    if (display_) wl_display_flush(display_);
    if (queue_) wl_event_queue_destroy(queue_);
    if (wakeFd_ >= 0) ::close(wakeFd_);
}

bool ToolkitSelection::isAvailable() const {
    // reason_ is set only in the constructor, so it is read without the lock.
    if (!reason_.empty()) return false;
    std::lock_guard lock(mutex_);
    return !failed_;
}

bool ToolkitSelection::hasKeyboardFocus() const {
    std::lock_guard lock(mutex_);
    return focused_;
}

bool ToolkitSelection::setSelection(const std::vector<ClipboardContent>& contents, std::chrono::milliseconds patience) {
    // isAvailable takes and lets go of the lock before the lock below is taken, so the wait's
    // unlock, which undoes one level of the recursive mutex, frees it fully for the dispatch
    // thread.
    if (!isAvailable() || contents.empty()) return false;
    static const wl_data_source_listener sourceListener = {selectionIgnoreTarget,        onSend,           onCancelled,
                                                           selectionIgnoreDropPerformed, selectionIgnoreDropFinished, selectionIgnoreSourceAction};
    std::unique_lock lock(mutex_);
    // Without a serial from an enter, key or modifiers event, there is nothing the compositor
    // would accept.
    if (!focused_ || !serial_) return false;
    wl_data_source* source = wl_data_device_manager_create_data_source(manager_);
    wl_data_source_add_listener(source, &sourceListener, this);
    ServedContents served = servedContents(contents);
    std::set<std::string> offered;
    // Types are collected as a set, so a selection offering the same types in another order still
    // matches below.
    for (const auto& [type, data] : served) {
        offered.insert(type);
        wl_data_source_offer(source, type.c_str());
    }
    sources_[source] = std::move(served);
    const std::uint64_t announcedBefore = selectionsAnnounced_;
    // The requests go out under the lock, while the dispatch thread cannot dispatch the queue;
    // their answers are dispatched only after wait_for below lets the lock go.
    wl_data_device_set_selection(device_, source, *serial_);
    wl_display_flush(display_);
    // The compositor announces a selection it took to the focused client, ours: mutter does so at once or a little
    // later; one it ignores (an old serial) is never announced, one it refuses is cancelled.
    const auto isAnnounced = [&] {
        // A new announcement alone is not enough: an announcement whose offer lists other types,
        // or a cleared selection with no offer, is someone else's.
        if (selectionsAnnounced_ == announcedBefore || !selectionOffer_) return false;
        const auto& types = offers_[selectionOffer_];
        return std::set<std::string>(types.begin(), types.end()) == offered;
    };
    // The wait ends early on announcement, on cancellation (onCancelled erases the source) or on
    // connection failure; otherwise it ends after `patience`.
    changed_.wait_for(lock, patience, [&] { return isAnnounced() || !sources_.contains(source) || failed_; });
    // The source is checked again because a cancellation may follow the announcement within the
    // same wait.
    const bool announced = isAnnounced() && sources_.contains(source);
    if (announced) {
        owned_ = source;
        // The fetch count starts over for each newly owned source.
        fetches_ = 0;
        return true;
    }
    // Ignored or refused: the source goes, and what we set before is no longer the selection either.
    if (owned_ == source) owned_ = nullptr;
    if (sources_.erase(source)) wl_data_source_destroy(source);
    wl_display_flush(display_);
    return false;
}

bool ToolkitSelection::ownsSelection() const {
    std::lock_guard lock(mutex_);
    return owned_ != nullptr;
}

std::vector<std::string> ToolkitSelection::ownTypes() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> types;
    // The extra owned_ check keeps a lookup of the null key from matching.
    if (const auto found = sources_.find(owned_); owned_ && found != sources_.end())
        for (const auto& [type, data] : found->second) types.push_back(type);
    return types;
}

std::optional<long> ToolkitSelection::fetchesByOthers() const {
    std::lock_guard lock(mutex_);
    if (!owned_) return std::nullopt;
    return fetches_;
}

// The shared pointer keeps the selection alive for as long as the read lasts; the counter is
// atomic, so no lock is needed.
ToolkitSelection::OwnRead::OwnRead(const std::shared_ptr<ToolkitSelection>& selection) : selection_(selection) {
    if (selection_) ++selection_->ownReads_;
}

ToolkitSelection::OwnRead::~OwnRead() {
    if (selection_) --selection_->ownReads_;
}

// Reads the display only for this queue, alongside any reader the toolkit runs on the same
// connection. The lock is held while preparing and dispatching and let go during poll, so other
// threads can take it while the loop waits.
void ToolkitSelection::dispatchLoop() {
    const int fd = wl_display_get_fd(display_);
    while (true) {
        bool prepared = true;
        {
            std::lock_guard lock(mutex_);
            if (stopping_) return;
            // Preparing fails while events are already queued for this queue; they are dispatched
            // first, and a dispatch error ends the loop.
            while (prepared && wl_display_prepare_read_queue(display_, queue_) != 0) {
                prepared = wl_display_dispatch_queue_pending(display_, queue_) >= 0;
            }
        }
        if (!prepared) break;
        wl_display_flush(display_);
        pollfd fds[2] = {{fd, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        // An interrupted poll falls through with no revents set, so the read is cancelled below
        // and the loop goes around.
        if (::poll(fds, 2, -1) < 0 && errno != EINTR) {
            wl_display_cancel_read(display_);
            break;
        }
        if (fds[1].revents & POLLIN) {
            wl_display_cancel_read(display_);
            // Returning on a stop leaves failed_ unset; only the breaks below mark the connection
            // as failed.
            return;
        }
        if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) {
            wl_display_cancel_read(display_);
            break;
        }
        if (fds[0].revents & POLLIN) {
            // Another thread (the toolkit's) may read the events first: each reader gets its queues' share.
            if (wl_display_read_events(display_) < 0) break;
        } else {
            wl_display_cancel_read(display_);
        }
        std::lock_guard lock(mutex_);
        if (wl_display_dispatch_queue_pending(display_, queue_) < 0) break;
    }
    // Reached only on a connection error: everything waiting in setSelection wakes, and ownership
    // is dropped.
    std::lock_guard lock(mutex_);
    failed_ = true;
    owned_ = nullptr;
    changed_.notify_all();
}

// Called once the thread has been joined, so no lock is taken.
void ToolkitSelection::forgetOffers() {
    for (const auto& [offer, types] : offers_) wl_data_offer_destroy(offer);
    offers_.clear();
    selectionOffer_ = nullptr;
}

void ToolkitSelection::onCapabilities(void* data, wl_seat* seat, std::uint32_t capabilities) {
    static const wl_keyboard_listener keyboardListener = {onKeymap, onEnter, onLeave, onKey, onModifiers, selectionIgnoreRepeat};
    auto* self = static_cast<ToolkitSelection*>(data);
    // Only the first keyboard is taken, and only when the seat has one.
    if (self->keyboard_ || !(capabilities & WL_SEAT_CAPABILITY_KEYBOARD)) return;
    self->keyboard_ = wl_seat_get_keyboard(seat);
    wl_keyboard_add_listener(self->keyboard_, &keyboardListener, self);
}

// The keymap is not needed, but the descriptor passed with it belongs to this process and would
// stay open.
void ToolkitSelection::onKeymap(void*, wl_keyboard*, std::uint32_t, std::int32_t fd, std::uint32_t) { ::close(fd); }

void ToolkitSelection::onEnter(void* data, wl_keyboard*, std::uint32_t serial, wl_surface*, wl_array*) {
    auto* self = static_cast<ToolkitSelection*>(data);
    self->focused_ = true;
    // An enter carries a serial, so a selection can be set after a focus change alone, without any
    // key event.
    self->serial_ = serial;
}

void ToolkitSelection::onLeave(void* data, wl_keyboard*, std::uint32_t, wl_surface*) {
    static_cast<ToolkitSelection*>(data)->focused_ = false;
}

void ToolkitSelection::onKey(void* data, wl_keyboard*, std::uint32_t serial, std::uint32_t, std::uint32_t, std::uint32_t) {
    static_cast<ToolkitSelection*>(data)->serial_ = serial;
}

void ToolkitSelection::onModifiers(void* data, wl_keyboard*, std::uint32_t serial, std::uint32_t, std::uint32_t,
                                   std::uint32_t, std::uint32_t) {
    static_cast<ToolkitSelection*>(data)->serial_ = serial;
}

void ToolkitSelection::onDataOffer(void* data, wl_data_device*, wl_data_offer* offer) {
    static const wl_data_offer_listener listener = {onOffer, selectionIgnoreSourceActions, selectionIgnoreAction};
    auto* self = static_cast<ToolkitSelection*>(data);
    wl_data_offer_add_listener(offer, &listener, self);
    // Creates an empty type list, so the offer events that follow for this offer have somewhere to
    // land; onOffer ignores offers not registered here.
    self->offers_[offer];
}

void ToolkitSelection::onOffer(void* data, wl_data_offer* offer, const char* mimeType) {
    auto* self = static_cast<ToolkitSelection*>(data);
    if (const auto found = self->offers_.find(offer); found != self->offers_.end()) addOfferedType(found->second, mimeType);
}

void ToolkitSelection::onSelection(void* data, wl_data_device*, wl_data_offer* offer) {
    auto* self = static_cast<ToolkitSelection*>(data);
    // Only the selection's offer stays: the others (an earlier selection, drags) are of no further use.
    for (auto it = self->offers_.begin(); it != self->offers_.end();) {
        if (it->first == offer) {
            ++it;
        } else {
            wl_data_offer_destroy(it->first);
            it = self->offers_.erase(it);
        }
    }
    // A null offer means the selection was cleared: every offer is destroyed and no offer is
    // recorded. The counter still moves, but isAnnounced then stays false.
    self->selectionOffer_ = offer && self->offers_.contains(offer) ? offer : nullptr;
    ++self->selectionsAnnounced_;
    self->changed_.notify_all();
}

void ToolkitSelection::onSend(void* data, wl_data_source* source, const char* mimeType, std::int32_t fd) {
    auto* self = static_cast<ToolkitSelection*>(data);
    const auto served = self->sources_.find(source);
    // Gets the served contents, or null when the source has already been cancelled and erased.
    auto content = contentAskedFor(served == self->sources_.end() ? nullptr : &served->second, mimeType, fd);
    if (!content) return;
    // Only the owned source's fetches count, and none while an OwnRead is alive; for example, two
    // pastes by other programs give fetchesByOthers() 2.
    if (source == self->owned_ && self->ownReads_.load() == 0) ++self->fetches_;
    self->writer_.write(fd, std::move(content));
}

void ToolkitSelection::onCancelled(void* data, wl_data_source* source) {
    auto* self = static_cast<ToolkitSelection*>(data);
    if (self->owned_ == source) self->owned_ = nullptr;
    // The source is destroyed only when it was still tracked, so a source already erased by
    // setSelection is not destroyed twice; the notify wakes a setSelection still waiting on it.
    if (self->sources_.erase(source)) wl_data_source_destroy(source);
    self->changed_.notify_all();
}


}  // namespace platform::desktop::wayland
