/*
 * Turns one chunk of token identifiers into audio in two model stages. synthesize pads the tokens
 * to the encoder window with a mask and runs the encoder through predictInflectStage. It reads the
 * means, log scales and log durations with outputFloats and checks their sizes with requireCount.
 * The durations, divided by the speed and rounded up, give the total frame count, and the store
 * maps that count to a synthesizer bucket. The latent repeats each token's prior over its frames
 * with seeded Gaussian noise, and the synthesizer's audio is trimmed to the spoken frames, faded
 * by edgeFade and clamped.
 */
#include "Dorive/TTS/Inflect/Pipeline/InflectSynthesizer.hpp"

#include "Dorive/TTS/Inflect/InflectConstants.hpp"
#include "Dorive/TTS/Inflect/InflectError.hpp"
#include "Dorive/TTS/Inflect/Pipeline/InflectModelStore.hpp"
#include "Dorive/TTS/Inflect/Pipeline/InflectNoise.hpp"
#include "Platform/ML/MLFeatureProvider.hpp"
#include "Platform/ML/MLModel.hpp"
#include "Platform/ML/MLMultiArray.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

namespace dorive {

namespace {

using platform::ml::MLDictionaryFeatureProvider;
using platform::ml::MLFeatureProvider;
using platform::ml::MLModel;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using Arrays = std::map<std::string, std::shared_ptr<MLMultiArray>>;

// The copy is values.size() * sizeof(T) bytes into storage sized by shape and type, so the shape
// must hold at least that many elements and the type must match T's width.
template <typename T>
std::shared_ptr<MLMultiArray> filledArray(const std::vector<T>& values, std::vector<std::int64_t> shape,
                                          MLMultiArrayDataType type) {
    auto array = std::make_shared<MLMultiArray>(std::move(shape), type);
    std::memcpy(array->dataPointer(), values.data(), values.size() * sizeof(T));
    return array;
}

// An InflectError from the model passes through unchanged. Any other std::exception becomes
// predictionFailed carrying its message, so callers only see InflectError from a stage.
std::shared_ptr<MLFeatureProvider> predictInflectStage(const MLModel& model, const Arrays& inputs) {
    try {
        return model.prediction(MLDictionaryFeatureProvider(inputs));
    } catch (const InflectError&) {
        throw;
    } catch (const std::exception& failure) {
        throw InflectError::predictionFailed(failure.what());
    }
}

// A named output read as floats in storage order, half and double precision converted.
std::vector<float> outputFloats(const MLFeatureProvider& result, const std::string& name) {
    const auto value = result.featureValue(name);
    // An absent output and an output that is not a multi-array fail the same way.
    if (!value || !value->multiArrayValue()) throw InflectError::predictionFailed("missing output '" + name + "'");
    const auto& array = *value->multiArrayValue();
    const auto type = array.dataType();
    if (type != MLMultiArrayDataType::float16 && type != MLMultiArrayDataType::float32 &&
        type != MLMultiArrayDataType::float64) {
        throw InflectError::predictionFailed("unsupported dtype for '" + name + "'");
    }
    std::vector<float> values(static_cast<std::size_t>(array.count()));
    // Only a contiguous float32 array can be copied as raw bytes; every other accepted case reads
    // each element through floatValue().
    if (type == MLMultiArrayDataType::float32 && array.isContiguous()) {
        std::memcpy(values.data(), array.dataPointer(), values.size() * sizeof(float));
    } else {
        for (std::int64_t i = 0; i < array.count(); ++i) values[static_cast<std::size_t>(i)] = array[i].floatValue();
    }
    return values;
}

void requireCount(const std::vector<float>& values, std::size_t needed, const std::string& name) {
    // This is a lower bound only: longer outputs are accepted and their extra values are never
    // read.
    if (values.size() < needed) {
        throw InflectError::predictionFailed("output '" + name + "' holds " + std::to_string(values.size()) +
                                             " values, expected at least " + std::to_string(needed));
    }
}

}  // namespace

InflectSynthesizer::InflectSynthesizer(std::shared_ptr<InflectModelStore> store, InflectVariant variant)
    : store_(std::move(store)), variant_(variant) {}

void InflectSynthesizer::edgeFade(std::vector<float>& samples) {
    const std::size_t count = samples.size();
    if (count < 2) return;
    // The header gives 120 samples for this product; it is truncated toward zero.
    const auto fadeLength = static_cast<std::size_t>(InflectConstants::edgeFadeMs * InflectConstants::sampleRate / 1000.0);
    // Capping at half the length keeps the two fades from overlapping. For 100 samples, length is
    // 50, so the ramps meet in the middle.
    const std::size_t length = std::min(count / 2, fadeLength);
    for (std::size_t i = 0; i < length; ++i) {
        // The gain runs from 0 up to (L - 1) / L and is applied to mirrored positions, so the
        // first and last samples both become exactly zero.
        const float gain = static_cast<float>(i) / static_cast<float>(length);
        samples[i] *= gain;
        samples[count - 1 - i] *= gain;
    }
}

std::vector<float> InflectSynthesizer::synthesize(const std::vector<std::int32_t>& tokens, float noiseScale,
                                                  float speed, std::uint64_t noiseSeed) const {
    constexpr int window = InflectConstants::encoderTokens;
    const std::size_t n = tokens.size();
    // The encoder takes a fixed window (512 per the header); an empty chunk is refused as well as
    // an oversized one.
    if (n == 0 || n > static_cast<std::size_t>(window)) {
        throw InflectError::inputProcessingFailed("token count " + std::to_string(n) + " out of range (1..." +
                                                  std::to_string(window) + ")");
    }
    // Durations divide by the speed; anything but a positive finite speed has no meaning as a frame count.
    if (!std::isfinite(speed) || speed <= 0.0f) {
        throw InflectError::inputProcessingFailed("speed must be a positive number");
    }
    // Padding tokens are 0, and the mask marks only the first n positions as real.
    std::vector<std::int32_t> paddedTokens(window, 0);
    std::copy(tokens.begin(), tokens.end(), paddedTokens.begin());
    std::vector<float> tokenMask(window, 0.0f);
    std::fill_n(tokenMask.begin(), n, 1.0f);

    // The store is checked only after the cheap argument checks; encoder() throws notInitialized
    // by itself when nothing is loaded.
    if (!store_) throw InflectError::notInitialized();
    const auto encoder = store_->encoder();
    const auto encoded = predictInflectStage(
        *encoder, {{"tokens", filledArray(paddedTokens, {1, window}, MLMultiArrayDataType::int32)},
                   {"x_mask", filledArray(tokenMask, {1, 1, window}, MLMultiArrayDataType::float32)}});
    const auto means = outputFloats(*encoded, "m_p");
    const auto logScales = outputFloats(*encoded, "logs_p");
    const auto logDurations = outputFloats(*encoded, "logw");
    const int channels = InflectConstants::interChannels(variant_);
    // The priors are channel-major, one row of window values per channel, so token j of channel k
    // sits at k * window + j.
    const std::size_t priorCount = static_cast<std::size_t>(channels) * window;
    requireCount(means, priorCount, "m_p");
    requireCount(logScales, priorCount, "logs_p");
    requireCount(logDurations, n, "logw");

    const float scale = 1.0f / speed;
    std::vector<long long> durations(n, 0);
    long long totalFrames = 0;
    for (std::size_t j = 0; j < n; ++j) {
        // For example, a log duration of 0.7 gives exp ≈ 2.01, which becomes 3 frames at speed 1
        // and ceil(1.007) = 2 at speed 2.
        const float frames = std::ceil(scale * std::exp(logDurations[j]));
        // A non-finite or huge duration has no integer value; more than the largest bucket is refused below
        // anyway, so cap there rather than convert out of range.
        if (std::isnan(frames)) throw InflectError::predictionFailed("log duration of token " + std::to_string(j) + " is not a number");
        // Capping at maxFrames + 1 turns +infinity into a value that always trips durationOverflow
        // below. It also bounds the sum, so totalFrames cannot overflow.
        const float capped = std::min(frames, static_cast<float>(InflectConstants::maxFrames + 1));
        durations[j] = capped < 0.0f ? 0 : static_cast<long long>(capped);
        totalFrames += durations[j];
    }
    // This is reached when every token rounds to zero frames.
    if (totalFrames < 1) throw InflectError::inputProcessingFailed("predicted zero total duration");
    if (totalFrames > InflectConstants::maxFrames) {
        throw InflectError::durationOverflow(totalFrames, InflectConstants::maxFrames);
    }

    // The bucket can be larger than totalFrames, so the latent and the mask are sized by the
    // bucket and only the first totalFrames frames are marked.
    const auto synthesizer = store_->synthesizer(totalFrames);
    const auto bucket = static_cast<std::size_t>(synthesizer.bucket);
    // The latent is channel-major with bucket frames per row; frames past totalFrames stay zero.
    std::vector<float> latent(static_cast<std::size_t>(channels) * bucket, 0.0f);
    std::vector<float> frameMask(bucket, 0.0f);
    std::fill_n(frameMask.begin(), totalFrames, 1.0f);
    // Noise is drawn frame by frame, channel by channel within each frame. Changing that loop
    // order changes the audio for a given seed.
    InflectNoise noise(noiseSeed);
    std::size_t frame = 0;
    for (std::size_t j = 0; j < n; ++j) {
        for (long long repeat = 0; repeat < durations[j]; ++repeat, ++frame) {
            for (std::size_t k = 0; k < static_cast<std::size_t>(channels); ++k) {
                const float g = noise.nextGaussian();
                const std::size_t prior = k * window + j;
                // With noiseScale 0, each frame is exactly the token's mean.
                latent[k * bucket + frame] = means[prior] + noiseScale * (g * std::exp(logScales[prior]));
            }
        }
    }

    const auto generated = predictInflectStage(
        *synthesizer.model,
        {{"z_p", filledArray(latent, {1, channels, synthesizer.bucket}, MLMultiArrayDataType::float32)},
         {"y_mask", filledArray(frameMask, {1, 1, synthesizer.bucket}, MLMultiArrayDataType::float32)}});
    auto audio = outputFloats(*generated, "audio");
    // Each frame is hopLength samples. Samples past the spoken frames come from padded frames and
    // are cut; shorter audio is kept as it is.
    const auto spoken = static_cast<std::size_t>(totalFrames) * InflectConstants::hopLength;
    if (audio.size() > spoken) audio.resize(spoken);
    // The fade runs after the trim so it lands on the spoken end, and the clamp runs last so no
    // faded sample leaves [-1, 1].
    edgeFade(audio);
    for (float& sample : audio) sample = std::clamp(sample, -1.0f, 1.0f);
    return audio;
}

}  // namespace dorive
