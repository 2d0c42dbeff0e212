/*
 * Turns prompt and text token ids plus a 24 kHz voice prompt into 48 kHz speech through three
 * model stages taken from the shared LuxTtsModelStore. The text encoder embeds all the tokens. The
 * flow-matching decoder then runs numSteps times from seeded noise, conditioned on the stretched
 * token embeddings and the prompt's scaled mel frames. Finally the vocoder renders only the
 * generated frames. All sizes are checked against the models' fixed shapes before any model runs,
 * and each model or allocation failure is rethrown as inferenceFailed naming its stage. The store
 * must be loaded first, or its getters throw notInitialized.
 */
#include "Dorive/TTS/LuxTts/LuxTtsSynthesizer.hpp"

#include "Dorive/TTS/LuxTts/LuxTtsConstants.hpp"
#include "Dorive/TTS/LuxTts/LuxTtsError.hpp"
#include "Dorive/TTS/LuxTts/LuxTtsMelExtractor.hpp"
#include "Dorive/TTS/LuxTts/LuxTtsModelStore.hpp"
#include "Dorive/TTS/LuxTts/LuxTtsNoise.hpp"
#include "Dorive/TTS/LuxTts/LuxTtsSolver.hpp"
#include "Platform/ML/MLFeatureProvider.hpp"
#include "Platform/ML/MLModel.hpp"
#include "Platform/ML/MLMultiArray.hpp"
#include "Platform/Text/Format.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>

namespace dorive {

namespace {

namespace C = LuxTtsConstants;
using platform::ml::MLDictionaryFeatureProvider;
using platform::ml::MLFeatureProvider;
using platform::ml::MLModel;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using Arrays = std::map<std::string, std::shared_ptr<MLMultiArray>>;

std::shared_ptr<MLMultiArray> makeArray(std::vector<std::int64_t> shape, MLMultiArrayDataType dataType) {
    try {
        // Fresh arrays are zero-filled.
        return std::make_shared<MLMultiArray>(std::move(shape), dataType);
    } catch (const std::exception& failure) {
        // Rethrows allocation failures as inferenceFailed, the same error type as the model
        // stages.
        throw LuxTtsError::inferenceFailed("allocation", failure.what());
    }
}

std::shared_ptr<MLFeatureProvider> predictLuxStage(const std::string& stage, const MLModel& model,
                                                   const Arrays& inputs) {
    try {
        // The stage name goes into the error, e.g. "FmDecoder step 2", so a failure points at the
        // model and step.
        return model.prediction(MLDictionaryFeatureProvider(inputs));
    } catch (const std::exception& failure) {
        throw LuxTtsError::inferenceFailed(stage, failure.what());
    }
}

std::shared_ptr<MLMultiArray> output(const MLFeatureProvider& result, const std::string& name, const std::string& stage,
                                     const std::string& missing) {
    const auto value = result.featureValue(name);
    // A missing output and an output that is not a multi-array both throw with the caller's
    // message.
    if (!value || !value->multiArrayValue()) throw LuxTtsError::inferenceFailed(stage, missing);
    return value->multiArrayValue();
}

std::string bracketedList(const std::vector<std::int64_t>& values) {
    std::string text = "[";
    for (std::size_t i = 0; i < values.size(); ++i) text += (i ? ", " : "") + std::to_string(values[i]);
    return text + "]";
}

// Rows of a model output, wherever its layout puts them: row i starts at i times the second-last stride.
void copyRows(const MLMultiArray& from, float* into, std::int64_t rowCount, std::int64_t rowLength,
              const std::string& stage) {
    const auto& shape = from.shape();
    const auto& strides = from.strides();
    const std::size_t rank = shape.size();
    // Only float32 with a unit last stride is read. Rows may be longer than rowLength or more
    // numerous than rowCount, and only the leading part is copied. No leading stride is applied,
    // so only the first batch entry is read.
    const bool usable = from.dataType() == MLMultiArrayDataType::float32 && rank >= 2 && strides[rank - 1] == 1 &&
                        shape[rank - 1] >= rowLength && shape[rank - 2] >= rowCount;
    if (!usable) {
        throw LuxTtsError::inferenceFailed(
            stage, "unexpected output layout: shape " + bracketedList(shape) + " strides " + bracketedList(strides) +
                       " dtype " + std::to_string(platform::ml::rawValue(from.dataType())) + " for " +
                       std::to_string(rowCount) + "\u00d7" + std::to_string(rowLength) + " read");
    }
    const auto* source = from.data<const float>();
    const std::int64_t rowStride = strides[rank - 2];
    for (std::int64_t i = 0; i < rowCount; ++i) {
        std::memcpy(into + i * rowLength, source + i * rowStride, static_cast<std::size_t>(rowLength) * sizeof(float));
    }
}

// The first `count` samples of the audio's first row, in any float element type and layout.
std::vector<float> firstSamples(const MLMultiArray& audio, std::int64_t count) {
    std::vector<float> samples(static_cast<std::size_t>(count));
    // Fast path for a contiguous float32 array; otherwise each element is converted through the
    // array's subscript.
    if (audio.dataType() == MLMultiArrayDataType::float32 && audio.isContiguous()) {
        std::memcpy(samples.data(), audio.dataPointer(), samples.size() * sizeof(float));
    } else {
        for (std::int64_t j = 0; j < count; ++j) samples[static_cast<std::size_t>(j)] = audio[j].floatValue();
    }
    return samples;
}

}  // namespace

LuxTtsSynthesizer::LuxTtsSynthesizer(std::shared_ptr<LuxTtsModelStore> store)
    : logger_("LuxTtsSynthesizer"), store_(std::move(store)) {}

LuxTtsSynthesisResult LuxTtsSynthesizer::synthesize(const std::vector<std::int64_t>& promptTokenIds,
                                                    const std::vector<std::int64_t>& textTokenIds,
                                                    std::vector<float> promptAudio24k, float speed,
                                                    std::uint64_t seed) const {
    const auto promptCount = static_cast<std::int64_t>(promptTokenIds.size());
    const auto textCount = static_cast<std::int64_t>(textTokenIds.size());
    if (promptCount == 0) throw LuxTtsError::tokenizerFailed("prompt produced no tokens");
    if (textCount == 0) throw LuxTtsError::tokenizerFailed("text produced no tokens");
    if (promptAudio24k.empty()) throw LuxTtsError::invalidPromptAudio("no samples");
    // Negated so that a NaN speed, which fails every comparison, is rejected as well.
    if (!(speed > 0.0F)) throw LuxTtsError::invalidPromptAudio(platform::format("speed must be > 0 (got %@)", speed));

    const auto maxPromptSamples = static_cast<std::size_t>(C::maxPromptSeconds * C::melSampleRate);
    // 5 s at 24 kHz is 120000 samples; only the start of a longer prompt is kept.
    if (promptAudio24k.size() > maxPromptSamples) promptAudio24k.resize(maxPromptSamples);
    // A NaN or infinite sample would poison the level and every mel frame.
    if (!std::all_of(promptAudio24k.begin(), promptAudio24k.end(), [](float s) { return std::isfinite(s); })) {
        throw LuxTtsError::invalidPromptAudio("prompt audio holds a sample that is not a finite number");
    }
    double sumOfSquares = 0.0;
    // Summed in double so a long prompt loses no precision before the mean.
    for (const float sample : promptAudio24k) sumOfSquares += static_cast<double>(sample) * sample;
    const auto meanSquare = static_cast<float>(sumOfSquares / static_cast<double>(promptAudio24k.size()));
    if (!(meanSquare > 0.0F)) throw LuxTtsError::invalidPromptAudio("prompt audio is silent");
    const float rms = std::sqrt(meanSquare);
    // A quiet prompt is raised to the level the model was trained on; the output goes back down afterwards.
    const bool raised = rms < C::targetRms;
    if (raised) {
        // e.g. an RMS of 0.02 gives a gain of 5 here and an output gain of 0.02 / 0.1 = 0.2 at the
        // end.
        const float gain = C::targetRms / rms;
        for (float& sample : promptAudio24k) sample *= gain;
    }

    const auto frames = LuxTtsMelExtractor().extract(promptAudio24k);
    const auto m = static_cast<std::int64_t>(frames.size());
    // extract returns no frames below 128 samples, about 5 ms at 24 kHz.
    if (m == 0) throw LuxTtsError::invalidPromptAudio("prompt too short for one mel frame");

    const std::int64_t tokenCount = promptCount + textCount;
    // At most 255 tokens, so the encoder's 256 positions keep one padded position whose output
    // serves as the pad slot.
    if (tokenCount > C::maxTokens - 1) {
        throw LuxTtsError::inputTooLong("prompt + text tokens " + std::to_string(tokenCount) + " + pad slot > " +
                                        std::to_string(C::maxTokens));
    }

    // e.g. m = 300 with 800 estimated frames makes 1100, over maxFrames 1024, so the check below
    // throws; NaN and infinity fail it too.
    const double estimated = LuxTtsSolver::generatedFrames(m, promptCount, textCount, static_cast<double>(speed));
    // Checked as a double first: a tiny speed gives a frame count no integer holds.
    if (!(static_cast<double>(m) + estimated <= C::maxFrames)) {
        // Printed as an integer while it fits one, else in floating form, so a huge or infinite
        // estimate still gives a readable message.
        const std::string length = std::isfinite(estimated) && static_cast<double>(m) + estimated < 1e18
                                       ? std::to_string(m + static_cast<std::int64_t>(estimated))
                                       : platform::format("%@", static_cast<double>(m) + estimated);
        throw LuxTtsError::inputTooLong("features length " + length + " > " + std::to_string(C::maxFrames) +
                                        " frames (shorter text or shorter prompt required)");
    }
    const auto generated = static_cast<std::int64_t>(estimated);
    const std::int64_t featuresLength = m + generated;
    // With fewer than 2 frames, (generated - 1) * hop48k would keep no samples at the end.
    if (generated < 2) {
        throw LuxTtsError::tokenizerFailed("estimated only " + std::to_string(generated) +
                                           " generated frames \u2014 text too short");
    }
    int bucket = 0;
    // Takes the smallest bucket that fits: 200 generated frames use 282, 300 use 555, and 600 find
    // none.
    for (const int candidate : C::vocoderBuckets) {
        if (candidate >= generated) {
            bucket = candidate;
            break;
        }
    }
    if (bucket == 0) {
        throw LuxTtsError::inputTooLong("generated frames " + std::to_string(generated) +
                                        " exceed the largest vocoder bucket (" +
                                        std::to_string(C::vocoderBuckets.back()) + ")");
    }

    // Text encoder: the prompt's tokens, then the text's, then padding.
    auto tokens = makeArray({1, C::maxTokens}, MLMultiArrayDataType::int32);
    auto tokenMask = makeArray({1, C::maxTokens}, MLMultiArrayDataType::float32);
    {
        auto* ids = tokens->data<std::int32_t>();
        std::int64_t position = 0;
        for (const auto* list : {&promptTokenIds, &textTokenIds}) {
            for (const std::int64_t id : *list) {
                if (id < std::numeric_limits<std::int32_t>::min() || id > std::numeric_limits<std::int32_t>::max()) {
                    throw LuxTtsError::tokenizerFailed("token id " + std::to_string(id) +
                                                       " does not fit the text encoder's 32-bit input");
                }
                ids[position++] = static_cast<std::int32_t>(id);
            }
        }
        // Positions from tokenCount onward are marked 1 as padding; real tokens keep the zero the
        // array started with.
        std::fill(tokenMask->data<float>() + tokenCount, tokenMask->data<float>() + C::maxTokens, 1.0F);
    }
    const auto encoder = store_->textEncoder();
    const auto encoded = predictLuxStage("TextEncoder", *encoder, {{"tokens", tokens}, {"padding_mask", tokenMask}});
    const auto tokenEmbeds = output(*encoded, "token_embeds", "TextEncoder", "no token_embeds");
    // The tokens and the pad slot: the encoder's output at the first masked position.
    std::vector<float> embeddings(static_cast<std::size_t>((tokenCount + 1) * C::featDim));
    // tokenCount + 1 rows, because row tokenCount is the pad slot that tokensIndex gives to the
    // frames left over at the end.
    copyRows(*tokenEmbeds, embeddings.data(), tokenCount + 1, C::featDim, "TextEncoder");

    // Throws degenerateDuration when there are fewer frames than tokens.
    const auto index = LuxTtsSolver::tokensIndex(tokenCount, featuresLength);
    const std::vector<std::int64_t> frameShape = {1, C::maxFrames, C::featDim};
    auto textCondition = makeArray(frameShape, MLMultiArrayDataType::float32);
    auto speechCondition = makeArray(frameShape, MLMultiArrayDataType::float32);
    auto frameMask = makeArray({1, C::maxFrames}, MLMultiArrayDataType::float32);
    auto guidance = makeArray({1}, MLMultiArrayDataType::float32);
    auto time = makeArray({1}, MLMultiArrayDataType::float32);
    auto state = makeArray(frameShape, MLMultiArrayDataType::float32);
    {
        float* text = textCondition->data<float>();
        // Each frame copies the embedding of its token slot; frames from featuresLength up to
        // maxFrames stay zero and are masked below.
        for (std::int64_t f = 0; f < featuresLength; ++f) {
            const float* row = embeddings.data() + index[static_cast<std::size_t>(f)] * C::featDim;
            std::copy(row, row + C::featDim, text + f * C::featDim);
        }
        float* speech = speechCondition->data<float>();
        // Only the prompt's m frames carry speech, scaled by featScale into the decoder's feature
        // space; the condition for the generated frames stays zero.
        for (std::int64_t f = 0; f < m; ++f) {
            for (std::int64_t d = 0; d < C::featDim; ++d) {
                speech[f * C::featDim + d] = frames[static_cast<std::size_t>(f)][static_cast<std::size_t>(d)] * C::featScale;
            }
        }
        // Marks the frames at and past featuresLength as padding for the decoder.
        std::fill(frameMask->data<float>() + featuresLength, frameMask->data<float>() + C::maxFrames, 1.0F);
        guidance->data<float>()[0] = C::guidanceScale;
    }

    const auto valueCount = static_cast<std::size_t>(featuresLength * C::featDim);
    // Noise is drawn for every frame up to featuresLength, prompt frames included, so the same
    // seed and lengths give the same starting state.
    std::vector<float> x = LuxTtsNoise::gaussian(seed, valueCount);
    std::vector<float> velocity(valueCount);
    const auto times = LuxTtsSolver::timeSteps(C::numSteps, C::tShift);
    const auto decoder = store_->fmDecoder();
    for (int step = 0; step < C::numSteps; ++step) {
        const auto tCur = static_cast<float>(times[static_cast<std::size_t>(step)]);
        const auto tNext = static_cast<float>(times[static_cast<std::size_t>(step) + 1]);
        time->data<float>()[0] = tCur;
        // Only the first valueCount entries are overwritten on each step; the rest of state keeps
        // the zeros it was created with.
        std::copy(x.begin(), x.end(), state->data<float>());
        const std::string stage = "FmDecoder step " + std::to_string(step);
        const auto result = predictLuxStage(stage, *decoder,
                                            {{"t", time},
                                             {"x", state},
                                             {"text_condition", textCondition},
                                             {"speech_condition", speechCondition},
                                             {"guidance_scale", guidance},
                                             {"padding_mask", frameMask}});
        copyRows(*output(*result, "v", stage, "no v output"), velocity.data(), featuresLength, C::featDim, stage);
        // With the default schedule the steps run from t 0 to 0.143, 0.143 to 0.333 and 0.333 to
        // 0.6, then from 0.6 as the last step, which keeps the clean estimate.
        LuxTtsSolver::anchorEulerStep<float>(x, velocity, tCur, tNext, step == C::numSteps - 1);
    }

    // The generated frames only, band-major, back in log-mel scale; the rest of the bucket is silence.
    auto mel = makeArray({1, C::featDim, bucket}, MLMultiArrayDataType::float32);
    {
        float* bands = mel->data<float>();
        // ln(1e-7), about -16.1, the value extract gives a silent bin.
        const float silence = std::log(C::logMelFloor);
        std::fill(bands, bands + static_cast<std::ptrdiff_t>(C::featDim) * bucket, silence);
        const float unscale = 1.0F / C::featScale;
        for (std::int64_t j = 0; j < generated; ++j) {
            for (std::int64_t d = 0; d < C::featDim; ++d) {
                // Reads frame m + j of x, skipping the prompt frames, transposes it to band-major
                // d * bucket + j and multiplies by 10 to undo featScale.
                bands[d * bucket + j] = unscale * x[static_cast<std::size_t>((m + j) * C::featDim + d)];
            }
        }
    }
    const std::string vocoderStage = "Vocoder" + std::to_string(bucket);
    const auto vocoder = store_->vocoder(bucket);
    const auto rendered = predictLuxStage(vocoderStage, *vocoder, {{"mel", mel}});
    const auto audio = output(*rendered, "audio", vocoderStage, "no audio output");
    const std::int64_t available = audio->shape().empty() ? audio->count() : audio->shape().back();
    // e.g. 400 generated frames keep at most 399 * 512 = 204288 samples, 4.256 s at 48 kHz; the
    // audio from the bucket's filler frames is dropped.
    const std::int64_t kept = std::min(available, (generated - 1) * C::hop48k);
    auto samples = firstSamples(*audio, std::max<std::int64_t>(kept, 0));
    const float outputGain = raised ? rms / C::targetRms : 1.0F;
    // Clamped to [-1, 1] before the gain, so the output of a raised prompt peaks at rms /
    // targetRms.
    for (float& sample : samples) sample = std::clamp(sample, -1.0F, 1.0F) * outputGain;

    logger_.info("LuxTTS synth: prompt " + std::to_string(m) + " frames, generated " + std::to_string(generated) +
                 " frames (bucket " + std::to_string(bucket) + "), " + std::to_string(samples.size()) +
                 " samples @48kHz");
    // The result carries the samples at 48 kHz together with the prompt, generated and total frame
    // counts.
    return {std::move(samples), C::outputSampleRate, m, generated, featuresLength};
}

}  // namespace dorive
