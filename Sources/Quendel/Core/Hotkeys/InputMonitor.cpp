/*
 * Holds one desktop input monitor for as long as the object lives, removing it by its token in the
 * destructor.
 */
#include "Quendel/Core/Hotkeys/InputMonitor.hpp"

#include "Platform/Desktop/GlobalEvents.hpp"

namespace quendel {

std::unique_ptr<InputMonitor> InputMonitor::install(std::uint64_t mask, Handler handler) {
    auto events = platform::desktop::GlobalEvents::shared();
    const auto token = events->addMonitor(mask, std::move(handler));
    // No token means the desktop offered no monitor, so the caller gets nothing.
    if (!token) return nullptr;
    return std::unique_ptr<InputMonitor>(new InputMonitor(std::move(events), *token));
}

InputMonitor::InputMonitor(std::shared_ptr<platform::desktop::GlobalEvents> events, std::uint64_t token)
    : events_(std::move(events)), token_(token) {}

// events_ keeps the shared event source alive, so it can still remove this monitor.
InputMonitor::~InputMonitor() { events_->removeMonitor(token_); }

}  // namespace quendel
