/*
 * Turns signpost intervals into debug records on the signposter's logger, written only while
 * Logger observers exist. Each interval carries a shared atomic flag, so a second end of the same
 * interval is noticed and reported as a fault instead of a second end record.
 */
#include "Platform/Log/Signposter.hpp"

namespace platform {

SignpostID Signposter::makeSignpostID() const {
    // One counter for the whole process, starting at 1, so identifiers handed out start above the
    // default value 0 of SignpostID.
    static std::atomic<std::uint64_t> next{1};
    return SignpostID{next.fetch_add(1)};
}

SignpostIntervalState Signposter::beginInterval(std::string_view name, SignpostID id, std::string_view message) const {
    if (isEnabled()) {
        std::string line = "begin " + std::string(name) + " [" + std::to_string(id.value) + "]";
        if (!message.empty()) line += " " + std::string(message);
        logger_.debug(line);
    }
    // The open flag is made even when nothing is logged, so a later end behaves the same whether
    // or not an observer appeared in between.
    return SignpostIntervalState(id, std::make_shared<std::atomic<bool>>(true));
}

void Signposter::endInterval(std::string_view name, const SignpostIntervalState& state) const {
    // Exchanged before the enabled check, so the interval is marked ended even when nothing is
    // written; the old value tells whether this end came first.
    const bool wasOpen = state.open_->exchange(false);
    if (!isEnabled()) return;
    const std::string label = std::string(name) + " [" + std::to_string(state.id_.value) + "]";
    if (!wasOpen) {
        logger_.fault("Signpost interval " + label + " was ended more than once");
        return;
    }
    logger_.debug("end " + label);
}

SignpostInterval::SignpostInterval(const Signposter& signposter, std::string name)
    : signposter_(signposter), name_(std::move(name)), state_(signposter.beginInterval(name_, signposter.makeSignpostID())) {}

SignpostInterval::~SignpostInterval() { signposter_.endInterval(name_, state_); }

}  // namespace platform
