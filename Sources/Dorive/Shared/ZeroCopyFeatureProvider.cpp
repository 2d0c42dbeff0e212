/*
 * Two immutable name-to-value feature providers for model inputs, sharing helpers that list the
 * names and look up values in the stored map. Each chain reads one output of a finished prediction
 * and stores it under the next model's input name, returning null when that output is absent. The
 * diarizer variant can add other inputs beside the chained one, and it also builds one provider
 * per waveform and mask pair.
 */
#include "Dorive/Shared/ZeroCopyFeatureProvider.hpp"

#include <algorithm>

namespace dorive {

using platform::ml::MLFeatureValue;

namespace {

std::set<std::string> namesOf(const std::map<std::string, MLFeatureValue>& features) {
    std::set<std::string> names;
    for (const auto& entry : features) names.insert(entry.first);
    return names;
}

// A missing name gives an empty optional, not an exception.
std::optional<MLFeatureValue> valueOf(const std::map<std::string, MLFeatureValue>& features, const std::string& name) {
    const auto found = features.find(name);
    if (found == features.end()) return std::nullopt;
    return found->second;
}

}  // namespace

ZeroCopyFeatureProvider::ZeroCopyFeatureProvider(std::map<std::string, MLFeatureValue> features)
    : features_(std::move(features)) {}

std::set<std::string> ZeroCopyFeatureProvider::featureNames() const { return namesOf(features_); }

std::optional<MLFeatureValue> ZeroCopyFeatureProvider::featureValue(const std::string& featureName) const {
    return valueOf(features_, featureName);
}

std::shared_ptr<ZeroCopyFeatureProvider> ZeroCopyFeatureProvider::chain(const platform::ml::MLFeatureProvider& from,
                                                                        const std::string& outputName,
                                                                        const std::string& to) {
    auto value = from.featureValue(outputName);
    if (!value) return nullptr;
    // The new provider holds only the chained feature and keeps no reference to the source
    // provider.
    return std::make_shared<ZeroCopyFeatureProvider>(std::map<std::string, MLFeatureValue>{{to, *value}});
}

ZeroCopyDiarizerFeatureProvider::ZeroCopyDiarizerFeatureProvider(std::map<std::string, MLFeatureValue> features)
    : features_(std::move(features)) {}

std::set<std::string> ZeroCopyDiarizerFeatureProvider::featureNames() const { return namesOf(features_); }

std::optional<MLFeatureValue> ZeroCopyDiarizerFeatureProvider::featureValue(const std::string& featureName) const {
    return valueOf(features_, featureName);
}

std::shared_ptr<ZeroCopyDiarizerFeatureProvider> ZeroCopyDiarizerFeatureProvider::chain(
    const platform::ml::MLFeatureProvider& from, const std::string& outputName, const std::string& to,
    std::map<std::string, MLFeatureValue> additionalFeatures) {
    auto value = from.featureValue(outputName);
    if (!value) return nullptr;
    // Assigning through the subscript overwrites any additional feature already named `to`, so the
    // chained value always wins.
    additionalFeatures[to] = *value;
    return std::make_shared<ZeroCopyDiarizerFeatureProvider>(std::move(additionalFeatures));
}

std::vector<std::shared_ptr<ZeroCopyDiarizerFeatureProvider>> ZeroCopyDiarizerFeatureProvider::batchProvider(
    const std::vector<std::shared_ptr<platform::ml::MLMultiArray>>& waveforms,
    const std::vector<std::shared_ptr<platform::ml::MLMultiArray>>& masks) {
    std::vector<std::shared_ptr<ZeroCopyDiarizerFeatureProvider>> providers;
    // Pairs are taken by index up to the shorter list: 3 waveforms and 2 masks give 2 providers,
    // and an empty list gives none.
    const std::size_t pairs = std::min(waveforms.size(), masks.size());
    for (std::size_t i = 0; i < pairs; ++i) {
        providers.push_back(std::make_shared<ZeroCopyDiarizerFeatureProvider>(std::map<std::string, MLFeatureValue>{
            {"waveform", MLFeatureValue(waveforms[i])}, {"mask", MLFeatureValue(masks[i])}}));
    }
    return providers;
}

}  // namespace dorive
