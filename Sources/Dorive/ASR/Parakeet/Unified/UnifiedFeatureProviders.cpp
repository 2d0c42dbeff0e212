/*
 * Wraps the ready-made arrays of one encoder, decoder or joint prediction as feature values and
 * hands each back by name, one provider per prediction. Each lookup tells names apart by length or
 * first letter only, so any name gets one of the arrays and no lookup returns an empty result.
 */
#include "Dorive/ASR/Parakeet/Unified/UnifiedFeatureProviders.hpp"

namespace dorive {

using platform::ml::MLFeatureValue;
using platform::ml::MLMultiArray;

UnifiedEncoderFeatureProvider::UnifiedEncoderFeatureProvider(std::shared_ptr<MLMultiArray> mel,
                                                             std::shared_ptr<MLMultiArray> melLength)
    : mel_(std::move(mel)), melLength_(std::move(melLength)) {}

std::optional<MLFeatureValue> UnifiedEncoderFeatureProvider::featureValue(const std::string& featureName) const {
    // "mel" has 3 characters and "mel_length" has 10, so the length alone separates them.
    return featureName.size() == 3 ? mel_ : melLength_;
}

UnifiedDecoderFeatureProvider::UnifiedDecoderFeatureProvider(std::shared_ptr<MLMultiArray> hIn,
                                                             std::shared_ptr<MLMultiArray> cIn,
                                                             std::shared_ptr<MLMultiArray> targets,
                                                             std::shared_ptr<MLMultiArray> targetLength)
    : hIn_(std::move(hIn)), cIn_(std::move(cIn)), targets_(std::move(targets)), targetLength_(std::move(targetLength)) {}

std::optional<MLFeatureValue> UnifiedDecoderFeatureProvider::featureValue(const std::string& featureName) const {
    // "targets" is the only 7-character name. "h_in" and "c_in" are the 4-character pair, told
    // apart by their first letter, and "target_length" falls through to the last return.
    if (featureName.size() == 7) return targets_;
    if (featureName.size() == 4) return featureName.front() == 'h' ? hIn_ : cIn_;
    return targetLength_;
}

UnifiedJointDecisionFeatureProvider::UnifiedJointDecisionFeatureProvider(std::shared_ptr<MLMultiArray> encoderStep,
                                                                         std::shared_ptr<MLMultiArray> decoderStep)
    : encoderStep_(std::move(encoderStep)), decoderStep_(std::move(decoderStep)) {}

std::optional<MLFeatureValue> UnifiedJointDecisionFeatureProvider::featureValue(const std::string& featureName) const {
    // The empty check keeps front() defined, and an empty name gets the decoder step.
    return !featureName.empty() && featureName.front() == 'e' ? encoderStep_ : decoderStep_;
}

}  // namespace dorive
