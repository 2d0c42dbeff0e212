/*
 * Resolves optional exact, minimum and maximum speaker counts into bounds that lie within [1,
 * numEmbeddings]. It logs a warning when the minimum has to be lowered, and a debug line with the
 * result.
 */
#include "Dorive/Diarizer/Offline/Clustering/SpeakerCountConstraints.hpp"

#include "Dorive/Shared/AppLogger.hpp"

#include <algorithm>
#include <string>

namespace dorive {

namespace {

const AppLogger& speakerCountLogger() {
    // A function-local static, built on first use and shared by every later call.
    static const AppLogger shared("SpeakerCountConstraints");
    return shared;
}

}  // namespace

SpeakerCountConstraints SpeakerCountConstraints::resolve(std::int64_t numEmbeddings,
                                                         std::optional<std::int64_t> numSpeakers,
                                                         std::optional<std::int64_t> minSpeakers,
                                                         std::optional<std::int64_t> maxSpeakers) {
    std::int64_t lower = numSpeakers ? *numSpeakers : minSpeakers.value_or(1);
    std::int64_t upper = numSpeakers ? *numSpeakers : maxSpeakers.value_or(numEmbeddings);
    // A numEmbeddings of 0 or below gives both bounds 1. With numEmbeddings 3, minSpeakers 5 and
    // no maximum, both bounds become 3.
    lower = std::max<std::int64_t>(1, std::min(lower, numEmbeddings));
    upper = std::max<std::int64_t>(1, std::min(upper, numEmbeddings));
    if (lower > upper) {
        speakerCountLogger().warning("minSpeakers (" + std::to_string(lower) + ") > maxSpeakers (" +
                                     std::to_string(upper) + "); clamping minSpeakers to " + std::to_string(upper));
        lower = upper;
    }
    // A given numSpeakers always makes the bounds equal, so outside that case this is absent.
    // Bounds that end up equal are still reported as an exact count: numEmbeddings 1 gives exact
    // 1.
    const std::optional<std::int64_t> exact = lower == upper ? std::optional<std::int64_t>(lower) : numSpeakers;
    speakerCountLogger().debug(
        "Resolved constraints: numSpeakers=" + (exact ? std::to_string(*exact) : std::string("nil")) +
        ", min=" + std::to_string(lower) + ", max=" + std::to_string(upper));
    return {exact, lower, upper};
}

}  // namespace dorive
