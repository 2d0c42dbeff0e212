/*
 * Runs one window through the model stack: the samples go into a pooled array for the
 * preprocessor, its output goes into the separate encoder when the set has one (any missing inputs
 * are taken from the preprocessor's input), and the frames are then greedily decoded by a decoder
 * picked from the model version. The model pointers are copied once per window by snapshot(), so a
 * concurrent loadModels or cleanup cannot swap models partway through. The pooled sample array is
 * returned by a scope guard whether the window finishes or throws. Each stage runs inside a
 * signpost interval, and cancellation is checked before the preprocessor and before the encoder.
 */
#include "Dorive/ASR/Parakeet/SlidingWindow/TDT/AsrManager.hpp"

#include "Dorive/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtDecoderV3.hpp"
#include "Dorive/Shared/ASRConstants.hpp"
#include "Dorive/Shared/ASRError.hpp"
#include "Dorive/Shared/CancellationCheck.hpp"
#include "Dorive/Shared/MLArrayCache.hpp"
#include "Platform/Concurrency/CancellationError.hpp"
#include "Platform/Log/Signposter.hpp"

#include <algorithm>
#include <cstring>

namespace dorive {

using platform::ml::MLDictionaryFeatureProvider;
using platform::ml::MLFeatureProvider;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

namespace {

// Names come out in the set's sorted order, separated by ", ", and an empty set gives an empty
// string; for example {"b", "a"} gives "a, b".
std::string joinedSorted(const std::set<std::string>& names) {
    std::string text;
    for (const auto& name : names) text += (text.empty() ? "" : ", ") + name;
    return text;
}

// The stages of one window as points of interest: written only while a tool watches the log.
const platform::Signposter& windowSignposter() {
    // As a function-local static it is built once, on first use, and C++ makes that initialisation
    // thread-safe.
    static const platform::Signposter signposter(platform::Logger("com.dorive.asr", "PointsOfInterest"));
    return signposter;
}

// Gives the pooled sample array back however the window ends.
struct PooledArrayReturn {
    std::shared_ptr<MLMultiArray> array;
    // A null array means the guard has been disarmed and nothing is returned.
    ~PooledArrayReturn() {
        if (array) sharedMLArrayCache().returnArray(array);
    }
};

}  // namespace

std::shared_ptr<MLMultiArray> AsrManager::extractFeatureValue(const MLFeatureProvider& from, const std::string& key,
                                                              const std::string& errorMessage) {
    const auto value = from.featureValue(key);
    // Throws when the key is absent or holds no multi-array, so callers never receive a null
    // array.
    if (!value || !value->multiArrayValue()) throw ASRError::processingFailed(errorMessage);
    return value->multiArrayValue();
}

std::shared_ptr<MLFeatureProvider> AsrManager::preparePreprocessorInput(const std::vector<float>& samples,
                                                                        std::optional<int> actualLength) const {
    const auto n = static_cast<std::int64_t>(samples.size());
    // All n samples are copied in, padding included; for 240,000 padded samples with actualLength
    // 150,000, "audio_length" reports 150,000 and the array stays [1, 240000].
    auto audio = sharedMLArrayCache().getArray({1, n}, MLMultiArrayDataType::float32);
    // Puts the array back into the pool if building the length array or the provider throws.
    PooledArrayReturn guard{audio};
    std::memcpy(audio->data<float>(), samples.data(), samples.size() * sizeof(float));
    auto length = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1}, MLMultiArrayDataType::int32);
    (*length)[0] = static_cast<double>(actualLength.value_or(static_cast<int>(n)));
    auto provider = std::make_shared<MLDictionaryFeatureProvider>(
        std::map<std::string, std::shared_ptr<MLMultiArray>>{{"audio_signal", audio}, {"audio_length", length}});
    // Disarming keeps the array alive inside the provider; the caller's own guard returns it when
    // the window ends.
    guard.array.reset();  // the caller gives it back once the window is done
    return provider;
}

std::shared_ptr<MLFeatureProvider> AsrManager::prepareEncoderInput(const platform::ml::MLModel& encoder,
                                                                   const std::shared_ptr<MLFeatureProvider>& preprocessorOutput,
                                                                   const std::shared_ptr<MLFeatureProvider>& originalInput) {
    const auto& inputs = encoder.modelDescription().inputDescriptionsByName;
    const auto available = preprocessorOutput->featureNames();
    // When the preprocessor output already holds every input the encoder declares, it is passed on
    // unchanged and nothing is copied.
    const bool complete = std::all_of(inputs.begin(), inputs.end(),
                                      [&](const auto& input) { return available.contains(input.first); });
    if (complete) return preprocessorOutput;
    std::map<std::string, platform::ml::MLFeatureValue> features;
    for (const auto& [name, description] : inputs) {
        // Each input is looked up in the preprocessor output first and in the original input
        // second, such as an "audio_length" the preprocessor does not echo.
        auto value = preprocessorOutput->featureValue(name);
        if (!value) value = originalInput->featureValue(name);
        if (!value) {
            throw ASRError::processingFailed("Missing required encoder input: " + name + ". Available inputs: " +
                                             joinedSorted(available) + ", fallback inputs: " +
                                             joinedSorted(originalInput->featureNames()));
        }
        features.emplace(name, *value);
    }
    return std::make_shared<MLDictionaryFeatureProvider>(std::move(features));
}

AsrManager::InferenceResult AsrManager::executeMLInferenceWithTimings(
    const std::vector<float>& samples, std::optional<int> originalLength, std::optional<int> actualAudioFrames,
    TdtDecoderState& decoderState, int contextFrameAdjustment, bool isLastChunk, int globalFrameOffset,
    std::optional<Language> language, std::optional<int> emitTokensAfterGlobalFrame,
    std::optional<int> initialTimeIndexOverride, std::stop_token stop) {
    const auto input = preparePreprocessorInput(samples, originalLength);
    // Returns the pooled array on every exit from here on, including the notInitialized throw just
    // below and cancellation.
    PooledArrayReturn giveBack{input->featureValue("audio_signal")->multiArrayValue()};

    const Models models = snapshot();
    // Only the preprocessor is required here; without an encoder, the preprocessor output itself
    // must hold "encoder" and "encoder_length".
    if (!models.preprocessor) throw ASRError::notInitialized();
    checkCancellation(stop);
    const auto preprocessed = [&] {
        const platform::SignpostInterval interval(windowSignposter(), "Preprocessor");
        return models.preprocessor->prediction(*input, predictionOptions_);
    }();
    std::shared_ptr<MLFeatureProvider> encoded = preprocessed;
    if (models.encoder) {
        const auto encoderInput = prepareEncoderInput(*models.encoder, preprocessed, input);
        checkCancellation(stop);
        const platform::SignpostInterval interval(windowSignposter(), "Encoder");
        encoded = models.encoder->prediction(*encoderInput, predictionOptions_);
    }
    const auto frames = extractFeatureValue(*encoded, "encoder", "Invalid encoder output");
    const auto lengths = extractFeatureValue(*encoded, "encoder_length", "Invalid encoder output length");
    // Only the first element of the length array is read, so an empty one is refused.
    if (lengths->count() < 1) throw ASRError::processingFailed("Invalid encoder output length");
    const int encoderSequenceLength = (*lengths)[0].int32Value();

    // Frames of real audio are derived only when none are given, from originalLength or else from
    // the full sample count.
    const int audioFrames = actualAudioFrames.value_or(ASRConstants::calculateEncoderFrames(
        originalLength.value_or(static_cast<int>(samples.size()))));

    if (!models.asrModels || !models.decoder || !models.joint) throw ASRError::notInitialized();
    const AsrModelVersion version = models.asrModels->version;
    // A per-window copy of the configuration is forced to the loaded version's blank id and hidden
    // size (v3: 8192 and 1024), leaving config_ untouched.
    ASRConfig decoderConfig = config_;
    if (decoderConfig.tdtConfig.blankId != blankId(version)) decoderConfig.tdtConfig.blankId = blankId(version);
    if (decoderConfig.encoderHiddenSize != encoderHiddenSize(version)) decoderConfig.encoderHiddenSize = encoderHiddenSize(version);

    // The request tells the decoder where this window sits in the whole run, so its timestamps are
    // global and it can skip tokens before a given frame.
    TdtDecodeRequest request;
    request.contextFrameAdjustment = contextFrameAdjustment;
    request.isLastChunk = isLastChunk;
    request.globalFrameOffset = globalFrameOffset;
    request.emitTokensAfterGlobalFrame = emitTokensAfterGlobalFrame;
    request.initialTimeIndexOverride = initialTimeIndexOverride;

    InferenceResult result;
    result.encoderSequenceLength = encoderSequenceLength;
    const platform::SignpostInterval decoding(windowSignposter(), "Decoding");
    // Only v3 receives the language hint and the vocabulary. tdtJa uses the same decoder class
    // without them, and v2 and tdtCtc110m use TdtDecoderV2. Every branch reads and updates the
    // caller's decoderState.
    switch (version) {
        case AsrModelVersion::v3: {
            request.language = language;
            request.vocabulary = models.vocabulary.get();
            TdtDecoderV3 decoder(decoderConfig, TdtModelInference{}, AppLogger("TDT"));
            result.hypothesis = decoder.decodeWithTimings(frames, encoderSequenceLength, audioFrames, *models.decoder,
                                                          *models.joint, decoderState, request, stop);
            break;
        }
        case AsrModelVersion::tdtJa: {
            if (language) {
                logger_.debug("Ignoring `language` hint for tdtJa: TokenLanguageFilter currently supports Latin/Cyrillic "
                              "only; Japanese output is always kept.");
            }
            TdtDecoderV3 decoder(decoderConfig, TdtModelInference{}, AppLogger("TDT"));
            result.hypothesis = decoder.decodeWithTimings(frames, encoderSequenceLength, audioFrames, *models.decoder,
                                                          *models.joint, decoderState, request, stop);
            break;
        }
        case AsrModelVersion::v2:
        case AsrModelVersion::tdtCtc110m: {
            if (language) {
                logger_.debug("Ignoring `language` hint: script filtering requires the v3 joint decoder; loaded model is " +
                              caseName(version) + ".");
            }
            TdtDecoderV2 decoder(decoderConfig);
            result.hypothesis = decoder.decodeWithTimings(frames, encoderSequenceLength, audioFrames, *models.decoder,
                                                          *models.joint, decoderState, request, stop);
            break;
        }
    }
    return result;
}

}  // namespace dorive
