/*
 * Stores a fixed name-to-value map and answers name and value lookups from it.
 */
#include "Platform/ML/MLFeatureProvider.hpp"

#include "Platform/ML/MLModelError.hpp"

namespace platform::ml {

MLDictionaryFeatureProvider::MLDictionaryFeatureProvider(std::map<std::string, MLFeatureValue> dictionary)
    : dictionary_(std::move(dictionary)) {}

MLDictionaryFeatureProvider::MLDictionaryFeatureProvider(const std::map<std::string, std::shared_ptr<MLMultiArray>>& arrays) {
    for (const auto& [name, array] : arrays) {
        // A null array is rejected on the spot, so every stored value reports multiArray as its
        // type.
        if (!array) throw MLModelError(MLModelError::Kind::invalidArgument, "Feature '" + name + "' has no multi-array");
        dictionary_.emplace(name, MLFeatureValue(array));
    }
}

std::set<std::string> MLDictionaryFeatureProvider::featureNames() const {
    std::set<std::string> names;
    // The map keeps its keys sorted, so the set is filled in the same order.
    for (const auto& entry : dictionary_) names.insert(entry.first);
    return names;
}

std::optional<MLFeatureValue> MLDictionaryFeatureProvider::featureValue(const std::string& featureName) const {
    auto found = dictionary_.find(featureName);
    if (found == dictionary_.end()) return std::nullopt;
    // A copy of the stored value is returned; it shares the same array through its shared_ptr.
    return found->second;
}

}  // namespace platform::ml
