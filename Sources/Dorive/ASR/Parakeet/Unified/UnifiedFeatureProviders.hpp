#pragma once

#include "Platform/ML/MLFeatureProvider.hpp"

#include <memory>
#include <optional>
#include <set>
#include <string>

namespace dorive {

// Ready-made inputs of the three unified models, one provider per prediction. The lookups decide on a name's
// length and first letter only, which is exact for the names these models ask for.

// "mel" and "mel_length": a 3-character name gives the mel, any other the length.
class UnifiedEncoderFeatureProvider final : public platform::ml::MLFeatureProvider {
public:
    UnifiedEncoderFeatureProvider(std::shared_ptr<platform::ml::MLMultiArray> mel,
                                  std::shared_ptr<platform::ml::MLMultiArray> melLength);
    std::set<std::string> featureNames() const override { return {"mel", "mel_length"}; }
    std::optional<platform::ml::MLFeatureValue> featureValue(const std::string& featureName) const override;

private:
    platform::ml::MLFeatureValue mel_;
    platform::ml::MLFeatureValue melLength_;
};

// "targets", "target_length", "h_in", "c_in": 7 characters give the targets; 4 give the hidden state when the
// name begins with "h", else the cell state; any other name the target length.
class UnifiedDecoderFeatureProvider final : public platform::ml::MLFeatureProvider {
public:
    UnifiedDecoderFeatureProvider(std::shared_ptr<platform::ml::MLMultiArray> hIn,
                                  std::shared_ptr<platform::ml::MLMultiArray> cIn,
                                  std::shared_ptr<platform::ml::MLMultiArray> targets,
                                  std::shared_ptr<platform::ml::MLMultiArray> targetLength);
    std::set<std::string> featureNames() const override { return {"targets", "target_length", "h_in", "c_in"}; }
    std::optional<platform::ml::MLFeatureValue> featureValue(const std::string& featureName) const override;

private:
    platform::ml::MLFeatureValue hIn_;
    platform::ml::MLFeatureValue cIn_;
    platform::ml::MLFeatureValue targets_;
    platform::ml::MLFeatureValue targetLength_;
};

// "encoder_step" and "decoder_step": a name beginning with "e" gives the encoder step, any other the decoder's.
class UnifiedJointDecisionFeatureProvider final : public platform::ml::MLFeatureProvider {
public:
    UnifiedJointDecisionFeatureProvider(std::shared_ptr<platform::ml::MLMultiArray> encoderStep,
                                        std::shared_ptr<platform::ml::MLMultiArray> decoderStep);
    std::set<std::string> featureNames() const override { return {"encoder_step", "decoder_step"}; }
    std::optional<platform::ml::MLFeatureValue> featureValue(const std::string& featureName) const override;

private:
    platform::ml::MLFeatureValue encoderStep_;
    platform::ml::MLFeatureValue decoderStep_;
};

}  // namespace dorive
