#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace dorive {

// Joins the token stream of the next overlapping audio window to the stream so far. The longest run of equal
// ids common to the stream's last `windowTokens` ids and the window's first `windowTokens` ids (the first
// found among equally long runs) marks the overlap: when it is at least `minMatch` long, the window's ids up
// to the run's end are dropped; otherwise both streams are concatenated. The stream so far is kept whole.
template <class Id>
std::vector<Id> mergeTokenStreams(const std::vector<Id>& prefix, const std::vector<Id>& suffix, int windowTokens,
                                  int minMatch) {
    if (prefix.empty()) return suffix;
    if (suffix.empty()) return prefix;
    const std::size_t window = static_cast<std::size_t>(std::max(windowTokens, 0));
    const std::size_t tailLength = std::min(window, prefix.size());
    const std::size_t headLength = std::min(window, suffix.size());
    const Id* tail = prefix.data() + (prefix.size() - tailLength);
    const Id* head = suffix.data();
    std::vector<std::size_t> previous(headLength + 1, 0), current(headLength + 1, 0);
    std::size_t best = 0, bestHeadEnd = 0;
    for (std::size_t i = 0; i < tailLength; ++i) {
        for (std::size_t j = 0; j < headLength; ++j) {
            current[j + 1] = tail[i] == head[j] ? previous[j] + 1 : 0;
            if (current[j + 1] > best) {
                best = current[j + 1];
                bestHeadEnd = j + 1;
            }
        }
        std::swap(previous, current);
    }
    std::vector<Id> merged = prefix;
    const std::size_t drop = minMatch <= static_cast<int>(best) ? bestHeadEnd : 0;
    merged.insert(merged.end(), suffix.begin() + static_cast<std::ptrdiff_t>(drop), suffix.end());
    return merged;
}

}  // namespace dorive
