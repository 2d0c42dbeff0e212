#pragma once

#include "Platform/Desktop/ConfigurationConflict.hpp"

#include <optional>
#include <string>
#include <utility>

namespace platform::desktop::portal {

// How a request to the desktop portal ended.
enum class PortalStatus {
    success,      // done (for a shortcut binding: the desktop bound the shortcuts)
    cancelled,    // the user closed the desktop's dialog
    denied,       // the desktop or the user refused, or the portal failed
    unavailable,  // no session bus, no portal, no such interface, or the portal did not answer in time
};

struct PortalOutcome {
    PortalOutcome(PortalStatus status = PortalStatus::unavailable, std::string reason = {},
                  std::optional<ConfigurationConflict> conflict = {})
        : status(status), reason(std::move(reason)), conflict(std::move(conflict)) {}

    PortalStatus status = PortalStatus::unavailable;
    std::string reason;  // for the log and the settings page; empty on success
    std::optional<ConfigurationConflict> conflict;  // where the desktop's own configuration is why

    bool succeeded() const { return status == PortalStatus::success; }
    // The same outcome with its reason prefixed by the step that failed: "Binding the global shortcut: ...".
    PortalOutcome during(const std::string& step) const {
        return succeeded() ? *this : PortalOutcome{status, step + ": " + reason, conflict};
    }
    bool operator==(const PortalOutcome&) const = default;
};

}  // namespace platform::desktop::portal
