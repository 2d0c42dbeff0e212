/*
 * Typed wrappers for the three models' predictions over the platform's feature provider interface.
 * Input classes derive from MLFeatureProvider and serve their public fields by name on each
 * lookup, so a field reassigned between predictions is what the next lookup returns. Output
 * classes do not derive from it: each holds a shared read-only provider, adopted from a prediction
 * or built from arrays, and forwards name and value lookups to it. Each input class takes its
 * arrays either as shared pointers or as shaped arrays, of which only the multi-array form is
 * kept.
 */
#pragma once

#include "Platform/ML/Float16.hpp"
#include "Platform/ML/MLFeatureProvider.hpp"
#include "Platform/ML/MLShapedArray.hpp"

#include <memory>
#include <optional>
#include <set>
#include <string>

// The named inputs and outputs of the three Whisper models (log-mel, audio encoder, text decoder). Input
// providers hold their arrays by reference and offer each under its feature name; output views wrap a
// prediction's provider and read its arrays by name.
namespace dozoduz {

using platform::ml::Float16;
using platform::ml::MLFeatureProvider;
using platform::ml::MLFeatureValue;
using platform::ml::MLMultiArray;
using platform::ml::MLShapedArray;

// Offers one feature, "audio", read from its field.
class MelSpectrogramInput : public MLFeatureProvider {
public:
    explicit MelSpectrogramInput(std::shared_ptr<MLMultiArray> audio) : audio(std::move(audio)) {}
    // Keeps the shaped array's multi-array form, not the shaped array itself.
    explicit MelSpectrogramInput(const MLShapedArray<float>& audio) : audio(audio.multiArray()) {}

    std::set<std::string> featureNames() const override;
    std::optional<MLFeatureValue> featureValue(const std::string& featureName) const override;

    // Read on every lookup; assigning a new array changes what the provider serves.
    std::shared_ptr<MLMultiArray> audio;
};

// Offers one feature, "melspectrogram_features".
class AudioEncoderInput : public MLFeatureProvider {
public:
    explicit AudioEncoderInput(std::shared_ptr<MLMultiArray> melspectrogram_features)
        : melspectrogram_features(std::move(melspectrogram_features)) {}
    explicit AudioEncoderInput(const MLShapedArray<float>& melspectrogram_features)
        : melspectrogram_features(melspectrogram_features.multiArray()) {}

    std::set<std::string> featureNames() const override;
    std::optional<MLFeatureValue> featureValue(const std::string& featureName) const override;

    std::shared_ptr<MLMultiArray> melspectrogram_features;
};

// Offers seven features, each under its field's name; nothing here checks that the arrays' shapes
// agree.
class TextDecoderInput : public MLFeatureProvider {
public:
    TextDecoderInput(std::shared_ptr<MLMultiArray> input_ids, std::shared_ptr<MLMultiArray> cache_length,
                     std::shared_ptr<MLMultiArray> key_cache, std::shared_ptr<MLMultiArray> value_cache,
                     std::shared_ptr<MLMultiArray> kv_cache_update_mask, std::shared_ptr<MLMultiArray> encoder_output_embeds,
                     std::shared_ptr<MLMultiArray> decoder_key_padding_mask);
    // Integer shaped arrays for the token ids and cache length, float ones for the caches, masks
    // and embeddings.
    TextDecoderInput(const MLShapedArray<std::int32_t>& input_ids, const MLShapedArray<std::int32_t>& cache_length,
                     const MLShapedArray<float>& key_cache, const MLShapedArray<float>& value_cache,
                     const MLShapedArray<float>& kv_cache_update_mask, const MLShapedArray<float>& encoder_output_embeds,
                     const MLShapedArray<float>& decoder_key_padding_mask);

    std::set<std::string> featureNames() const override;
    std::optional<MLFeatureValue> featureValue(const std::string& featureName) const override;

    // Public fields returned as they stand on each lookup; none is checked for null at
    // construction.
    std::shared_ptr<MLMultiArray> input_ids;
    std::shared_ptr<MLMultiArray> cache_length;
    std::shared_ptr<MLMultiArray> key_cache;
    std::shared_ptr<MLMultiArray> value_cache;
    std::shared_ptr<MLMultiArray> kv_cache_update_mask;
    std::shared_ptr<MLMultiArray> encoder_output_embeds;
    std::shared_ptr<MLMultiArray> decoder_key_padding_mask;
};

// The output views. A typed getter needs its feature as a multi-array: a provider without it throws
// WhisperError (modelsUnavailable). The ...ShapedArray forms give the same feature as half floats.
class MelSpectrogramOutput {
public:
    explicit MelSpectrogramOutput(std::shared_ptr<MLMultiArray> melspectrogram_features);
    // Adopts a prediction's provider; its features are looked up only when a getter is called.
    explicit MelSpectrogramOutput(std::shared_ptr<const MLFeatureProvider> features) : provider(std::move(features)) {}

    std::shared_ptr<MLMultiArray> melspectrogramFeatures() const;
    MLShapedArray<Float16> melspectrogram_featuresShapedArray() const;
    // The provider must be set: these forwarders dereference it directly.
    std::set<std::string> featureNames() const { return provider->featureNames(); }
    std::optional<MLFeatureValue> featureValue(const std::string& name) const { return provider->featureValue(name); }

    // Shared and const: a view never changes the provider, and copies of a view share one
    // provider.
    std::shared_ptr<const MLFeatureProvider> provider;
};

class AudioEncoderOutput {
public:
    explicit AudioEncoderOutput(std::shared_ptr<MLMultiArray> encoder_output_embeds);
    explicit AudioEncoderOutput(std::shared_ptr<const MLFeatureProvider> features) : provider(std::move(features)) {}

    std::shared_ptr<MLMultiArray> encoder_output_embeds() const;
    MLShapedArray<Float16> encoder_output_embedsShapedArray() const;
    std::set<std::string> featureNames() const { return provider->featureNames(); }
    std::optional<MLFeatureValue> featureValue(const std::string& name) const { return provider->featureValue(name); }

    std::shared_ptr<const MLFeatureProvider> provider;
};

// Reads the decoder's logits and cache updates, and the alignment weights when present.
class TextDecoderOutput {
public:
    // Keeps "logits", "key_cache_updates" and "value_cache_updates"; the arg-max array is not kept.
    TextDecoderOutput(std::shared_ptr<MLMultiArray> logits, std::shared_ptr<MLMultiArray> key_cache_updates,
                      std::shared_ptr<MLMultiArray> value_cache_updates, std::shared_ptr<MLMultiArray> logits_argmax);
    // Only an adopted provider can carry alignment_heads_weights, so this is the form that can
    // return them.
    explicit TextDecoderOutput(std::shared_ptr<const MLFeatureProvider> features) : provider(std::move(features)) {}

    std::shared_ptr<MLMultiArray> logits() const;
    MLShapedArray<Float16> logitsShapedArray() const;
    std::shared_ptr<MLMultiArray> key_cache_updates() const;
    MLShapedArray<Float16> key_cache_updatesShapedArray() const;
    std::shared_ptr<MLMultiArray> value_cache_updates() const;
    MLShapedArray<Float16> value_cache_updatesShapedArray() const;
    // Nothing when the model has no alignment heads output (or it is not a multi-array).
    std::shared_ptr<MLMultiArray> alignment_heads_weights() const;
    std::optional<MLShapedArray<Float16>> alignment_heads_weightsShapedArray() const;
    // Lists whatever the adopted provider holds, or the three names set by the array constructor.
    std::set<std::string> featureNames() const { return provider->featureNames(); }
    std::optional<MLFeatureValue> featureValue(const std::string& name) const { return provider->featureValue(name); }

    std::shared_ptr<const MLFeatureProvider> provider;
};

}  // namespace dozoduz
