/*
 * Rejects decoder settings with a negative duration bin or a negative boundary search width. The
 * message names the first offending field and its value.
 */
#include "Dorive/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtConfig.hpp"

#include "Platform/Concurrency/InvalidValueError.hpp"

#include <cstddef>
#include <string>

namespace dorive {

void TdtConfig::validate() const {
    for (std::size_t i = 0; i < durationBins.size(); ++i) {
        // The field name carries the index. A bad third bin is reported as
        // "TdtConfig.durationBins[2]".
        const std::string field = "TdtConfig.durationBins[" + std::to_string(i) + "]";
        platform::requireValue(durationBins[i] >= 0, field, "at least 0", durationBins[i]);
    }
    platform::requireValue(boundarySearchFrames >= 0, "TdtConfig.boundarySearchFrames", "at least 0",
                           boundarySearchFrames);
}

}  // namespace dorive
