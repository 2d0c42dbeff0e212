#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dorive {

// "[label: count, ...]" in increasing label order, for debug lines.
std::string labelHistogramText(const std::vector<std::int64_t>& labels);

}  // namespace dorive
