/*
 * Name lookups behind the model input providers and output views. An input provider compares the
 * requested name against a fixed list and wraps the matching field; an unknown name gives nothing
 * rather than an error. An output view either adopts a prediction's provider or builds a
 * dictionary provider from arrays. Each typed getter goes back to that provider by name on every
 * call, and throws when a required feature is missing.
 */
#include "Dozoduz/Core/Models/FeatureProviders.hpp"

#include "Dozoduz/Utilities/WhisperError.hpp"

#include <map>

namespace dozoduz {

namespace {

// Always returns a filled optional, so a known name is answered whatever its field holds; only
// unknown names give nothing.
std::optional<MLFeatureValue> valueOf(const std::shared_ptr<MLMultiArray>& array) {
    return MLFeatureValue(array);
}

// A missing feature and a feature that is not a multi-array both throw, with the name in the
// message, so a caller of a required getter gets either an array or an exception.
std::shared_ptr<MLMultiArray> requiredArray(const MLFeatureProvider& provider, const std::string& name) {
    const auto value = provider.featureValue(name);
    if (!value || !value->multiArrayValue())
        throw WhisperError::modelsUnavailable("The model output has no multi-array feature \"" + name + "\"");
    return value->multiArrayValue();
}

// Lets views built from arrays answer the same lookups as a view that adopted a prediction's
// provider.
std::shared_ptr<const MLFeatureProvider> dictionary(std::map<std::string, std::shared_ptr<MLMultiArray>> arrays) {
    return std::make_shared<platform::ml::MLDictionaryFeatureProvider>(arrays);
}

}  // namespace

std::set<std::string> MelSpectrogramInput::featureNames() const { return {"audio"}; }

// Exact, case-sensitive match on the name.
std::optional<MLFeatureValue> MelSpectrogramInput::featureValue(const std::string& featureName) const {
    if (featureName == "audio") return valueOf(audio);
    return std::nullopt;
}

std::set<std::string> AudioEncoderInput::featureNames() const { return {"melspectrogram_features"}; }

std::optional<MLFeatureValue> AudioEncoderInput::featureValue(const std::string& featureName) const {
    if (featureName == "melspectrogram_features") return valueOf(melspectrogram_features);
    return std::nullopt;
}

TextDecoderInput::TextDecoderInput(std::shared_ptr<MLMultiArray> input_ids, std::shared_ptr<MLMultiArray> cache_length,
                                   std::shared_ptr<MLMultiArray> key_cache, std::shared_ptr<MLMultiArray> value_cache,
                                   std::shared_ptr<MLMultiArray> kv_cache_update_mask,
                                   std::shared_ptr<MLMultiArray> encoder_output_embeds,
                                   std::shared_ptr<MLMultiArray> decoder_key_padding_mask)
    : input_ids(std::move(input_ids)),
      cache_length(std::move(cache_length)),
      key_cache(std::move(key_cache)),
      value_cache(std::move(value_cache)),
      kv_cache_update_mask(std::move(kv_cache_update_mask)),
      encoder_output_embeds(std::move(encoder_output_embeds)),
      decoder_key_padding_mask(std::move(decoder_key_padding_mask)) {}

// Delegates with each shaped array's multi-array form, so both constructors end in the same seven
// fields.
TextDecoderInput::TextDecoderInput(const MLShapedArray<std::int32_t>& input_ids, const MLShapedArray<std::int32_t>& cache_length,
                                   const MLShapedArray<float>& key_cache, const MLShapedArray<float>& value_cache,
                                   const MLShapedArray<float>& kv_cache_update_mask,
                                   const MLShapedArray<float>& encoder_output_embeds,
                                   const MLShapedArray<float>& decoder_key_padding_mask)
    : TextDecoderInput(input_ids.multiArray(), cache_length.multiArray(), key_cache.multiArray(), value_cache.multiArray(),
                       kv_cache_update_mask.multiArray(), encoder_output_embeds.multiArray(),
                       decoder_key_padding_mask.multiArray()) {}

// The same seven names that featureValue answers, one for each field.
std::set<std::string> TextDecoderInput::featureNames() const {
    return {"input_ids",           "cache_length",          "key_cache",
            "value_cache",         "kv_cache_update_mask",  "encoder_output_embeds",
            "decoder_key_padding_mask"};
}

// Any other name, including one differing only in case, gives nothing.
std::optional<MLFeatureValue> TextDecoderInput::featureValue(const std::string& featureName) const {
    if (featureName == "input_ids") return valueOf(input_ids);
    if (featureName == "cache_length") return valueOf(cache_length);
    if (featureName == "key_cache") return valueOf(key_cache);
    if (featureName == "value_cache") return valueOf(value_cache);
    if (featureName == "kv_cache_update_mask") return valueOf(kv_cache_update_mask);
    if (featureName == "encoder_output_embeds") return valueOf(encoder_output_embeds);
    if (featureName == "decoder_key_padding_mask") return valueOf(decoder_key_padding_mask);
    return std::nullopt;
}

// Stored under the one name the getter below asks for.
MelSpectrogramOutput::MelSpectrogramOutput(std::shared_ptr<MLMultiArray> melspectrogram_features)
    : provider(dictionary({{"melspectrogram_features", std::move(melspectrogram_features)}})) {}

// The lookup runs again on every call; an adopted provider without the feature throws here, not
// when the view is made.
std::shared_ptr<MLMultiArray> MelSpectrogramOutput::melspectrogramFeatures() const {
    return requiredArray(*provider, "melspectrogram_features");
}

// Goes through the throwing getter, so a missing feature fails the same way here.
MLShapedArray<Float16> MelSpectrogramOutput::melspectrogram_featuresShapedArray() const {
    return MLShapedArray<Float16>(*melspectrogramFeatures());
}

AudioEncoderOutput::AudioEncoderOutput(std::shared_ptr<MLMultiArray> encoder_output_embeds)
    : provider(dictionary({{"encoder_output_embeds", std::move(encoder_output_embeds)}})) {}

std::shared_ptr<MLMultiArray> AudioEncoderOutput::encoder_output_embeds() const {
    return requiredArray(*provider, "encoder_output_embeds");
}

MLShapedArray<Float16> AudioEncoderOutput::encoder_output_embedsShapedArray() const {
    return MLShapedArray<Float16>(*encoder_output_embeds());
}

// The fourth argument is dropped, so featureNames of a view built this way lists exactly three
// names.
TextDecoderOutput::TextDecoderOutput(std::shared_ptr<MLMultiArray> logits, std::shared_ptr<MLMultiArray> key_cache_updates,
                                     std::shared_ptr<MLMultiArray> value_cache_updates, std::shared_ptr<MLMultiArray>)
    : provider(dictionary({{"logits", std::move(logits)},
                           {"key_cache_updates", std::move(key_cache_updates)},
                           {"value_cache_updates", std::move(value_cache_updates)}})) {}

// The cache-update getters below work the same way: each reads its own name and throws when it is
// absent.
std::shared_ptr<MLMultiArray> TextDecoderOutput::logits() const { return requiredArray(*provider, "logits"); }

MLShapedArray<Float16> TextDecoderOutput::logitsShapedArray() const { return MLShapedArray<Float16>(*logits()); }

std::shared_ptr<MLMultiArray> TextDecoderOutput::key_cache_updates() const { return requiredArray(*provider, "key_cache_updates"); }

MLShapedArray<Float16> TextDecoderOutput::key_cache_updatesShapedArray() const {
    return MLShapedArray<Float16>(*key_cache_updates());
}

std::shared_ptr<MLMultiArray> TextDecoderOutput::value_cache_updates() const {
    return requiredArray(*provider, "value_cache_updates");
}

MLShapedArray<Float16> TextDecoderOutput::value_cache_updatesShapedArray() const {
    return MLShapedArray<Float16>(*value_cache_updates());
}

// The one getter that does not require its feature: a missing feature or a value that is not a
// multi-array gives a null pointer instead of an exception. Views built from arrays never have it.
std::shared_ptr<MLMultiArray> TextDecoderOutput::alignment_heads_weights() const {
    const auto value = provider->featureValue("alignment_heads_weights");
    return value ? value->multiArrayValue() : nullptr;
}

// Turns the null pointer into nothing, so the conversion only ever sees a real array.
std::optional<MLShapedArray<Float16>> TextDecoderOutput::alignment_heads_weightsShapedArray() const {
    const auto array = alignment_heads_weights();
    if (!array) return std::nullopt;
    return MLShapedArray<Float16>(*array);
}

}  // namespace dozoduz
