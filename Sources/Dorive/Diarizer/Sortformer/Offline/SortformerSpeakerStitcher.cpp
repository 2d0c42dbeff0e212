/*
 * Finds the best relabelling of a window's speaker slots by brute force. It builds an n × n matrix
 * of summed products over the shared frames, scores every permutation, and inverts the winner into
 * a window-slot-to-global-slot map.
 */
#include "Dorive/Diarizer/Sortformer/Offline/SortformerSpeakerStitcher.hpp"

#include <functional>
#include <limits>
#include <numeric>
#include <utility>

namespace dorive {

std::vector<std::int64_t> SortformerSpeakerStitcher::alignment(std::span<const float> global,
                                                               std::span<const float> window, std::int64_t frames,
                                                               std::int64_t numSpeakers) {
    const std::int64_t n = numSpeakers;
    std::vector<std::int64_t> identity(static_cast<std::size_t>(std::max<std::int64_t>(n, 0)));
    std::iota(identity.begin(), identity.end(), std::int64_t{0});
    const auto needed = static_cast<std::size_t>(std::max<std::int64_t>(frames, 0)) * identity.size();
    // Non-positive sizes or spans too short for frames × n values return the identity map without
    // comparing anything.
    if (frames <= 0 || n <= 0 || global.size() < needed || window.size() < needed) return identity;

    // sim[a][b]: how much global slot a and window slot b speak together.
    std::vector<float> sim(static_cast<std::size_t>(n * n), 0.0f);
    for (std::int64_t a = 0; a < n; ++a) {
        for (std::int64_t b = 0; b < n; ++b) {
            float sum = 0;
            for (std::int64_t t = 0; t < frames; ++t) {
                const float g = global[static_cast<std::size_t>(t * n + a)];
                if (g == 0.0f) continue;
                sum += g * window[static_cast<std::size_t>(t * n + b)];
            }
            sim[static_cast<std::size_t>(a * n + b)] = sum;
        }
    }

    // Every permutation by recursive swapping; a strictly better score replaces the best.
    std::vector<std::int64_t> sigma = identity;
    std::vector<std::int64_t> best = identity;
    float bestScore = std::numeric_limits<float>::lowest();
    // At each depth, every remaining slot is swapped into position depth, and the swap is undone
    // afterwards, so all n! orders are visited; for n = 4 that is 24 scores.
    const std::function<void(std::int64_t)> enumerate = [&](std::int64_t depth) {
        if (depth == n) {
            float score = 0;
            for (std::int64_t a = 0; a < n; ++a) score += sim[static_cast<std::size_t>(a * n + sigma[static_cast<std::size_t>(a)])];
            // The strict comparison keeps the first permutation among equals, and the identity is
            // visited first because no swap happens when i = 0.
            if (score > bestScore) {
                bestScore = score;
                best = sigma;
            }
            return;
        }
        for (std::int64_t i = 0; i < n - depth; ++i) {
            const auto d = static_cast<std::size_t>(depth);
            const auto other = static_cast<std::size_t>(depth + i);
            if (i != 0) std::swap(sigma[d], sigma[other]);
            enumerate(depth + 1);
            if (i != 0) std::swap(sigma[d], sigma[other]);
        }
    };
    enumerate(0);

    std::vector<std::int64_t> result(identity.size());
    // best maps global slot a to window slot best[a], so inverting it gives each window slot its
    // global slot. For example, best {1, 0, 2, 3} gives result {1, 0, 2, 3} with slots 0 and 1
    // exchanged.
    for (std::int64_t a = 0; a < n; ++a) result[static_cast<std::size_t>(best[static_cast<std::size_t>(a)])] = a;
    return result;
}

}  // namespace dorive
