/*
 * Provides the processor count query and the map of per-run stop flags behind EarlyStopActor. set,
 * get and remove each take the same mutex for their whole map access.
 */
#include "DadodizUroz/ConcurrencyUtilities.hpp"

#include "Platform/System/Host.hpp"

namespace dadodizuroz {

int ConcurrencyUtilities::activeProcessorCount() { return static_cast<int>(platform::host::processorCount()); }

void EarlyStopActor::set(bool value, const Identifier& forId) {
    std::lock_guard guard(mutex_);
    shouldStop_[forId] = value;
}

bool EarlyStopActor::get(const Identifier& forId) const {
    std::lock_guard guard(mutex_);
    const auto found = shouldStop_.find(forId);
    // An identifier that was never set reads as false, so a run counts as stopped only after
    // set(true, id).
    return found != shouldStop_.end() && found->second;
}

std::optional<bool> EarlyStopActor::remove(const Identifier& forId) {
    std::lock_guard guard(mutex_);
    const auto found = shouldStop_.find(forId);
    // Returns nullopt for an unknown identifier, which keeps it apart from one whose stored flag
    // is false.
    if (found == shouldStop_.end()) return std::nullopt;
    const bool value = found->second;
    shouldStop_.erase(found);
    return value;
}

}  // namespace dadodizuroz
