#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace dorive {

// Weight precision of the quantized vector-estimator builds.
enum class Supertonic3Quantization { int8, int6, int4 };

namespace Supertonic3QuantizationNames {
inline constexpr std::array<Supertonic3Quantization, 3> allCases = {
    Supertonic3Quantization::int8, Supertonic3Quantization::int6, Supertonic3Quantization::int4};
std::string rawValue(Supertonic3Quantization quantization);
// Exactly "int8", "int6" or "int4".
std::optional<Supertonic3Quantization> fromRawValue(std::string_view raw);
}  // namespace Supertonic3QuantizationNames

// Which build of the vector estimator (the model run once per flow-matching step) an engine uses: one
// quantized model of any latent length, quantized fixed-length models for the Neural Engine (a synthesis
// takes the smallest length that holds its latent, padded), or the half-precision model of any length.
class Supertonic3VectorEstimator {
public:
    enum class Kind { dynamic, aneBucketed, fp16Dynamic };

    static Supertonic3VectorEstimator dynamic(Supertonic3Quantization quantization) {
        return {Kind::dynamic, quantization};
    }
    static Supertonic3VectorEstimator aneBucketed(Supertonic3Quantization quantization) {
        return {Kind::aneBucketed, quantization};
    }
    static Supertonic3VectorEstimator fp16Dynamic() { return {Kind::fp16Dynamic, Supertonic3Quantization::int8}; }
    // ANE-bucketed int4.
    static Supertonic3VectorEstimator defaultVariant() { return aneBucketed(Supertonic3Quantization::int4); }

    Kind kind() const { return kind_; }
    // The quantization of the dynamic and bucketed builds; none for the half-precision one.
    std::optional<Supertonic3Quantization> quantization() const;
    // "dyn-" or "ane-" and the quantization ("ane-int4"); none for the half-precision model. The catalogue
    // derives the files to fetch from it.
    std::optional<std::string> downloadVariant() const;

    bool operator==(const Supertonic3VectorEstimator& other) const;

private:
    Supertonic3VectorEstimator(Kind kind, Supertonic3Quantization quantization) : kind_(kind), quantization_(quantization) {}
    Kind kind_;
    Supertonic3Quantization quantization_;
};

}  // namespace dorive
