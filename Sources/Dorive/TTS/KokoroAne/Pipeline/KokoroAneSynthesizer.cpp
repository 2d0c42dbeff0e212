/*
 * Runs the seven Kokoro stages in a fixed order, each fed arrays taken from earlier outputs.
 * albert's bert_dur feeds postAlbert, whose durations, d and t_en feed alignment. alignment's en
 * feeds prosody, whose F0 feeds noise. asr, F0, N and the noise sources feed the vocoder, whose
 * x_pre feeds tail, and tail's audio is the result. Each output is looked up by key and converted
 * to the precision the next stage takes. The stop token is polled only between stages, so a stop
 * never interrupts a running prediction.
 */
#include "Dorive/TTS/KokoroAne/Pipeline/KokoroAneSynthesizer.hpp"

#include "Dorive/Shared/CancellationCheck.hpp"
#include "Dorive/TTS/KokoroAne/KokoroAneConstants.hpp"
#include "Dorive/TTS/KokoroAne/KokoroAneError.hpp"
#include "Dorive/TTS/KokoroAne/Pipeline/KokoroAneArrays.hpp"
#include "Dorive/TTS/KokoroAne/Pipeline/KokoroAneModelStore.hpp"
#include "Platform/Concurrency/CancellationError.hpp"
#include "Platform/ML/MLFeatureProvider.hpp"

#include <chrono>
#include <cmath>
#include <map>

namespace dorive::KokoroAneSynthesizer {

using platform::ml::MLMultiArray;
using Arrays = std::map<std::string, std::shared_ptr<MLMultiArray>>;

namespace {

// Cancellation errors are rethrown untouched so callers can tell a stop from a failure. Any other
// error becomes predictionFailed naming the stage, with the original kept as the nested exception.
// timing is written only after a successful prediction.
std::shared_ptr<platform::ml::MLFeatureProvider> predictTimedStage(KokoroAneStage stage,
                                                                   const platform::ml::MLModel& model,
                                                                   const Arrays& inputs, double& timing) {
    const platform::ml::MLDictionaryFeatureProvider provider(inputs);
    const auto start = std::chrono::steady_clock::now();
    std::shared_ptr<platform::ml::MLFeatureProvider> output;
    try {
        output = model.prediction(provider);
    } catch (const platform::CancellationError&) {
        throw;
    } catch (...) {
        throw KokoroAneError::predictionFailed(rawValue(stage), std::current_exception());
    }
    timing = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    return output;
}

// A missing key and a feature that is not a multi-array both become unexpectedOutputShape, so a
// model with other output names fails at the first read.
std::shared_ptr<MLMultiArray> stageOutputArray(const platform::ml::MLFeatureProvider& output, const std::string& key,
                                               KokoroAneStage stage) {
    const auto value = output.featureValue(key);
    if (!value || !value->multiArrayValue()) {
        throw KokoroAneError::unexpectedOutputShape(rawValue(stage), "MLMultiArray for '" + key + "'", "nil");
    }
    return value->multiArrayValue();
}

// Copies the named output into a new float16 array of the same shape, the form in which these
// outputs are passed to the following stage.
std::shared_ptr<MLMultiArray> rebuild16(const platform::ml::MLFeatureProvider& output, const std::string& key,
                                        KokoroAneStage stage) {
    const auto array = stageOutputArray(output, key, stage);
    return KokoroAneArrays::float16Array(array->shape(), *array);
}

std::string lengthMessage(const char* name, std::size_t count) {
    return std::string(name) + " must be length 128, got " + std::to_string(count);
}

}  // namespace

// Every value is checked before any rounding, so a single NaN or infinity fails the whole
// utterance. Each value is rounded half away from zero, raised to at least one frame and capped
// per token at maxAcousticFrames. The total of the adjusted values must also not exceed that cap.
// Example: raw {2.5, 0.3, -4, 7.49} gives {3, 1, 1, 7}, total 12.
std::vector<std::int32_t> predictedDurations(const std::vector<float>& raw) {
    for (float value : raw) {
        if (!std::isfinite(value)) throw KokoroAneError::nonFiniteModelOutput("postAlbert", "duration");
    }
    std::vector<std::int32_t> durations;
    durations.reserve(raw.size());
    std::int64_t total = 0;
    for (float value : raw) {
        const double rounded = std::round(static_cast<double>(value));
        const double clamped = rounded <= 1 ? 1 : (rounded > KokoroAneConstants::maxAcousticFrames ? KokoroAneConstants::maxAcousticFrames : rounded);
        durations.push_back(static_cast<std::int32_t>(clamped));
        total += durations.back();
    }
    if (total > KokoroAneConstants::maxAcousticFrames) {
        throw KokoroAneError::acousticFramesExceedCap(total, KokoroAneConstants::maxAcousticFrames);
    }
    return durations;
}

KokoroAneSynthesisResult synthesize(const std::vector<std::int32_t>& inputIds, const std::vector<float>& styleS,
                                    const std::vector<float>& styleTimbre, float speed, KokoroAneModelStore& store,
                                    std::stop_token stop) {
    // Both style lengths are validated before the cancellation poll and before any array is built.
    if (styleS.size() != 128) throw KokoroAneError::invalidVoicePack(lengthMessage("style_s", styleS.size()));
    if (styleTimbre.size() != 128) throw KokoroAneError::invalidVoicePack(lengthMessage("style_timbre", styleTimbre.size()));
    checkCancellation(stop);

    // n is the id count. The mask of n ones marks every position as real input.
    const auto n = static_cast<std::int64_t>(inputIds.size());
    const auto ids = KokoroAneArrays::int32Array({1, n}, inputIds);
    const auto mask = KokoroAneArrays::int32Array({1, n}, std::vector<std::int32_t>(inputIds.size(), 1));
    const auto styleHalf = KokoroAneArrays::float16Array({1, 128}, styleS);
    // The timbre is built in two precisions: float32 for the noise stage and float16 for the
    // vocoder.
    const auto timbreSingle = KokoroAneArrays::float32Array({1, 128}, styleTimbre);
    const auto timbreHalf = KokoroAneArrays::float16Array({1, 128}, styleTimbre);
    // speed goes in as a one-element float16 array.
    const auto speedHalf = KokoroAneArrays::float16Array({1}, std::vector<float>{speed});
    KokoroAneStageTimings timings;

    // store.model throws modelNotLoaded for a stage that is not loaded, so a store cleaned up
    // mid-chain fails at the next stage it reaches.
    auto out = predictTimedStage(KokoroAneStage::albert, *store.model(KokoroAneStage::albert),
                                 {{"input_ids", ids}, {"attention_mask", mask}}, timings.albert);
    const auto bertDur = rebuild16(*out, "bert_dur", KokoroAneStage::albert);
    checkCancellation(stop);

    out = predictTimedStage(KokoroAneStage::postAlbert, *store.model(KokoroAneStage::postAlbert),
                            {{"bert_dur", bertDur},
                             {"input_ids", ids},
                             {"style_s", styleHalf},
                             {"speed", speedHalf},
                             {"attention_mask", mask}},
                            timings.postAlbert);
    // The raw durations are read as floats and validated, rounded and capped before being used as
    // pred_dur.
    const auto durations = predictedDurations(
        KokoroAneArrays::readFloats(*stageOutputArray(*out, "duration", KokoroAneStage::postAlbert)));
    // The frame count equals the total predictedDurations has already checked against the cap. It
    // is reported as acousticFrames.
    std::int64_t frames = 0;
    for (std::int32_t duration : durations) frames += duration;
    // pred_dur has shape {1, token count}, matching the ids.
    const auto predDur = KokoroAneArrays::int32Array({1, static_cast<std::int64_t>(durations.size())}, durations);
    const auto d = rebuild16(*out, "d", KokoroAneStage::postAlbert);
    const auto tEn = rebuild16(*out, "t_en", KokoroAneStage::postAlbert);
    checkCancellation(stop);

    out = predictTimedStage(KokoroAneStage::alignment, *store.model(KokoroAneStage::alignment),
                            {{"pred_dur", predDur}, {"d", d}, {"t_en", tEn}}, timings.alignment);
    const auto en = rebuild16(*out, "en", KokoroAneStage::alignment);
    const auto asr = rebuild16(*out, "asr", KokoroAneStage::alignment);
    checkCancellation(stop);

    out = predictTimedStage(KokoroAneStage::prosody, *store.model(KokoroAneStage::prosody),
                            {{"en", en}, {"style_s", styleHalf}}, timings.prosody);
    // F0 and N are kept as returned and converted once per consumer: F0 to float32 for noise and
    // to float16 for the vocoder, and N to float16. The shapes are copied first so every
    // conversion keeps them.
    const auto f0 = stageOutputArray(*out, "F0", KokoroAneStage::prosody);
    const auto noiseCurve = stageOutputArray(*out, "N", KokoroAneStage::prosody);
    const std::vector<std::int64_t> f0Shape = f0->shape();
    const std::vector<std::int64_t> noiseShape = noiseCurve->shape();
    checkCancellation(stop);

    out = predictTimedStage(KokoroAneStage::noise, *store.model(KokoroAneStage::noise),
                            {{"F0_curve", KokoroAneArrays::float32Array(f0Shape, *f0)}, {"style_timbre", timbreSingle}},
                            timings.noise);
    // Here the poll comes before the outputs are read, so a stop skips their conversion.
    checkCancellation(stop);
    const auto source0 = rebuild16(*out, "x_source_0", KokoroAneStage::noise);
    const auto source1 = rebuild16(*out, "x_source_1", KokoroAneStage::noise);

    out = predictTimedStage(KokoroAneStage::vocoder, *store.model(KokoroAneStage::vocoder),
                            {{"asr", asr},
                             {"F0_curve", KokoroAneArrays::float16Array(f0Shape, *f0)},
                             {"N_pred", KokoroAneArrays::float16Array(noiseShape, *noiseCurve)},
                             {"x_source_0", source0},
                             {"x_source_1", source1},
                             {"style_timbre", timbreHalf}},
                            timings.vocoder);
    checkCancellation(stop);
    const auto xPreOutput = stageOutputArray(*out, "x_pre", KokoroAneStage::vocoder);
    // x_pre is converted to float32 for the tail stage.
    const auto xPre = KokoroAneArrays::float32Array(xPreOutput->shape(), *xPreOutput);

    out = predictTimedStage(KokoroAneStage::tail, *store.model(KokoroAneStage::tail), {{"x_pre", xPre}}, timings.tail);
    KokoroAneSynthesisResult result;
    // Samples are taken exactly as tail returns them. sampleRate comes from the constants rather
    // than from the model, and encoderTokens is the id count narrowed to int.
    result.samples = KokoroAneArrays::readFloats(*stageOutputArray(*out, "audio", KokoroAneStage::tail));
    result.sampleRate = KokoroAneConstants::sampleRate;
    result.encoderTokens = static_cast<int>(n);
    result.acousticFrames = frames;
    result.timings = timings;
    result.inputIds = inputIds;
    result.predictedDurations = durations;
    return result;
}

}  // namespace dorive::KokoroAneSynthesizer
