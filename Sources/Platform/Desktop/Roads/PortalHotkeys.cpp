#include "Platform/Desktop/PortalHotkeys.hpp"

#include "Platform/Concurrency/Task.hpp"
#include "Platform/Desktop/Portal/PortalGlobalShortcuts.hpp"

#include <map>
#include <mutex>

namespace platform::desktop {

struct PortalHotkeys::State {
    struct HotKey {
        std::string id;
        std::uint16_t keyCode = 0;
        std::uint32_t modifiers = 0;
        GlobalEvents::HotKeyHandler handler;
    };

    mutable std::mutex mutex;
    std::map<std::uint64_t, HotKey> hotKeys;
    std::uint64_t nextToken = 1;
    std::uint64_t wanted = 0;  // moves on at every change of the shortcuts; a bind for an older set is stale
    Binding binding;

    std::mutex bindMutex;  // one binding at a time, each for the whole current set
    std::unique_ptr<portal::PortalGlobalShortcuts> portal;

    // On the main queue: the handlers of the shortcut that was pressed or let go.
    void deliver(const std::string& id, bool released) {
        std::vector<GlobalEvents::HotKeyHandler> handlers;
        {
            std::lock_guard lock(mutex);
            for (const auto& [token, hotKey] : hotKeys)
                if (hotKey.id == id) handlers.push_back(hotKey.handler);
        }
        for (const auto& handler : handlers) handler(released);
    }

    // Off the main thread: asks the desktop to bind the shortcuts as they are now.
    void bind() {
        std::lock_guard bindLock(bindMutex);
        std::vector<portal::ShortcutRequest> requests;
        std::uint64_t serial = 0;
        {
            std::lock_guard lock(mutex);
            serial = wanted;
            for (const auto& [token, hotKey] : hotKeys)
                requests.push_back({hotKey.id, "Quendel: " + hotKey.id, hotKey.keyCode, hotKey.modifiers});
        }
        if (requests.empty()) return;
        const portal::PortalOutcome outcome = portal->bind(requests);
        Binding answered;
        switch (outcome.status) {
            case portal::PortalStatus::success: answered.state = Binding::State::bound; break;
            case portal::PortalStatus::cancelled: answered.state = Binding::State::cancelled; break;
            case portal::PortalStatus::denied: answered.state = Binding::State::denied; break;
            case portal::PortalStatus::unavailable: answered.state = Binding::State::unavailable; break;
        }
        answered.reason = outcome.reason;
        if (outcome.succeeded()) {
            for (const portal::BoundShortcut& bound : portal->boundShortcuts())
                answered.triggers.push_back(bound.triggerDescription.empty() ? bound.id : bound.triggerDescription);
        }
        std::lock_guard lock(mutex);
        if (serial == wanted) binding = std::move(answered);
    }
};

PortalHotkeys::PortalHotkeys(std::string busAddress) : state_(std::make_shared<State>()) {
    std::weak_ptr<State> weak = state_;
    state_->portal = std::make_unique<portal::PortalGlobalShortcuts>(
        [weak](const std::string& id, bool released) {
            if (auto state = weak.lock()) state->deliver(id, released);
        },
        portal::PortalGlobalShortcuts::Timeouts{}, std::move(busAddress));
}

PortalHotkeys::~PortalHotkeys() = default;

bool PortalHotkeys::isAvailable() const { return state_->portal->isAvailable(); }

std::string PortalHotkeys::unavailableReason() const { return state_->portal->unavailableReason(); }

std::string PortalHotkeys::shortcutId(std::uint16_t keyCode, std::uint32_t modifiers) {
    return portal::PortalGlobalShortcuts::preferredTrigger(keyCode, modifiers).value_or("");
}

GlobalEvents::Registration PortalHotkeys::registerHotKey(std::uint16_t keyCode, std::uint32_t modifiers,
                                                         GlobalEvents::HotKeyHandler handler) {
    const std::string id = shortcutId(keyCode, modifiers);
    if (id.empty()) return {HotKeyStatus::keyNotOnKeyboard, 0};
    std::uint64_t token = 0;
    {
        std::lock_guard lock(state_->mutex);
        for (const auto& [existing, hotKey] : state_->hotKeys)
            if (hotKey.id == id) return {HotKeyStatus::taken, 0};
        token = state_->nextToken++;
        state_->hotKeys.emplace(token, State::HotKey{id, keyCode, modifiers, std::move(handler)});
        ++state_->wanted;
        state_->binding = Binding{Binding::State::pending, {}, {}};
    }
    platform::Task::run([state = state_](std::stop_token) { state->bind(); });
    return {HotKeyStatus::pendingConfirmation, token};
}

void PortalHotkeys::unregisterHotKey(std::uint64_t token) {
    // The desktop keeps the shortcut bound; without a registration its presses reach nobody.
    std::lock_guard lock(state_->mutex);
    state_->hotKeys.erase(token);
}

PortalHotkeys::Binding PortalHotkeys::binding() const {
    std::lock_guard lock(state_->mutex);
    return state_->binding;
}

}  // namespace platform::desktop
