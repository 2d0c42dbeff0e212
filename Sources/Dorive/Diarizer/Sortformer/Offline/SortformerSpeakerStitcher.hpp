#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace dorive {

// Matches the speaker slots of one whole-file window to the slots already merged, on the frames both cover.
struct SortformerSpeakerStitcher {
    // `global` and `window`: the merged and the window's probabilities of the same `frames` frames, frame-major
    // with `numSpeakers` values per frame. Returns, for each window slot, the global slot it maps to: the
    // permutation with the largest summed product of the matched columns (ties keep the earlier permutation,
    // the identity first). Too few frames or values give the identity.
    static std::vector<std::int64_t> alignment(std::span<const float> global, std::span<const float> window,
                                               std::int64_t frames, std::int64_t numSpeakers);
};

}  // namespace dorive
