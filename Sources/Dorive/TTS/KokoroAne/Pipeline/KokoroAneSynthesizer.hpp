#pragma once

#include <cstdint>
#include <stop_token>
#include <vector>

namespace dorive {

class KokoroAneModelStore;

// Milliseconds spent in each stage's prediction.
struct KokoroAneStageTimings {
    double albert = 0;
    double postAlbert = 0;
    double alignment = 0;
    double prosody = 0;
    double noise = 0;
    double vocoder = 0;
    double tail = 0;

    double totalMs() const { return albert + postAlbert + alignment + prosody + noise + vocoder + tail; }
    bool operator==(const KokoroAneStageTimings&) const = default;
};

// One utterance's audio and what produced it.
struct KokoroAneSynthesisResult {
    std::vector<float> samples;  // exactly as the tail stage returned them
    int sampleRate = 24000;
    int encoderTokens = 0;       // input ids, boundary ids included
    std::int64_t acousticFrames = 0;  // the sum of the predicted durations
    KokoroAneStageTimings timings;
    std::vector<std::int32_t> inputIds;
    std::vector<std::int32_t> predictedDurations;  // rounded and clamped to 1-2000

    double durationSeconds() const { return static_cast<double>(samples.size()) / static_cast<double>(sampleRate); }
};

namespace KokoroAneSynthesizer {

// Runs the seven stages in order on the ids and one voice-pack row (styleS and styleTimbre, 128 values
// each) and returns 24 kHz mono audio. Throws KokoroAneError (invalidVoicePack for a style of another
// length, modelNotLoaded for a stage the store lacks, predictionFailed, unexpectedOutputShape,
// nonFiniteModelOutput for NaN or infinite durations, acousticFramesExceedCap above 2000 frames) and
// platform::CancellationError when stopped between stages.
KokoroAneSynthesisResult synthesize(const std::vector<std::int32_t>& inputIds, const std::vector<float>& styleS,
                                    const std::vector<float>& styleTimbre, float speed, KokoroAneModelStore& store,
                                    std::stop_token stop = {});

// Durations rounded half away from zero and clamped to 1-2000; throws KokoroAneError for a non-finite value
// or a total above 2000.
std::vector<std::int32_t> predictedDurations(const std::vector<float>& raw);

}  // namespace KokoroAneSynthesizer

}  // namespace dorive
