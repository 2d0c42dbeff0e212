#include "Platform/Desktop/Portal/ShortcutService.hpp"

#include "Platform/Concurrency/MainQueue.hpp"

namespace platform::desktop::portal {

ShortcutDelivery::ShortcutDelivery(Handler handler, Ended ended) : target_(std::make_shared<Target>()) {
    target_->handler = std::move(handler);
    target_->ended = std::move(ended);
}

void ShortcutDelivery::post(std::string shortcutId, bool released) {
    MainQueue::shared().post([target = target_, id = std::move(shortcutId), released] {
        Handler handler;
        {
            std::lock_guard lock(target->mutex);
            handler = target->handler;
        }
        if (handler) handler(id, released);
    });
}

void ShortcutDelivery::end(std::string reason) {
    MainQueue::shared().post([target = target_, reason = std::move(reason)] {
        Ended ended;
        {
            std::lock_guard lock(target->mutex);
            ended = target->ended;
        }
        if (ended) ended(reason);
    });
}

void ShortcutDelivery::clear() {
    std::lock_guard lock(target_->mutex);
    target_->handler = nullptr;
    target_->ended = nullptr;
}

}  // namespace platform::desktop::portal
