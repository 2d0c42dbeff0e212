#pragma once

#include <cstdint>
#include <optional>

namespace dorive {

// The bounds clustering must respect, resolved from the optional speaker-count settings.
struct SpeakerCountConstraints {
    std::optional<std::int64_t> numSpeakers;  // the exact count when the bounds coincide
    std::int64_t minSpeakers = 1;
    std::int64_t maxSpeakers = 1;

    // An exact count sets both bounds; otherwise the bounds default to 1 and numEmbeddings. Both are capped at
    // numEmbeddings and raised to at least 1; a minimum above the maximum is lowered to it (with a warning).
    static SpeakerCountConstraints resolve(std::int64_t numEmbeddings, std::optional<std::int64_t> numSpeakers,
                                           std::optional<std::int64_t> minSpeakers,
                                           std::optional<std::int64_t> maxSpeakers);

    bool operator==(const SpeakerCountConstraints&) const = default;
};

}  // namespace dorive
