#pragma once

#include "Platform/ML/MLFeatureValue.hpp"

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace platform::ml {

// A set of named feature values: a model's inputs, or the outputs a prediction returns. Implementations
// may compute values on demand; hold providers by std::shared_ptr.
class MLFeatureProvider {
public:
    virtual ~MLFeatureProvider() = default;
    virtual std::set<std::string> featureNames() const = 0;
    // The value of a feature, or nothing for a name the provider does not have.
    virtual std::optional<MLFeatureValue> featureValue(const std::string& featureName) const = 0;
};

// A provider over a fixed dictionary of values.
class MLDictionaryFeatureProvider : public MLFeatureProvider {
public:
    explicit MLDictionaryFeatureProvider(std::map<std::string, MLFeatureValue> dictionary);
    // Each array is wrapped in a feature value (shared, not copied). Throws MLModelError (invalidArgument)
    // for an empty array pointer.
    explicit MLDictionaryFeatureProvider(const std::map<std::string, std::shared_ptr<MLMultiArray>>& arrays);

    std::set<std::string> featureNames() const override;
    std::optional<MLFeatureValue> featureValue(const std::string& featureName) const override;
    const std::map<std::string, MLFeatureValue>& dictionary() const { return dictionary_; }

private:
    std::map<std::string, MLFeatureValue> dictionary_;
};

}  // namespace platform::ml
