/*
 * Maps each CanaryPrecision to its text name and back. The reverse lookup walks the fixed list of
 * all values and compares each name, so the list and the switch must both cover the same three
 * cases.
 */
#include "Dorive/Shared/CanaryPrecision.hpp"

namespace dorive {

std::string rawValue(CanaryPrecision precision) {
    switch (precision) {
        case CanaryPrecision::int4: return "int4";
        case CanaryPrecision::fp16: return "fp16";
        case CanaryPrecision::int8: return "int8";
    }
    // Reached only for a value outside the three enumerators, which falls back to "int4".
    return "int4";
}

std::optional<CanaryPrecision> canaryPrecisionFromRawValue(std::string_view raw) {
    for (const auto precision : allCanaryPrecisions()) {
        if (rawValue(precision) == raw) return precision;
    }
    return std::nullopt;
}

const std::vector<CanaryPrecision>& allCanaryPrecisions() {
    static const std::vector<CanaryPrecision> all{CanaryPrecision::int4, CanaryPrecision::fp16, CanaryPrecision::int8};
    return all;
}

}  // namespace dorive
