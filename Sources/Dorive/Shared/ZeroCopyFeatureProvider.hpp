#pragma once

#include "Platform/ML/MLFeatureProvider.hpp"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace dorive {

// Hands a dictionary of values to a model without copying the arrays in them.
class ZeroCopyFeatureProvider : public platform::ml::MLFeatureProvider {
public:
    explicit ZeroCopyFeatureProvider(std::map<std::string, platform::ml::MLFeatureValue> features);

    std::set<std::string> featureNames() const override;
    std::optional<platform::ml::MLFeatureValue> featureValue(const std::string& featureName) const override;
    const std::map<std::string, platform::ml::MLFeatureValue>& features() const { return features_; }

    // One model's output as the next model's input, under the input's name; nothing when the source lacks it.
    static std::shared_ptr<ZeroCopyFeatureProvider> chain(const platform::ml::MLFeatureProvider& from,
                                                          const std::string& outputName, const std::string& to);

private:
    const std::map<std::string, platform::ml::MLFeatureValue> features_;
};

// The same for the diarization models, with extra features beside the chained one and waveform batches.
class ZeroCopyDiarizerFeatureProvider : public platform::ml::MLFeatureProvider {
public:
    explicit ZeroCopyDiarizerFeatureProvider(std::map<std::string, platform::ml::MLFeatureValue> features);

    std::set<std::string> featureNames() const override;
    std::optional<platform::ml::MLFeatureValue> featureValue(const std::string& featureName) const override;

    // The additional features plus the chained value under `to` (which replaces an additional feature of
    // that name); nothing when the source lacks the output.
    static std::shared_ptr<ZeroCopyDiarizerFeatureProvider> chain(
        const platform::ml::MLFeatureProvider& from, const std::string& outputName, const std::string& to,
        std::map<std::string, platform::ml::MLFeatureValue> additionalFeatures = {});
    // One provider per (waveform, mask) pair, as many as the shorter list has, with the features
    // "waveform" and "mask".
    static std::vector<std::shared_ptr<ZeroCopyDiarizerFeatureProvider>> batchProvider(
        const std::vector<std::shared_ptr<platform::ml::MLMultiArray>>& waveforms,
        const std::vector<std::shared_ptr<platform::ml::MLMultiArray>>& masks);

private:
    const std::map<std::string, platform::ml::MLFeatureValue> features_;
};

}  // namespace dorive
