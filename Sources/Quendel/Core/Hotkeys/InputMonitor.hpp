#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace platform::desktop {
class GlobalEvents;
struct Event;
}  // namespace platform::desktop

namespace quendel {

// A watch on the desktop's input events of the kinds in `mask` (platform::desktop::EventMask), removed when the
// object dies. The handler runs on the main queue.
class InputMonitor {
public:
    using Handler = std::function<void(const platform::desktop::Event&)>;

    // Nothing when the desktop offers no monitor (no display, no XInput 2).
    static std::unique_ptr<InputMonitor> install(std::uint64_t mask, Handler handler);
    // Hands each event to state->handle(event) for as long as the state lives.
    template <typename State>
    static std::unique_ptr<InputMonitor> install(std::uint64_t mask, const std::shared_ptr<State>& state) {
        return install(mask, [weak = std::weak_ptr<State>(state)](const platform::desktop::Event& event) {
            if (auto alive = weak.lock()) alive->handle(event);
        });
    }
    ~InputMonitor();
    InputMonitor(const InputMonitor&) = delete;
    InputMonitor& operator=(const InputMonitor&) = delete;

private:
    InputMonitor(std::shared_ptr<platform::desktop::GlobalEvents> events, std::uint64_t token);

    std::shared_ptr<platform::desktop::GlobalEvents> events_;
    std::uint64_t token_;
};

}  // namespace quendel
