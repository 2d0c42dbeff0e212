/*
 * Transcribes audio with the four Canary models in a fixed pipeline: the preprocessor turns
 * samples into log-mel features, the encoder turns those into frames, the frames are transposed
 * into decoder embeddings with a validity mask, and a greedy loop runs the decoder and projection
 * once per output token. Long audio is cut into overlapping windows whose token streams are merged
 * before the ids become text. The public transcribe holds the instance mutex for the whole run, so
 * the private const steps it calls never overlap on one manager.
 */
#include "Dorive/ASR/Canary/CanaryManager.hpp"

#include "Dorive/ASR/Canary/CanaryConfig.hpp"
#include "Dorive/ASR/Shared/PieceText.hpp"
#include "Dorive/ASR/Shared/TokenStreamMerge.hpp"
#include "Dorive/Shared/ASRError.hpp"
#include "Dorive/Shared/AppLogger.hpp"
#include "Dorive/Shared/AudioConverter.hpp"
#include "Platform/ML/MLFeatureProvider.hpp"

#include <algorithm>
#include <map>
#include <regex>

namespace dorive {

using platform::ml::MLDictionaryFeatureProvider;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using ArrayPtr = std::shared_ptr<MLMultiArray>;

namespace {

const AppLogger& canaryManagerLogger() {
    static const AppLogger instance("CanaryManager");
    return instance;
}

// A rank-3 output read at (d × stride[1] + t × stride[2]) must hold at least these sizes on axes 1 and 2.
bool holds(const MLMultiArray& array, std::int64_t axis1, std::int64_t axis2) {
    // The stride count is checked as well as the shape so that callers may index strides[1] and
    // strides[2].
    return array.shape().size() >= 3 && array.strides().size() >= 3 && array.shape()[1] >= axis1 &&
           array.shape()[2] >= axis2;
}

}  // namespace

CanaryManager::CanaryManager(CanaryModels models, std::vector<std::int32_t> prompt)
    : models_(std::move(models)), prompt_(std::move(prompt)) {}

std::unique_ptr<CanaryManager> CanaryManager::load(CanaryPrecision precision, const ProgressHandler& progressHandler) {
    const auto folder = CanaryModels::download(precision, false, progressHandler);
    return std::make_unique<CanaryManager>(CanaryModels::load(folder, precision), CanaryConfig::promptEnTranscribePnc());
}

std::string CanaryManager::transcribe(const std::filesystem::path& audioURL) {
    const auto samples = AudioConverter().resampleAudioFile(audioURL);
    return transcribe(std::span<const float>(samples));
}

std::string CanaryManager::transcribe(std::span<const float> audio) {
    // Held across every window, so a second call on the same instance waits instead of
    // interleaving model inputs.
    std::lock_guard lock(mutex_);
    const std::size_t n = audio.size();
    constexpr std::size_t window = CanaryConfig::maxSamples;
    // Audio that fits one window skips merging; an empty span still runs one zero-padded window.
    if (n <= window) return detokenize(transcribeWindow(audio));
    constexpr std::size_t hop = window - CanaryConfig::chunkOverlapSamples;
    std::vector<std::int32_t> stream;
    // Each window starts one hop after the previous one and the last ends at n: with a 15 s window
    // and 3 s overlap (12 s hop), 20 s of audio gives windows 0–15 s and 12–20 s, and the loop
    // stops because 12 + 15 ≥ 20.
    for (std::size_t start = 0;; start += hop) {
        const std::size_t end = std::min(start + window, n);
        // The first merge has an empty prefix, so nothing can match and the stream becomes that
        // window's tokens; later windows join on a common run of at least 4 ids within 32 ids of
        // the seam.
        stream = mergeTokenStreams(stream, transcribeWindow(audio.subspan(start, end - start)), 32, 4);
        if (start + window >= n) break;
    }
    return detokenize(stream);
}

std::vector<std::int32_t> CanaryManager::transcribeWindow(std::span<const float> audio) const {
    const auto [mel, melLength] = runPreprocessor(audio);
    const auto [encoder, encoderLength] = runEncoder(mel, melLength);
    const auto [embeddings, mask] = makeDecoderContext(*encoder, encoderLength);
    return greedyDecode(embeddings, mask);
}

std::pair<ArrayPtr, ArrayPtr> CanaryManager::runPreprocessor(std::span<const float> audio) const {
    std::size_t n = audio.size();
    constexpr std::size_t window = CanaryConfig::maxSamples;
    // Reached only by a direct call with long audio; transcribe never passes more than one window.
    if (n > window) {
        canaryManagerLogger().warning("Audio " + std::to_string(n) + " samples > 15 s window; truncating to " +
                                      std::to_string(window));
        n = window;
    }
    // The input always has the full window length; samples past n stay zero and audio_length tells
    // the model how many are real.
    auto signal = zeroArray({1, static_cast<std::int64_t>(window)}, MLMultiArrayDataType::float32);
    std::copy_n(audio.begin(), n, signal->data<float>());
    auto length = zeroArray({1}, MLMultiArrayDataType::int32);
    length->data<std::int32_t>()[0] = static_cast<std::int32_t>(n);
    const auto outputs =
        models_.preprocessor->prediction(MLDictionaryFeatureProvider({{"audio_signal", signal}, {"audio_length", length}}));
    auto processed = outputArray(*outputs, "processed");
    auto processedLength = outputArray(*outputs, "processed_length");
    if (!processed || !processedLength || processedLength->count() < 1) {
        throw ASRError::processingFailed("Canary preprocessor produced no `processed`");
    }
    return {processed, processedLength};
}

std::pair<ArrayPtr, int> CanaryManager::runEncoder(const ArrayPtr& mel, const ArrayPtr& melLength) const {
    auto featuresLength = zeroArray({1}, MLMultiArrayDataType::int32);
    // The first element is copied as int32 into a new one-element array that serves as the
    // encoder's features_length input.
    featuresLength->data<std::int32_t>()[0] = (*melLength)[0].int32Value();
    const auto outputs =
        models_.encoder->prediction(MLDictionaryFeatureProvider({{"features", mel}, {"features_length", featuresLength}}));
    auto encoder = outputArray(*outputs, "encoder");
    if (!encoder) throw ASRError::processingFailed("Canary encoder produced no `encoder`");
    const auto encoderLength = outputArray(*outputs, "encoder_length");
    // Without an encoder_length output the full frame count is assumed, so every frame is later
    // marked valid.
    const int frames = encoderLength && encoderLength->count() > 0 ? (*encoderLength)[0].int32Value()
                                                                   : CanaryConfig::encoderFrames;
    return {encoder, frames};
}

std::pair<ArrayPtr, ArrayPtr> CanaryManager::makeDecoderContext(const MLMultiArray& encoder, int encoderLength) const {
    constexpr std::int64_t channels = CanaryConfig::encoderHidden;
    constexpr std::int64_t frames = CanaryConfig::encoderFrames;
    if (!holds(encoder, channels, frames)) {
        throw ASRError::processingFailed("Canary encoder output " + platform::ml::shapeDescription(encoder.shape()) +
                                         " is smaller than 1024 channels by 188 frames");
    }
    const auto& strides = encoder.strides();
    const auto read = floatReader(encoder);
    auto embeddings = zeroArray({1, frames, channels}, MLMultiArrayDataType::float32);
    float* out = embeddings->data<float>();
    // The encoder output is laid out channels by frames; reading through its strides copies it
    // into the contiguous [1, frames, channels] array handed to the decoder.
    for (std::int64_t t = 0; t < frames; ++t) {
        for (std::int64_t d = 0; d < channels; ++d) out[t * channels + d] = read(d * strides[1] + t * strides[2]);
    }
    // Frames past the valid count keep 0, which marks the zero padding of a short final window as
    // unused.
    auto mask = zeroArray({1, frames}, MLMultiArrayDataType::float32);
    // At least one frame stays visible to the decoder, even when the encoder reports none.
    const int valid = std::clamp(encoderLength, 1, static_cast<int>(frames));
    std::fill_n(mask->data<float>(), valid, 1.0f);
    return {embeddings, mask};
}

int CanaryManager::decoderLength() const {
    const auto& inputs = models_.decoder->modelDescription().inputDescriptionsByName;
    const auto found = inputs.find("input_ids");
    if (found != inputs.end() && found->second.multiArrayConstraint) {
        const auto& shape = found->second.multiArrayConstraint->shape;
        // An open dimension (-1) or an absurd size is no usable length.
        if (!shape.empty() && shape.back() > 0 && shape.back() <= 1 << 20) return static_cast<int>(shape.back());
    }
    return CanaryConfig::maxDecoderSteps;
}

std::vector<std::int32_t> CanaryManager::greedyDecode(const ArrayPtr& embeddings, const ArrayPtr& encoderMask) const {
    // The decoder takes fixed-length inputs: ids and mask stay zero beyond the filled positions,
    // and each step reruns the whole sequence.
    const int length = decoderLength();
    auto inputIds = zeroArray({1, length}, MLMultiArrayDataType::int32);
    auto decoderMask = zeroArray({1, length}, MLMultiArrayDataType::float32);
    auto hidden = zeroArray({1, CanaryConfig::encoderHidden}, MLMultiArrayDataType::float32);
    auto* ids = inputIds->data<std::int32_t>();
    auto* mask = decoderMask->data<float>();
    const int promptLength = static_cast<int>(std::min<std::size_t>(prompt_.size(), static_cast<std::size_t>(length)));
    for (int i = 0; i < promptLength; ++i) {
        ids[i] = prompt_[static_cast<std::size_t>(i)];
        mask[i] = 1.0f;
    }
    std::vector<std::int32_t> tokens;
    if (prompt_.size() >= static_cast<std::size_t>(length) || promptLength == 0) {
        // With no prompt there is no filled position whose hidden state could start the decoding.
        return tokens;
    }
    // The map holds the same arrays that ids and mask point into, so a token written below is seen
    // by the next prediction without rebuilding the inputs.
    const std::map<std::string, ArrayPtr> features{{"input_ids", inputIds},
                                                       {"decoder_mask", decoderMask},
                                                       {"encoder_embeddings", embeddings},
                                                       {"encoder_mask", encoderMask}};
    // Position p is predicted from the decoder's hidden state at p − 1: with a 10-id prompt, the
    // first step reads position 9 and writes its token to position 10. Decoding ends at the
    // end-of-sequence token, which is not kept, or once every position is filled; only generated
    // tokens are returned.
    for (int p = promptLength; p < length; ++p) {
        const auto outputs = models_.decoder->prediction(MLDictionaryFeatureProvider(features));
        const auto decoder = outputArray(*outputs, "decoder");
        if (!decoder) throw ASRError::processingFailed("Canary decoder produced no `decoder`");
        // The output must span at least p positions and the full hidden width before position p −
        // 1 is read.
        if (!holds(*decoder, p, CanaryConfig::encoderHidden)) {
            throw ASRError::processingFailed("Canary decoder output " + platform::ml::shapeDescription(decoder->shape()) +
                                             " does not reach position " + std::to_string(p - 1));
        }
        const auto read = floatReader(*decoder);
        const auto& strides = decoder->strides();
        float* h = hidden->data<float>();
        for (std::int64_t d = 0; d < CanaryConfig::encoderHidden; ++d) h[d] = read((p - 1) * strides[1] + d * strides[2]);
        const auto projected = models_.projection->prediction(MLDictionaryFeatureProvider({{"hidden", hidden}}));
        const auto logits = outputArray(*projected, "logits");
        if (!logits) throw ASRError::processingFailed("Canary projection produced no `logits`");
        const auto token = static_cast<std::int32_t>(argmaxOfArray(*logits));
        if (token == CanaryConfig::eosId) break;
        tokens.push_back(token);
        ids[p] = token;
        mask[p] = 1.0f;
    }
    return tokens;
}

std::vector<std::int32_t> CanaryManager::mergeTokenStreams(const std::vector<std::int32_t>& prefix,
                                                           const std::vector<std::int32_t>& suffix, int windowTokens,
                                                           int minMatch) {
    return dorive::mergeTokenStreams(prefix, suffix, windowTokens, minMatch);
}

std::string CanaryManager::detokenize(std::span<const std::int32_t> ids) const {
    std::string text;
    const auto& vocabulary = models_.tokenizer->vocabulary();
    for (const auto id : ids) {
        const auto found = vocabulary.find(id);
        // Ids absent from the vocabulary are skipped without error.
        if (found != vocabulary.end()) text += found->second;
    }
    const std::string spaced = PieceText::markersToSpaces(text);
    static const std::regex special(R"(<\|[^|]*\|>)");
    // Trimming runs before and after removing special tokens, since a removed token at an edge
    // leaves a blank: " hi <|x|>" becomes "hi <|x|>", then "hi ", then "hi".
    return PieceText::trimBlanks(std::regex_replace(PieceText::trimBlanks(spaced), special, ""));
}

}  // namespace dorive
