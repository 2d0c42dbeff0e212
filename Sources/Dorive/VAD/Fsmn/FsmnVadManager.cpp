/*
 * Finds speech segments in 16 kHz audio with two models. chunkSilence scales a chunk to 16-bit
 * range and runs the preprocessor for features. It then pads those features to the smallest scorer
 * length that holds them and reads each frame's first score class as its silence probability.
 * silenceProbabilities stitches chunk scores together with a two-frame overlap. decide turns the
 * frame scores into segments, ten units per frame, with a sliding-window state machine. detect
 * serialises scoring with mutex_.
 */
#include "Dorive/VAD/Fsmn/FsmnVadManager.hpp"

#include "Dorive/Shared/ASRError.hpp"
#include "Dorive/Shared/AudioConverter.hpp"
#include "Platform/ML/MLFeatureProvider.hpp"
#include "Platform/ML/MLShapedArray.hpp"

#include <algorithm>
#include <array>

namespace dorive {

namespace {

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

// The fixed input lengths the scorer accepts; a chunk of 700 frames is padded up to 1024.
constexpr std::array<std::int64_t, 4> scorerLengths = {512, 1024, 2048, 3072};

// Runs model on one named input and returns one named output; a missing or non-array output throws
// processingFailed with missingMessage.
std::shared_ptr<MLMultiArray> predictOne(const platform::ml::MLModel& model, const std::string& input,
                                         std::shared_ptr<MLMultiArray> array, const std::string& output,
                                         const std::string& missingMessage) {
    const auto result = model.prediction(platform::ml::MLDictionaryFeatureProvider(
        std::map<std::string, std::shared_ptr<MLMultiArray>>{{input, std::move(array)}}));
    const auto value = result->featureValue(output);
    if (!value || !value->multiArrayValue()) throw ASRError::processingFailed(missingMessage);
    return value->multiArrayValue();
}

}  // namespace

std::shared_ptr<FsmnVadManager> FsmnVadManager::load(const ProgressHandler& progressHandler) {
    return std::make_shared<FsmnVadManager>(FsmnVadModels::load(FsmnVadModels::download(false, progressHandler)));
}

std::vector<FsmnVadSegment> FsmnVadManager::detect(const std::filesystem::path& audioURL) {
    // Resampled to 16 kHz before scoring, outside the lock that the span overload takes.
    const auto samples = AudioConverter(16000.0).resampleAudioFile(audioURL);
    return detect(samples);
}

std::vector<FsmnVadSegment> FsmnVadManager::detect(std::span<const float> audio) {
    std::lock_guard lock(mutex_);
    return decide(silenceProbabilities(audio));
}

std::vector<float> FsmnVadManager::silenceProbabilities(std::span<const float> audio) const {
    std::vector<float> probabilities;
    const std::size_t total = audio.size();
    std::size_t start = 0;
    bool first = true;
    while (start < total) {
        const std::size_t length = std::min(chunkSamples, total - start);
        const auto chunk = chunkSilence(audio.subspan(start, length));
        // Every chunk after the first drops its first two frames, which repeat the last two
        // already gathered.
        const std::size_t skip = first ? 0 : 2;
        // A chunk with no new frames ends the scoring.
        if (skip >= chunk.size()) break;
        probabilities.insert(probabilities.end(), chunk.begin() + static_cast<std::ptrdiff_t>(skip), chunk.end());
        // This chunk reached the end of the audio.
        if (start + chunkSamples >= total) break;
        // The next chunk starts two frames before the end of what was gathered, so neighbours overlap by two
        // frames. A preprocessor that yields too few frames to move forward ends the scoring.
        if (probabilities.size() < 2) break;
        // With 500 frames gathered, the next chunk starts at sample 498 × frameSamples, so frame
        // indices in probabilities stay aligned with sample offsets.
        const std::size_t next = (probabilities.size() - 2) * static_cast<std::size_t>(frameSamples);
        // Stops if the start would not move forward, which would otherwise loop forever.
        if (next <= start) break;
        start = next;
        first = false;
    }
    return probabilities;
}

std::vector<float> FsmnVadManager::chunkSilence(std::span<const float> chunk) const {
    auto waveform = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, static_cast<std::int64_t>(chunk.size())},
                                                   MLMultiArrayDataType::float32);
    float* data = waveform->data<float>();
    // Samples are scaled from ±1 to 16-bit range before the preprocessor.
    for (std::size_t i = 0; i < chunk.size(); ++i) data[i] = chunk[i] * 32768.0f;

    const auto features = predictOne(*models_.preprocessor, "waveform", waveform, "features",
                                     "FSMN-VAD preprocessor produced no `features`");
    if (features->shape().size() < 2) throw ASRError::processingFailed("FSMN-VAD features have too few dimensions");
    const std::int64_t frames = features->shape()[1];
    // No frames gives an empty result, which silenceProbabilities treats as the end.
    if (frames <= 0) return {};
    if (frames > scorerLengths.back()) {
        throw ASRError::processingFailed("FSMN-VAD preprocessor produced " + std::to_string(frames) +
                                         " frames; the scorer takes at most " + std::to_string(scorerLengths.back()));
    }
    // Always finds a length, because frames is at most 3072 after the check above.
    const std::int64_t padded = *std::find_if(scorerLengths.begin(), scorerLengths.end(),
                                              [&](std::int64_t length) { return length >= frames; });

    auto feats = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, padded, featureDimension},
                                                MLMultiArrayDataType::float32);
    {
        // Read by the features' own data type and strides; never more than the scorer input holds.
        const platform::ml::MLShapedArray<float> dense(*features);
        const auto& values = dense.scalars();
        // Copies at most frames × featureDimension values, so the data never overruns the padded
        // input.
        const auto count = std::min<std::size_t>(values.size(), static_cast<std::size_t>(frames * featureDimension));
        std::copy(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(count), feats->data<float>());
    }

    const auto scores =
        predictOne(*models_.scorer, "feats", feats, "scores", "FSMN-VAD scorer produced no `scores`");
    const auto& shape = scores->shape();
    // The scores must cover every real frame and have at least one class.
    if (shape.size() < 3 || shape[1] < frames || shape[2] < 1) {
        throw ASRError::processingFailed("FSMN-VAD scores of shape " + platform::ml::shapeDescription(shape) +
                                         " do not cover " + std::to_string(frames) + " frames");
    }
    const auto classes = static_cast<std::size_t>(shape[2]);
    const platform::ml::MLShapedArray<float> dense(*scores);
    const auto& values = dense.scalars();
    std::vector<float> silence(static_cast<std::size_t>(frames));
    // Row-major layout: frame t's first class sits at t × classes.
    for (std::size_t t = 0; t < silence.size(); ++t) silence[t] = values[t * classes];
    return silence;
}

std::vector<FsmnVadSegment> FsmnVadManager::decide(std::span<const float> silence) {
    constexpr int window = 20;
    constexpr int turnOn = 15;
    constexpr std::int64_t lookBack = 35;
    constexpr std::int64_t hangover = 80;
    constexpr std::int64_t endBack = 70;
    constexpr std::int64_t maxLength = 6000;

    std::vector<FsmnVadSegment> segments;
    std::array<int, window> ring{};
    std::size_t position = 0;
    int speechFrames = 0;
    bool speechWindow = false;
    bool open = false;
    std::int64_t segmentStart = 0;
    std::int64_t silenceCount = 0;
    const auto frames = static_cast<std::int64_t>(silence.size());
    for (std::int64_t i = 0; i < frames; ++i) {
        // A frame counts as speech when its silence score is at most 0.2.
        const int flag = silence[static_cast<std::size_t>(i)] <= 0.2f ? 1 : 0;  // NaN counts as non-speech
        // Running count over the last 20 flags: add the new flag, subtract the one it overwrites.
        speechFrames += flag - ring[position];
        ring[position] = flag;
        position = (position + 1) % window;
        // Hysteresis: the window turns on at 15 speech frames of 20 and stays on only while above
        // 15, so exactly 15 turns it off.
        speechWindow = speechWindow ? speechFrames > turnOn : speechFrames >= turnOn;

        if (!open) {
            if (!speechWindow) continue;
            open = true;
            // The segment starts 35 frames before the frame that switched the window on, clamped
            // at zero.
            segmentStart = std::max<std::int64_t>(i - lookBack, 0);
            silenceCount = 0;
        } else if (speechWindow) {
            silenceCount = 0;
        } else if (++silenceCount >= hangover) {
            segments.push_back({segmentStart * 10, (i - endBack) * 10});
            open = false;
            speechWindow = false;
            continue;
        }
        // A segment is cut at 6000 frames; the ring keeps its counts, so a new one can open on the
        // next frame.
        if (i - segmentStart >= maxLength) {
            segments.push_back({segmentStart * 10, i * 10});
            open = false;
            speechWindow = false;
            continue;
        }
        // A segment still open at the last frame ends at frames × 10.
        if (i == frames - 1) segments.push_back({segmentStart * 10, frames * 10});
    }
    return segments;
}

}  // namespace dorive
