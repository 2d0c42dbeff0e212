/*
 * Counts labels in an ordered map, so pairs come out in increasing label order; an empty input
 * gives "[]".
 */
#include "Dorive/Diarizer/Offline/Utils/LabelHistogram.hpp"

#include <map>

namespace dorive {

std::string labelHistogramText(const std::vector<std::int64_t>& labels) {
    std::map<std::int64_t, std::int64_t> counts;
    for (std::int64_t label : labels) ++counts[label];
    std::string text = "[";
    for (const auto& [label, count] : counts) {
        // Only the opening bracket has size 1, so the separator starts from the second pair.
        text += (text.size() > 1 ? ", " : "") + std::to_string(label) + ": " + std::to_string(count);
    }
    return text + "]";
}

}  // namespace dorive
