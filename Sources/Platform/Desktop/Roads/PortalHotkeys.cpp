#include "Platform/Desktop/PortalHotkeys.hpp"

#include "Platform/Concurrency/MainQueue.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/Desktop/KdeShortcuts/KdeGlobalShortcuts.hpp"
#include "Platform/Desktop/Portal/PortalGlobalShortcuts.hpp"
#include "Platform/Desktop/Sway/SwayBindings.hpp"

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>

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
    std::optional<std::string> ended;  // why the service hears the desktop no more

    std::function<void()> answered;  // guarded by mutex
    Service service = Service::portal;

    std::mutex bindMutex;  // one binding at a time, each for the whole current set
    std::unique_ptr<portal::ShortcutService> portal;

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
        Binding answer = answerTo(requests, portal->bind(requests));
        std::function<void()> notify;
        {
            std::lock_guard lock(mutex);
            if (serial != wanted) return;
            // A binding made as the service's events ended is heard by nobody.
            binding = ended ? Binding{Binding::State::unavailable, *ended, {}} : std::move(answer);
            notify = answered;
        }
        if (notify) MainQueue::shared().post(notify);
    }

    // On the main queue: the service hears the desktop no more, so nothing is bound any longer.
    void end(const std::string& reason) {
        std::function<void()> notify;
        {
            std::lock_guard lock(mutex);
            ended = reason;
            binding = Binding{Binding::State::unavailable, reason, {}};
            notify = answered;
        }
        if (notify) notify();
    }

    // What the desktop did with the shortcuts asked for. A success that does not list every one of them is
    // no binding: a portal that does not know which program asks answers success and binds nothing.
    Binding answerTo(const std::vector<portal::ShortcutRequest>& requests, const portal::PortalOutcome& outcome) const {
        Binding answer;
        switch (outcome.status) {
            case portal::PortalStatus::success: answer.state = Binding::State::bound; break;
            case portal::PortalStatus::cancelled: answer.state = Binding::State::cancelled; break;
            case portal::PortalStatus::denied: answer.state = Binding::State::denied; break;
            case portal::PortalStatus::unavailable: answer.state = Binding::State::unavailable; break;
        }
        answer.reason = outcome.reason;
        answer.conflict = outcome.conflict;
        if (!outcome.succeeded()) return answer;
        const std::vector<portal::BoundShortcut> listed = portal->boundShortcuts();
        std::string missing;
        for (const auto& request : requests) {
            const auto found = std::find_if(listed.begin(), listed.end(),
                                            [&](const portal::BoundShortcut& bound) { return bound.id == request.id; });
            if (found == listed.end()) {
                missing += (missing.empty() ? "" : ", ") + request.id;
                continue;
            }
            answer.triggers.push_back(found->triggerDescription.empty() ? found->id : found->triggerDescription);
        }
        if (!missing.empty()) {
            answer.state = Binding::State::denied;
            answer.triggers.clear();
            answer.reason = "the desktop answered but lists no binding for " + missing;
            // The portal binds for the application its launch names; one started from a terminal is none.
            if (service == Service::portal) answer.reason += " (start Quendel from its menu entry so the desktop knows it)";
        }
        return answer;
    }
};

PortalHotkeys::PortalHotkeys(std::string address, Service service) : state_(std::make_shared<State>()) {
    std::weak_ptr<State> weak = state_;
    auto deliver = [weak](const std::string& id, bool released) {
        if (auto state = weak.lock()) state->deliver(id, released);
    };
    state_->service = service;
    switch (service) {
        case Service::kde:
            state_->portal = std::make_unique<kde::KdeGlobalShortcuts>(std::move(deliver), std::move(address));
            break;
        case Service::sway:
            state_->portal = std::make_unique<sway::SwayBindings>(
                std::move(deliver), std::move(address), [weak](const std::string& reason) {
                    if (auto state = weak.lock()) state->end(reason);
                });
            break;
        case Service::portal:
            state_->portal = std::make_unique<portal::PortalGlobalShortcuts>(
                std::move(deliver), portal::PortalGlobalShortcuts::Timeouts{}, std::move(address));
            break;
    }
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

void PortalHotkeys::onAnswer(std::function<void()> answered) {
    std::lock_guard lock(state_->mutex);
    state_->answered = std::move(answered);
}

PortalHotkeys::Binding PortalHotkeys::binding() const {
    std::lock_guard lock(state_->mutex);
    return state_->binding;
}

}  // namespace platform::desktop
