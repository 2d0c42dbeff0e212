#pragma once

#include "Platform/ML/MLFeatureProvider.hpp"

#include <cstdint>
#include <memory>
#include <vector>

namespace platform::ml {

// An ordered collection of feature providers, one per item of a batch prediction.
class MLBatchProvider {
public:
    virtual ~MLBatchProvider() = default;
    virtual std::int64_t count() const = 0;
    // The provider of item `index` (0 <= index < count()).
    virtual std::shared_ptr<MLFeatureProvider> features(std::int64_t index) const = 0;
};

// A batch over a list of providers.
class MLArrayBatchProvider : public MLBatchProvider {
public:
    explicit MLArrayBatchProvider(std::vector<std::shared_ptr<MLFeatureProvider>> array) : array_(std::move(array)) {}

    std::int64_t count() const override { return static_cast<std::int64_t>(array_.size()); }
    // Throws MLModelError (invalidArgument) for an index outside the batch.
    std::shared_ptr<MLFeatureProvider> features(std::int64_t index) const override;
    const std::vector<std::shared_ptr<MLFeatureProvider>>& array() const { return array_; }

private:
    std::vector<std::shared_ptr<MLFeatureProvider>> array_;
};

}  // namespace platform::ml
