/*
 * Turns one text chunk into audio samples. The text is encoded to ids and a mask, and the duration
 * predictor gives seconds, which are scaled by speed. The text encoder gives an embedding, and the
 * latent sampler draws noise sized to the durations. The vector estimator then refines that noise
 * over totalSteps calls, padded to a bucket size when the store uses fixed-length models. The
 * vocoder turns the result into a waveform, which is cut to the predicted duration. Models and
 * configuration are fetched from the store on each call, and inputs are batches of one.
 */
#include "Dorive/TTS/Supertonic3/Pipeline/Synthesize/Supertonic3Synthesizer.hpp"

#include "Dorive/TTS/Supertonic3/Assets/Supertonic3VoiceStyle.hpp"
#include "Dorive/TTS/Supertonic3/Pipeline/Supertonic3ModelStore.hpp"
#include "Dorive/TTS/Supertonic3/Pipeline/Synthesize/Supertonic3MultiArray.hpp"
#include "Dorive/TTS/Supertonic3/Supertonic3Error.hpp"
#include "Platform/Concurrency/InvalidValueError.hpp"
#include "Platform/ML/MLFeatureProvider.hpp"
#include "Platform/System/CheckedArithmetic.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace dorive {

namespace Arrays = Supertonic3MultiArray;
using platform::ml::MLModel;
using platform::ml::MLMultiArray;
using Shape = std::vector<std::int64_t>;

namespace {

// A model input; a value count that does not fill the shape is invalidTensorShape for the stage "tensor".
template <typename T, typename Make>
std::shared_ptr<MLMultiArray> tensor(const std::vector<T>& values, const Shape& shape, Make make) {
    // Any failure from the maker, including its own shape error, is reported under the stage
    // "tensor" with the value count attached.
    try {
        return make(values, shape);
    } catch (const std::exception& failure) {
        throw Supertonic3Error::invalidTensorShape("tensor", platform::ml::shapeDescription(shape),
                                                   "len=" + std::to_string(values.size()) + " (" + failure.what() + ")");
    }
}

std::shared_ptr<MLMultiArray> floatTensor(const std::vector<float>& values, const Shape& shape) {
    return tensor(values, shape, Arrays::makeFloat32);
}

// The batch of one followed by the voice's dims without their first entry.
Shape styleShape(const std::vector<std::int64_t>& dims) {
    // The first voice dim is replaced by 1: {3, 50, 256} becomes {1, 50, 256}, and empty dims give
    // {1}.
    Shape shape = {1};
    if (!dims.empty()) shape.insert(shape.end(), dims.begin() + 1, dims.end());
    return shape;
}

}  // namespace

Supertonic3Synthesizer::Supertonic3Synthesizer(std::shared_ptr<Supertonic3ModelStore> store,
                                               Supertonic3UnicodeProcessor processor,
                                               Supertonic3LatentSampler::RandomSource random)
    : logger_("Supertonic3Synthesizer"), store_(std::move(store)), processor_(std::move(processor)), random_(std::move(random)) {}

std::shared_ptr<MLMultiArray> Supertonic3Synthesizer::predict(const std::string& stage, const MLModel& model,
                                                              const Inputs& inputs, const std::string& output) const {
    std::unique_ptr<platform::ml::MLDictionaryFeatureProvider> provider;
    try {
        provider = std::make_unique<platform::ml::MLDictionaryFeatureProvider>(inputs);
    } catch (const std::exception& failure) {
        throw Supertonic3Error::inferenceFailed(stage, std::string("feature provider: ") + failure.what());
    }
    std::shared_ptr<platform::ml::MLFeatureProvider> outputs;
    try {
        outputs = model.prediction(*provider);
    } catch (const std::exception& failure) {
        throw Supertonic3Error::inferenceFailed(stage, failure.what());
    }
    // A null provider and a missing feature both lead to the same "missing output" error, as does
    // a feature that is not a multi-array.
    const auto value = outputs ? outputs->featureValue(output) : std::nullopt;
    if (!value || !value->multiArrayValue()) throw Supertonic3Error::inferenceFailed(stage, "missing '" + output + "' output");
    return value->multiArrayValue();
}

std::shared_ptr<MLMultiArray> Supertonic3Synthesizer::reshape(const std::shared_ptr<MLMultiArray>& array, const Shape& to) {
    const auto count = platform::checkedElementCount(to);
    if (count != array->count()) {
        throw Supertonic3Error::invalidTensorShape("vector_estimator", platform::ml::shapeDescription(to),
                                                   "count=" + std::to_string(array->count()));
    }
    // A dense float32 output of the right shape is handed on without copying; anything else is
    // flattened through extractFloats and rebuilt.
    if (array->shape() == to && array->dataType() == platform::ml::MLMultiArrayDataType::float32 && array->isContiguous()) {
        return array;
    }
    return Arrays::makeFloat32(Arrays::extractFloats(*array), to);
}

Supertonic3Synthesizer::Result Supertonic3Synthesizer::infer(const std::string& text, const std::string& language,
                                                             const Supertonic3VoiceStyle& style, std::int64_t totalSteps,
                                                             float speed) const {
    if (totalSteps < 0)
        throw platform::InvalidValueError("Supertonic3 step count must not be negative: " + std::to_string(totalSteps));

    // 1. Text.
    const auto encoded = processor_.encode({text}, {language});
    // Only the first item of the batch of one is used afterwards, so an encoding with no ids row
    // or no mask row is refused as empty text.
    if (encoded.ids.empty() || encoded.mask.empty() || encoded.mask.front().empty()) throw Supertonic3Error::emptyText();
    std::vector<std::int32_t> ids;
    for (const auto id : encoded.ids.front()) {
        // Ids are saturated into the int32 range that makeInt32 needs instead of being wrapped.
        ids.push_back(static_cast<std::int32_t>(std::clamp<std::int64_t>(id, std::numeric_limits<std::int32_t>::min(),
                                                                         std::numeric_limits<std::int32_t>::max())));
    }
    const auto n = static_cast<std::int64_t>(ids.size());
    // The first mask row of the only item; floatTensor later checks that it holds n values.
    const auto& textMaskValues = encoded.mask.front().front();

    // 2. Input tensors.
    const auto textIds = tensor(ids, {1, n}, Arrays::makeInt32);
    const auto textMask = floatTensor(textMaskValues, {1, 1, n});
    const auto styleTtl = floatTensor(style.ttlValues, styleShape(style.ttlDims));
    const auto styleDp = floatTensor(style.dpValues, styleShape(style.dpDims));

    // 3. Duration, stretched by the speed (never below 0.05 s, and a speed at or below 0.05 counts as 0.05).
    const auto durationModel = store_->durationPredictor();
    auto durations = Arrays::extractFloats(
        *predict("duration_predictor", *durationModel,
                 {{"text_ids", textIds}, {"text_mask", textMask}, {"style_dp", styleDp}}, "duration"));
    for (float& d : durations) {
        if (!std::isfinite(d)) throw Supertonic3Error::inferenceFailed("duration_predictor", "non-finite duration");
        // A duration of 2.0 at speed 1.25 becomes 1.6 s, and speed 0 divides by 0.05, giving 40.0
        // s. A raw 0.01 at speed 1 is raised to 0.05.
        d = std::max(d / std::max(speed, 0.05f), 0.05f);
    }

    // 4. Text embedding, handed on as it came out.
    const auto encoderModel = store_->textEncoder();
    const auto textEmb = predict("text_encoder", *encoderModel,
                                 {{"text_ids", textIds}, {"text_mask", textMask}, {"style_ttl", styleTtl}}, "text_emb");

    // 5. Noise.
    const auto config = store_->config();
    auto noise = Supertonic3LatentSampler::sampleNoisyLatent(durations, config.ae.sampleRate, config.ae.baseChunkSize,
                                                             config.ttl.chunkCompressFactor, config.ttl.latentDim, random_);
    const auto channels = noise.dims.channels;
    const auto length = noise.dims.length;

    // 6. Estimator, with the latent and its mask padded with zeros up to a fixed-length model's size.
    const auto estimator = store_->vectorEstimator(length);
    const auto padded = estimator.paddedLength;
    std::vector<float> latent = std::move(noise.noisyLatent);
    std::vector<float> latentMask = std::move(noise.latentMask);
    // With channels 4, length 200 and padded 256, each channel row of 200 values moves to offset c
    // times 256, and the remaining 56 stay zero. This layout assumes the batch of one.
    if (padded > length) {
        std::vector<float> wide(platform::checkedConvert<std::size_t>(platform::checkedMultiply(channels, padded)), 0.0f);
        for (std::int64_t c = 0; c < channels; ++c) {
            std::copy_n(latent.begin() + c * length, length, wide.begin() + c * padded);
        }
        latent = std::move(wide);
        // The padded mask frames are 0, which marks them invalid for the estimator.
        latentMask.resize(static_cast<std::size_t>(padded), 0.0f);
    }
    const Shape latentShape = {1, channels, padded};
    auto current = floatTensor(latent, latentShape);
    const auto latentMaskArray = floatTensor(latentMask, {1, 1, padded});
    // Built once for all steps; only current_step changes per iteration.
    const auto total = floatTensor({static_cast<float>(totalSteps)}, {1});

    // 7. Flow matching: the model performs each step's whole update.
    for (std::int64_t step = 0; step < totalSteps; ++step) {
        // With zero steps this loop never runs, and the unrefined noise goes on to cropping and
        // the vocoder.
        const auto output = predict("vector_estimator", *estimator.model,
                                    {{"noisy_latent", current},
                                     {"text_emb", textEmb},
                                     {"style_ttl", styleTtl},
                                     {"latent_mask", latentMaskArray},
                                     {"text_mask", textMask},
                                     {"current_step", floatTensor({static_cast<float>(step)}, {1})},
                                     {"total_step", total}},
                                    "denoised_latent");
        // Each step's output becomes the next step's input, converted to a dense float32 tensor of
        // the padded shape.
        current = reshape(output, latentShape);
    }

    // 8. The padding cropped off again.
    if (padded != length) {
        const auto values = Arrays::extractFloats(*current);
        std::vector<float> cropped;
        cropped.reserve(platform::checkedConvert<std::size_t>(platform::checkedMultiply(channels, length)));
        for (std::int64_t c = 0; c < channels; ++c) {
            const auto row = values.begin() + c * padded;
            cropped.insert(cropped.end(), row, row + length);
        }
        current = floatTensor(cropped, {1, channels, length});
    }

    // 9. Waveform.
    const auto vocoderModel = store_->vocoder();
    auto wav = Arrays::extractFloats(*predict("vocoder", *vocoderModel, {{"latent", current}}, "wav"));

    // 10. Cut to the predicted duration.
    Result result;
    // The first item's scaled duration, which is at least 0.05 s; with no durations it is 0.
    result.duration = durations.empty() ? 0.0f : durations.front();
    const float wanted = result.duration * static_cast<float>(config.ae.sampleRate);
    // Cuts only when the waveform is longer than the duration asks. For 1.6 s at 24000 Hz, 38400
    // samples are kept. A wanted count below 1 leaves the waveform whole.
    const auto limit = wanted >= static_cast<float>(wav.size()) ? wav.size() : static_cast<std::size_t>(wanted);
    if (limit >= 1) wav.resize(limit);
    result.samples = std::move(wav);
    return result;
}

}  // namespace dorive
