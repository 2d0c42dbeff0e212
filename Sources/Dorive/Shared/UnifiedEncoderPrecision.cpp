/*
 * Converts encoder precision values to and from their text names. Parsing tries each case's name
 * in turn, so the two directions agree.
 */
#include "Dorive/Shared/UnifiedEncoderPrecision.hpp"

namespace dorive {

std::string rawValue(UnifiedEncoderPrecision precision) {
    return precision == UnifiedEncoderPrecision::int8 ? "int8" : "fp16";
}

template <>
std::optional<UnifiedEncoderPrecision> fromRawValue<UnifiedEncoderPrecision>(std::string_view raw) {
    for (const auto precision : UnifiedEncoderPrecisions::allCases) {
        if (rawValue(precision) == raw) return precision;
    }
    return std::nullopt;
}

}  // namespace dorive
