/*
 * Maps quantizations to and from their text names and derives from a vector-estimator choice its
 * reported quantization and its download variant. fp16Dynamic stores a placeholder int8 that
 * quantization() hides. Equality compares through quantization(), so that placeholder never sets
 * two fp16 choices apart.
 */
#include "Dorive/TTS/Supertonic3/Supertonic3VectorEstimator.hpp"

namespace dorive {

std::string Supertonic3QuantizationNames::rawValue(Supertonic3Quantization quantization) {
    switch (quantization) {
        case Supertonic3Quantization::int8: return "int8";
        case Supertonic3Quantization::int6: return "int6";
        case Supertonic3Quantization::int4: return "int4";
    }
    // Reached only for a value outside the three enumerators; it falls back to "int8".
    return "int8";
}

// Scans allCases through rawValue, so the names live in one place; matching is exact, and "INT8"
// gives nullopt.
std::optional<Supertonic3Quantization> Supertonic3QuantizationNames::fromRawValue(std::string_view raw) {
    for (const auto quantization : allCases) {
        if (rawValue(quantization) == raw) return quantization;
    }
    return std::nullopt;
}

std::optional<Supertonic3Quantization> Supertonic3VectorEstimator::quantization() const {
    if (kind_ == Kind::fp16Dynamic) return std::nullopt;
    return quantization_;
}

std::optional<std::string> Supertonic3VectorEstimator::downloadVariant() const {
    switch (kind_) {
        case Kind::dynamic: return "dyn-" + Supertonic3QuantizationNames::rawValue(quantization_);
        case Kind::aneBucketed: return "ane-" + Supertonic3QuantizationNames::rawValue(quantization_);
        case Kind::fp16Dynamic: return std::nullopt;
    }
    return std::nullopt;
}

bool Supertonic3VectorEstimator::operator==(const Supertonic3VectorEstimator& other) const {
    return kind_ == other.kind_ && quantization() == other.quantization();
}

}  // namespace dorive
