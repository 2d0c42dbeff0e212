/*
 * Runs SenseVoice recognition over 16 kHz samples. The audio is scaled and passed through the
 * preprocessor model into feature frames 560 values wide. These go to the encoder in runs of at
 * most 1800 frames, each padded to a bucket size and sent with the language and text-normalisation
 * queries. Each run's CTC logits are taken per frame by argmax, collapsed and appended. The joined
 * ids are then decoded through the vocabulary, and tags of the form <|...|> are removed. A mutex
 * lets only one transcription run at a time over the shared models.
 */
#include "Dorive/ASR/SenseVoice/SenseVoiceManager.hpp"

#include "Dorive/ASR/Parakeet/SlidingWindow/CTC/CtcGreedyDecoder.hpp"
#include "Dorive/ASR/Shared/LogitsArgmax.hpp"
#include "Dorive/ASR/Shared/OutputReading.hpp"
#include "Dorive/ASR/Shared/PieceText.hpp"
#include "Dorive/Shared/ASRError.hpp"
#include "Dorive/Shared/AppLogger.hpp"
#include "Dorive/Shared/AudioConverter.hpp"
#include "Platform/ML/MLFeatureProvider.hpp"

#include <algorithm>
#include <optional>
#include <regex>

namespace dorive {

using platform::ml::MLDictionaryFeatureProvider;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using ArrayPtr = std::shared_ptr<MLMultiArray>;

namespace {

const AppLogger& senseVoiceManagerLogger() {
    // Function-local static, built on first use and shared by every call.
    static const AppLogger instance("SenseVoiceManager");
    return instance;
}

}  // namespace

const std::vector<std::int64_t>& SenseVoiceConfig::buckets() {
    static const std::vector<std::int64_t> all{128, 256, 512, 1024, 1800};
    return all;
}

std::int64_t SenseVoiceConfig::pickBucket(std::int64_t frames) {
    for (const auto bucket : buckets()) {
        // The buckets ascend, so the first one that fits is the smallest; for example, 300 frames
        // pick 512.
        if (bucket >= frames) return bucket;
    }
    // Counts above 1800 get the largest bucket; transcribe never asks for more than maxFrames.
    return buckets().back();
}

SenseVoiceManager::SenseVoiceManager(SenseVoiceModels models, std::int32_t language, std::int32_t textNorm)
    : models_(std::move(models)), language_(language), textNorm_(textNorm) {}

std::unique_ptr<SenseVoiceManager> SenseVoiceManager::load(SenseVoiceEncoderPrecision precision,
                                                           const ProgressHandler& progressHandler, std::stop_token stop) {
    // Downloads the models if needed and loads them, then uses the default language and
    // text-normalisation queries from SenseVoiceConfig.
    return std::make_unique<SenseVoiceManager>(SenseVoiceModels::downloadAndLoad(precision, progressHandler, stop),
                                               SenseVoiceConfig::defaultLanguage, SenseVoiceConfig::defaultTextNorm);
}

std::string SenseVoiceManager::transcribe(const std::filesystem::path& audioURL) {
    // The file is resampled through AudioConverter and handed to the span overload, which takes
    // the lock.
    const auto samples = AudioConverter().resampleAudioFile(audioURL);
    return transcribe(std::span<const float>(samples));
}

std::vector<std::int64_t> SenseVoiceManager::collapse(const std::vector<int>& frameIds) {
    std::vector<std::int64_t> kept;
    std::optional<int> previous;
    for (const int id : frameIds) {
        // Frames 5 5 0 5 7 7 give 5 5 7. Repeats merge and the blank is dropped, but the blank
        // still becomes `previous`, so the second 5 is kept.
        if (id != SenseVoiceConfig::blankId && previous != id) kept.push_back(id);
        previous = id;
    }
    return kept;
}

std::string SenseVoiceManager::transcribe(std::span<const float> audio) {
    // The lock is held for the whole call, so concurrent callers take turns on the models.
    std::lock_guard lock(mutex_);
    auto waveform = zeroArray({1, static_cast<std::int64_t>(audio.size())});
    float* samples = waveform->data<float>();
    // Multiplying by 32768 takes samples in [-1, 1] to the 16-bit sample range.
    for (std::size_t i = 0; i < audio.size(); ++i) samples[i] = audio[i] * SenseVoiceConfig::waveformScale;
    const auto outputs = models_.preprocessor->prediction(MLDictionaryFeatureProvider({{"waveform", waveform}}));
    const auto features = outputArray(*outputs, "features");
    if (!features) throw ASRError::processingFailed("SenseVoice preprocessor produced no `features`");
    constexpr std::int64_t dim = SenseVoiceConfig::featureDim;
    // Frames are read along axis 1, and each frame must hold 560 values on axis 2, so shorter
    // shapes are refused before any encoder run.
    if (features->shape().size() < 3 || features->shape()[2] < dim) {
        throw ASRError::processingFailed("SenseVoice preprocessor features " +
                                         platform::ml::shapeDescription(features->shape()) + " are not frames of 560");
    }
    const std::int64_t total = features->shape()[1];
    constexpr std::int64_t limit = SenseVoiceConfig::maxFrames;
    if (total > limit) {
        // One encoder run takes 1800 frames; the rest is read in further runs rather than dropped.
        senseVoiceManagerLogger().info("Audio of " + std::to_string(total) + " frames read in runs of " +
                                       std::to_string(limit) + " frames");
    }
    std::vector<std::int64_t> ids;
    // The `first == 0` test gives empty features one encoder run with a count of 0. For 4000
    // frames, runs start at 0, 1800 and 3600 with counts 1800, 1800 and 400.
    for (std::int64_t first = 0; first < total || first == 0; first += limit) {
        const std::int64_t count = std::min(limit, total - first);
        // A run of 400 frames is padded to the 512 bucket, while speech_lengths carries the real
        // count of 400.
        const std::int64_t bucket = SenseVoiceConfig::pickBucket(count);
        const auto speech = featureFrames(*features, first, count, dim, bucket);
        const auto encoded = models_.encoder->prediction(MLDictionaryFeatureProvider({{"speech", speech},
                                                                                      {"speech_lengths", int32Scalar(count)},
                                                                                      {"language", int32Scalar(language_)},
                                                                                      {"textnorm", int32Scalar(textNorm_)}}));
        const auto logits = outputArray(*encoded, "ctc_logits");
        if (!logits) throw ASRError::processingFailed("SenseVoice encoder produced no `ctc_logits`");
        if (logits->shape().size() < 3) {
            throw ASRError::processingFailed("SenseVoice encoder `ctc_logits` " + platform::ml::shapeDescription(logits->shape()) +
                                             " has no frame axis");
        }
        // Only the real frames plus the 4 query-token positions are read, capped by the logits'
        // own frame axis, so bucket padding is ignored; a count of 400 reads 404 frames.
        const auto frames = std::min(logits->shape()[1], count + SenseVoiceConfig::numQueryTokens);
        const auto run = collapse(LogitsArgmax::argmaxPerFrame(*logits, static_cast<int>(frames)));
        ids.insert(ids.end(), run.begin(), run.end());
        if (total == 0) break;
    }
    // The vocabulary map is converted into the decoder's type on every call.
    const CtcVocabulary vocabulary(models_.vocabulary.begin(), models_.vocabulary.end());
    // Compiled once and removes every tag of the form <|...|> from the decoded text before blanks
    // are trimmed.
    static const std::regex special(R"(<\|[^|]*\|>)");
    return PieceText::trimBlanks(std::regex_replace(decodeCtcTokenIds(ids, vocabulary), special, ""));
}

}  // namespace dorive
