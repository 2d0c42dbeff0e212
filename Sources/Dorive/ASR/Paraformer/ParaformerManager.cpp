/*
 * Runs the Paraformer pipeline under a mutex. The waveform is scaled and turned into 560-wide
 * feature frames, which are cut into runs of at most 512 frames. Each run is fitted to an encoder
 * bucket, encoded, weighted by CifAlphas, integrated into at most 128 token embeddings and decoded
 * in one pass, keeping the argmax ids and the per-frame weights. The text path joins the
 * vocabulary pieces of all runs, while the timestamp path hands the runs and the audio to
 * decodeWithTimestamps.
 */
#include "Dorive/ASR/Paraformer/ParaformerManager.hpp"

#include "Dorive/ASR/Paraformer/ParaformerConfig.hpp"
#include "Dorive/ASR/Shared/LogitsArgmax.hpp"
#include "Dorive/ASR/Shared/OutputReading.hpp"
#include "Dorive/ASR/Shared/PieceText.hpp"
#include "Dorive/Shared/ASRError.hpp"
#include "Dorive/Shared/AppLogger.hpp"
#include "Dorive/Shared/AudioConverter.hpp"
#include "Platform/ML/MLFeatureProvider.hpp"

#include <algorithm>

namespace dorive {

using platform::ml::MLDictionaryFeatureProvider;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using ArrayPtr = std::shared_ptr<MLMultiArray>;

namespace {

const AppLogger& paraformerManagerLogger() {
    static const AppLogger instance("ParaformerManager");
    return instance;
}

// Turns an absent model output into ASRError processingFailed with the given message, so callers
// can dereference the result without checking.
ArrayPtr requiredOutputArray(const platform::ml::MLFeatureProvider& outputs, const std::string& name,
                             const std::string& message) {
    auto array = outputArray(outputs, name);
    if (!array) throw ASRError::processingFailed(message);
    return array;
}

// A [1, frames, width] array read row by row must reach that far.
void requireRows(const MLMultiArray& array, std::int64_t rows, std::int64_t width, const std::string& what) {
    const auto& shape = array.shape();
    // Checks the shape before rows are read by stride below, so the strided reads stay within the
    // first rows and width of each axis.
    if (shape.size() < 3 || shape[1] < rows || shape[2] < width) {
        throw ASRError::processingFailed("Paraformer " + what + " output " + platform::ml::shapeDescription(shape) +
                                         " is smaller than " + std::to_string(rows) + " x " + std::to_string(width));
    }
}

}  // namespace

ParaformerManager::ParaformerManager(ParaformerModels models) : models_(std::move(models)) {}

std::unique_ptr<ParaformerManager> ParaformerManager::load(ParaformerPrecision precision, const ProgressHandler& progressHandler,
                                                           std::stop_token stop) {
    return std::make_unique<ParaformerManager>(ParaformerModels::downloadAndLoad(precision, progressHandler, stop));
}

std::string ParaformerManager::transcribe(const std::filesystem::path& audioURL) {
    const auto samples = AudioConverter().resampleAudioFile(audioURL);
    return transcribe(std::span<const float>(samples));
}

std::vector<TimestampedSegment> ParaformerManager::transcribeWithTimestamps(const std::filesystem::path& audioURL) {
    const auto samples = AudioConverter().resampleAudioFile(audioURL);
    return transcribeWithTimestamps(std::span<const float>(samples));
}

std::string ParaformerManager::transcribe(std::span<const float> audio) {
    // Both span entry points hold the mutex for the whole pipeline, so calls on one manager run
    // one after another.
    std::lock_guard lock(mutex_);
    return text(runAll(audio));
}

std::vector<TimestampedSegment> ParaformerManager::transcribeWithTimestamps(std::span<const float> audio) {
    std::lock_guard lock(mutex_);
    return decodeWithTimestamps(runAll(audio), audio);
}

std::vector<ParaformerManager::Run> ParaformerManager::runAll(std::span<const float> audio) const {
    auto waveform = zeroArray({1, static_cast<std::int64_t>(audio.size())});
    float* samples = waveform->data<float>();
    // A full-scale sample of 1.0 becomes 32768 here.
    for (std::size_t i = 0; i < audio.size(); ++i) samples[i] = audio[i] * ParaformerConfig::waveformScale;
    const auto outputs = models_.preprocessor->prediction(MLDictionaryFeatureProvider({{"waveform", waveform}}));
    const auto features = requiredOutputArray(*outputs, "features", "Paraformer preprocessor produced no `features`");
    if (features->shape().size() < 3 || features->shape()[2] < ParaformerConfig::featureDim) {
        throw ASRError::processingFailed("Paraformer preprocessor features " +
                                         platform::ml::shapeDescription(features->shape()) + " are not frames of 560");
    }
    const std::int64_t total = features->shape()[1];
    constexpr std::int64_t limit = ParaformerConfig::decoderEncFrames;
    if (total > limit) {
        // One decoder run takes 512 frames; the rest is decoded in further runs rather than dropped.
        paraformerManagerLogger().info("audio of " + std::to_string(total) + " frames decoded in runs of " +
                                       std::to_string(limit));
    }
    std::vector<Run> runs;
    // Empty features still yield one run of zero frames. For 1200 frames, runs start at 0, 512 and
    // 1024 with counts 512, 512 and 176.
    for (std::int64_t first = 0; first < total || first == 0; first += limit) {
        runs.push_back(runFrames(*features, first, std::min(limit, total - first)));
        if (total == 0) break;
    }
    return runs;
}

ParaformerManager::Run ParaformerManager::runFrames(const MLMultiArray& features, std::int64_t first, std::int64_t count) const {
    constexpr std::int64_t dim = ParaformerConfig::featureDim;
    constexpr std::int64_t width = ParaformerConfig::encoderDim;
    // The count frames starting at first go into an input of bucket frames (176 frames give the
    // 256 bucket), while speech_lengths passes the real count.
    const std::int64_t bucket = ParaformerConfig::pickEncoderBucket(count);
    const auto speech = featureFrames(features, first, count, dim, bucket);
    const auto encoded = models_.encoder->prediction(
        MLDictionaryFeatureProvider({{"speech", speech}, {"speech_lengths", int32Scalar(count)}}));
    const auto encOut = requiredOutputArray(*encoded, "enc_out", "Paraformer encoder produced no `enc_out`");
    requireRows(*encOut, count, width, "encoder");

    const auto weighted = models_.cifAlphas->prediction(MLDictionaryFeatureProvider({{"enc_out", encOut}}));
    const auto alphasArray = requiredOutputArray(*weighted, "alphas", "Paraformer CifAlphas produced no `alphas`");
    // Only the first count weights are read below, so a longer alphas output is accepted.
    if (alphasArray->count() < count) {
        throw ASRError::processingFailed("Paraformer CifAlphas gave " + std::to_string(alphasArray->count()) +
                                         " weights for " + std::to_string(count) + " frames");
    }
    Run run;
    const auto readAlpha = floatReader(*alphasArray);
    for (std::int64_t t = 0; t < count; ++t) run.alphas.push_back(readAlpha(t));

    std::vector<std::vector<float>> rows(static_cast<std::size_t>(count), std::vector<float>(width));
    const auto readEncoder = floatReader(*encOut);
    for (std::int64_t t = 0; t < count; ++t) {
        for (std::int64_t d = 0; d < width; ++d) {
            // Reading through the output's strides follows its actual layout rather than assuming
            // rows packed at width 512.
            rows[static_cast<std::size_t>(t)][static_cast<std::size_t>(d)] =
                readEncoder(t * encOut->strides()[1] + d * encOut->strides()[2]);
        }
    }
    const auto cif = ParaformerCif::integrateAndFireWithFireFrames(rows, run.alphas);
    // Tokens past 128 are dropped, since the decoder's acoustic input below holds 128 embeddings.
    const std::int64_t tokens = std::min<std::int64_t>(static_cast<std::int64_t>(cif.embeds.size()), ParaformerConfig::decoderMaxTokens);
    // Without any fire there is nothing to decode, so the run keeps its weights but no ids.
    if (tokens == 0) return run;

    // The decoder takes a fixed 512-frame encoder input. Rows past count stay zero, and count
    // never exceeds 512 because runAll cuts runs at that size.
    auto enc = zeroArray({1, ParaformerConfig::decoderEncFrames, width});
    for (std::int64_t t = 0; t < count; ++t) std::copy(rows[static_cast<std::size_t>(t)].begin(), rows[static_cast<std::size_t>(t)].end(), enc->data<float>() + t * width);
    auto ac = zeroArray({1, ParaformerConfig::decoderMaxTokens, width});
    for (std::int64_t k = 0; k < tokens; ++k) {
        const auto& embed = cif.embeds[static_cast<std::size_t>(k)];
        std::copy_n(embed.begin(), std::min<std::size_t>(embed.size(), width), ac->data<float>() + k * width);
    }
    const auto decoded = models_.decoder->prediction(
        MLDictionaryFeatureProvider({{"enc", enc}, {"elen", int32Scalar(count)}, {"ac", ac}, {"tn", int32Scalar(tokens)}}));
    const auto logits = requiredOutputArray(*decoded, "logits", "Paraformer decoder produced no `logits`");
    requireRows(*logits, tokens, 1, "decoder");
    // Asks argmaxPerFrame for tokens rows, matching the tn passed to the decoder.
    for (const int id : LogitsArgmax::argmaxPerFrame(*logits, static_cast<int>(tokens))) run.ids.push_back(id);
    return run;
}

std::string ParaformerManager::text(const std::vector<Run>& runs) const {
    std::string joined;
    for (const auto& run : runs) {
        for (const auto id : run.ids) {
            // Ids up to 2 are the blank, start and end ids and never give text. Ids missing from
            // the vocabulary are skipped without error.
            if (id <= ParaformerConfig::eosId) continue;
            const auto found = models_.vocabulary.find(id);
            if (found != models_.vocabulary.end()) joined += found->second;
        }
    }
    // Pieces are concatenated with no separator, so spaces come only from the markers inside the
    // pieces.
    return PieceText::trimBlanks(PieceText::markersToSpaces(joined));
}

}  // namespace dorive
