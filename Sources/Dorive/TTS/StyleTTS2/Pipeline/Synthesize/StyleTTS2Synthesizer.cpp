/*
 * Runs one chunk of token ids through the store's models in a fixed order and returns trimmed
 * audio. synthesize checks its inputs first and then calls each run* stage. Each stage builds
 * named input arrays, gets the outputs through predict, singleOutput or orderedOutputs, and checks
 * their sizes. Between stages the glue operations blend the style, round durations, build the
 * alignment and expand token features to frames. Every error carries the stage name, and runtime
 * exceptions are rethrown as StyleTTS2Error.
 */
#include "Dorive/TTS/StyleTTS2/Pipeline/Synthesize/StyleTTS2Synthesizer.hpp"

#include "Dorive/TTS/StyleTTS2/Pipeline/Sampler/StyleTTS2NoiseSource.hpp"
#include "Dorive/TTS/StyleTTS2/Pipeline/StyleTTS2ModelStore.hpp"
#include "Dorive/TTS/StyleTTS2/Pipeline/Synthesize/StyleTTS2GlueOps.hpp"
#include "Dorive/TTS/StyleTTS2/Pipeline/Synthesize/StyleTTS2MultiArray.hpp"
#include "Dorive/TTS/StyleTTS2/StyleTTS2Constants.hpp"
#include "Dorive/TTS/StyleTTS2/StyleTTS2Error.hpp"
#include "Platform/System/CheckedArithmetic.hpp"

#include <algorithm>

namespace dorive {

namespace StyleTTS2Arrays = StyleTTS2MultiArray;
namespace Glue = StyleTTS2GlueOps;
using platform::ml::MLModel;
using platform::ml::MLMultiArray;

namespace {

// Channel count of the decoder_pre output and of the x_pre input to decoder_upsample; the
// decoder_pre output is checked against it.
constexpr int decoderChannels = 512;
// Number of extra noise vectors the diffusion sampler takes, shaped [noiseSteps, 1, 1, styleDim].
constexpr int noiseSteps = 4;

std::string arrayShapeText(const MLMultiArray& array) { return platform::ml::shapeDescription(array.shape()); }

// The number of rows of `unit` values the output holds; invalidTensorShape when it holds none or a remainder.
int wholeRows(const std::vector<float>& values, int unit, const std::string& stage, const std::string& expected,
              const MLMultiArray& array) {
    // Example: 1536 values with unit 12 give 128 rows, while 1537 values or none throw. Callers
    // use it only as a check and later divide the size themselves, which is then exact.
    if (values.empty() || values.size() % static_cast<std::size_t>(unit) != 0) {
        throw StyleTTS2Error::invalidTensorShape(stage, expected, arrayShapeText(array));
    }
    return platform::checkedConvert<int>(values.size() / static_cast<std::size_t>(unit));
}

// Only the element count is checked, so [1, styleDim] and [styleDim] both pass.
std::vector<float> styleOf(const MLMultiArray& array, const std::string& stage) {
    auto values = StyleTTS2Arrays::extractFloats(array);
    if (values.size() != static_cast<std::size_t>(StyleTTS2Constants::styleDim)) {
        throw StyleTTS2Error::invalidTensorShape(stage, "[1, " + std::to_string(StyleTTS2Constants::styleDim) + "]",
                                                 arrayShapeText(array));
    }
    return values;
}

// Shape [1, count], used for every flat input fed as a single row.
std::vector<std::int64_t> rowShape(std::size_t count) { return {1, static_cast<std::int64_t>(count)}; }

}  // namespace

StyleTTS2Synthesizer::StyleTTS2Synthesizer(std::shared_ptr<StyleTTS2ModelStore> store)
    : logger_("StyleTTS2Synthesizer"), store_(std::move(store)) {}

std::shared_ptr<platform::ml::MLFeatureProvider> StyleTTS2Synthesizer::predict(const MLModel& model, const Inputs& inputs,
                                                                               const std::string& stage) const {
    // Any std::exception from the runtime becomes inferenceFailed tagged with the stage, so
    // callers deal with one error type.
    try {
        return model.prediction(platform::ml::MLDictionaryFeatureProvider(inputs));
    } catch (const std::exception& failure) {
        throw StyleTTS2Error::inferenceFailed(stage, failure.what());
    }
}

std::shared_ptr<MLMultiArray> StyleTTS2Synthesizer::singleOutput(const MLModel& model, const Inputs& inputs,
                                                                 const std::string& stage) const {
    const auto outputs = predict(model, inputs, stage);
    // Takes the first entry of the description's output-name table; other outputs are ignored, and
    // a missing or non-array value throws.
    const auto& described = model.modelDescription().outputDescriptionsByName;
    if (!described.empty()) {
        const auto value = outputs->featureValue(described.begin()->first);
        if (value && value->multiArrayValue()) return value->multiArrayValue();
    }
    throw StyleTTS2Error::inferenceFailed(stage, "no output value");
}

StyleTTS2Synthesizer::Outputs StyleTTS2Synthesizer::orderedOutputs(const MLModel& model, const Inputs& inputs,
                                                                   const std::string& stage, std::size_t count) const {
    const auto outputs = predict(model, inputs, stage);
    std::vector<std::string> names;
    for (const auto& [name, description] : model.modelDescription().outputDescriptionsByName) names.push_back(name);
    // Plain ordering of the bytes: names starting with capitals come first.
    std::sort(names.begin(), names.end());
    // A wrong number of outputs is rejected before any value is read.
    if (names.size() != count) {
        throw StyleTTS2Error::inferenceFailed(
            stage, "expected " + std::to_string(count) + " outputs, got " + std::to_string(names.size()));
    }
    Outputs arrays;
    for (const auto& name : names) {
        const auto value = outputs->featureValue(name);
        if (!value || !value->multiArrayValue()) throw StyleTTS2Error::inferenceFailed(stage, "missing output value(s)");
        arrays.push_back(value->multiArrayValue());
    }
    return arrays;
}

std::vector<float> StyleTTS2Synthesizer::runTextEncoder(const std::vector<std::int32_t>& tokenIds, int realN) const {
    const auto model = store_->textEncoder();
    // tokens is [1, n] int32, input_lengths holds realN, and text_mask is all zeros. The output
    // must split into whole rows of realN, read as channel-major [1, C, realN].
    const auto features = singleOutput(
        *model,
        {{"tokens", StyleTTS2Arrays::makeInt32(tokenIds, rowShape(tokenIds.size()))},
         {"input_lengths", StyleTTS2Arrays::makeInt32({realN}, {1})},
         {"text_mask",
          StyleTTS2Arrays::makeFloat32(std::vector<float>(tokenIds.size(), 0.0f), rowShape(tokenIds.size()))}},
        "text_encoder");
    auto values = StyleTTS2Arrays::extractFloats(*features);
    wholeRows(values, realN, "text_encoder", "[1, C, " + std::to_string(realN) + "]", *features);
    return values;
}

StyleTTS2Synthesizer::BertOutput StyleTTS2Synthesizer::runBert(const std::vector<std::int32_t>& tokenIds, int realN,
                                                               int paddedT) const {
    // Ids are padded with 0 up to paddedT, and the mask marks only the first realN positions; e.g.
    // realN 3 and paddedT 8 give mask 1 1 1 0 0 0 0 0.
    auto padded = tokenIds;
    padded.resize(static_cast<std::size_t>(paddedT), 0);
    std::vector<std::int32_t> mask(static_cast<std::size_t>(paddedT), 0);
    std::fill_n(mask.begin(), realN, 1);
    // The BERT model is chosen by the real token count, while its inputs keep the padded length.
    const auto model = store_->bertModel(realN);
    const auto outputs = orderedOutputs(*model,
                                        {{"tokens", StyleTTS2Arrays::makeInt32(padded, rowShape(padded.size()))},
                                         {"attention_mask", StyleTTS2Arrays::makeInt32(mask, rowShape(mask.size()))}},
                                        "bert", 2);
    BertOutput result;
    result.bertDur = StyleTTS2Arrays::extractFloats(*outputs[0]);
    // bertDur must be paddedT whole rows ([1, paddedT, C]); synthesize recovers its width by
    // division.
    wholeRows(result.bertDur, paddedT, "bert", "[1, " + std::to_string(paddedT) + ", C]", *outputs[0]);

    const auto& dEn = *outputs[1];
    const auto& shape = dEn.shape();
    // d_en must be rank 3 with paddedT last; the channel count then comes from the middle
    // dimension.
    if (shape.size() != 3 || shape[2] != paddedT) {
        throw StyleTTS2Error::invalidTensorShape("bert.d_en", "[1, C, " + std::to_string(paddedT) + "]",
                                                 arrayShapeText(dEn));
    }
    result.channels = platform::checkedConvert<int>(shape[1]);
    if (result.channels < 1) {
        throw StyleTTS2Error::invalidTensorShape("bert.d_en", "[1, C, " + std::to_string(paddedT) + "]",
                                                 arrayShapeText(dEn));
    }
    // Only the real tokens' positions of every channel.
    const auto all = StyleTTS2Arrays::extractFloats(dEn);
    result.dEn.reserve(platform::checkedMultiply(static_cast<std::size_t>(result.channels), static_cast<std::size_t>(realN)));
    // Example: 2 channels, paddedT 4, realN 3, stored as a b c d | e f g h, give dEn a b c e f g,
    // i.e. [channels x realN] without the padding columns.
    for (std::size_t c = 0; c < static_cast<std::size_t>(result.channels); ++c) {
        const auto begin = all.begin() + static_cast<std::ptrdiff_t>(c * static_cast<std::size_t>(paddedT));
        result.dEn.insert(result.dEn.end(), begin, begin + realN);
    }
    return result;
}

std::vector<float> StyleTTS2Synthesizer::runRefEncoder(const std::vector<float>& mel, int frames) const {
    const auto model = store_->refEncoder();
    // The mel goes in as [1, 1, melNMels, frames]; the output must be one style vector.
    const auto style = singleOutput(*model,
                                    {{"mel", StyleTTS2Arrays::makeFloat32(mel, {1, 1, StyleTTS2Constants::melNMels,
                                                                                static_cast<std::int64_t>(frames)})}},
                                    "ref_encoder");
    return styleOf(*style, "ref_encoder");
}

std::vector<float> StyleTTS2Synthesizer::runFusedSampler(const std::vector<float>& bertDur, int bertDurChannels,
                                                         int paddedT, const std::vector<float>& refS,
                                                         std::uint64_t noiseSeed, int tokenCount) const {
    // The sampler model is chosen by real token count, while its embedding input keeps the padded
    // length.
    const auto model = store_->samplerModel(tokenCount);
    // The initial vector is drawn first and the step vectors second from one seeded source. A seed
    // therefore reproduces the same noise only while this draw order and these sizes stay
    // unchanged.
    StyleTTS2NoiseSource noise(noiseSeed);
    const auto initial = noise.nextGaussianArray(StyleTTS2Constants::styleDim);
    const auto steps = noise.nextGaussianArray(noiseSteps * StyleTTS2Constants::styleDim);
    const auto predicted = singleOutput(
        *model,
        {{"noise_init", StyleTTS2Arrays::makeFloat32(initial, {1, 1, StyleTTS2Constants::styleDim})},
         {"noises_aux", StyleTTS2Arrays::makeFloat32(steps, {noiseSteps, 1, 1, StyleTTS2Constants::styleDim})},
         {"embedding", StyleTTS2Arrays::makeFloat32(bertDur, {1, paddedT, bertDurChannels})},
         {"features", StyleTTS2Arrays::makeFloat32(refS, rowShape(refS.size()))}},
        "fused_diffusion_sampler");
    return styleOf(*predicted, "fused_diffusion_sampler");
}

StyleTTS2Synthesizer::DurationOutput StyleTTS2Synthesizer::runDurationPredictor(const std::vector<float>& dEn,
                                                                                int dEnChannels, int realN,
                                                                                const std::vector<float>& s) const {
    const auto model = store_->durationPredictor();
    // Sorted outputs: index 0 is read as the per-token features d and must form whole rows of
    // realN ([1, realN, C]). Index 1 stays an array so roundDurations can check its rank itself.
    const auto outputs = orderedOutputs(
        *model,
        {{"d_en", StyleTTS2Arrays::makeFloat32(dEn, {1, dEnChannels, realN})},
         {"s", StyleTTS2Arrays::makeFloat32(s, rowShape(s.size()))},
         {"text_mask",
          StyleTTS2Arrays::makeFloat32(std::vector<float>(static_cast<std::size_t>(realN), 0.0f), {1, realN})}},
        "duration_predictor", 2);
    DurationOutput result{StyleTTS2Arrays::extractFloats(*outputs[0]), outputs[1]};
    wholeRows(result.d, realN, "duration_predictor", "[1, " + std::to_string(realN) + ", C]", *outputs[0]);
    return result;
}

StyleTTS2Synthesizer::SourceOutput StyleTTS2Synthesizer::runFusedF0nHarSource(const std::vector<float>& en,
                                                                               int enChannels, int totalFrames,
                                                                               const std::vector<float>& s) const {
    const auto model = store_->fusedF0nHarSource();
    // The three sorted outputs map in order to f0, n and har. Their sizes are not checked here;
    // they pass on to the decoder stages as [1, count] rows and a [1, 1, count] source.
    const auto outputs = orderedOutputs(*model,
                                        {{"en", StyleTTS2Arrays::makeFloat32(en, {1, enChannels, totalFrames})},
                                         {"s", StyleTTS2Arrays::makeFloat32(s, rowShape(s.size()))}},
                                        "fused_f0n_har_source", 3);
    return {StyleTTS2Arrays::extractFloats(*outputs[0]), StyleTTS2Arrays::extractFloats(*outputs[1]),
            StyleTTS2Arrays::extractFloats(*outputs[2])};
}

std::vector<float> StyleTTS2Synthesizer::runDecoderPre(const std::vector<float>& asr, int asrChannels, int totalFrames,
                                                       const std::vector<float>& f0Pred, const std::vector<float>& nPred,
                                                       const std::vector<float>& ref) const {
    const auto model = store_->decoderPre();
    const auto xPre = singleOutput(*model,
                                   {{"asr", StyleTTS2Arrays::makeFloat32(asr, {1, asrChannels, totalFrames})},
                                    {"f0_pred", StyleTTS2Arrays::makeFloat32(f0Pred, rowShape(f0Pred.size()))},
                                    {"n_pred", StyleTTS2Arrays::makeFloat32(nPred, rowShape(nPred.size()))},
                                    {"ref", StyleTTS2Arrays::makeFloat32(ref, rowShape(ref.size()))}},
                                   "decoder_pre");
    // The decoder output has twice the alignment's frames: 100 frames expect 512 x 200 = 102400
    // values. The product is overflow-checked.
    const std::size_t expected =
        platform::checkedMultiply(static_cast<std::size_t>(decoderChannels), 2 * static_cast<std::size_t>(totalFrames));
    // Checked before the copy: a damaged model's output can run to hundreds of megabytes.
    if (static_cast<std::size_t>(xPre->count()) != expected) {
        throw StyleTTS2Error::invalidTensorShape("decoder_pre",
                                                 "[1, " + std::to_string(decoderChannels) + ", " +
                                                     std::to_string(2 * static_cast<std::int64_t>(totalFrames)) + "]",
                                                 arrayShapeText(*xPre));
    }
    return StyleTTS2Arrays::extractFloats(*xPre);
}

std::vector<float> StyleTTS2Synthesizer::runDecoderUpsample(const std::vector<float>& xPre, int xPreChannels,
                                                            int xPreFrames, const std::vector<float>& ref,
                                                            const std::vector<float>& harSource) const {
    const auto model = store_->decoderUpsample();
    // The audio output's size is not checked; all of its values are returned, and synthesize trims
    // the tail.
    const auto audio = singleOutput(
        *model,
        {{"x_pre", StyleTTS2Arrays::makeFloat32(xPre, {1, xPreChannels, xPreFrames})},
         {"ref", StyleTTS2Arrays::makeFloat32(ref, rowShape(ref.size()))},
         {"har_source", StyleTTS2Arrays::makeFloat32(harSource, {1, 1, static_cast<std::int64_t>(harSource.size())})}},
        "decoder_upsample");
    return StyleTTS2Arrays::extractFloats(*audio);
}

std::vector<float> StyleTTS2Synthesizer::synthesize(const std::vector<std::int32_t>& tokenIds,
                                                    const std::vector<float>& referenceMel, int referenceMelFrames,
                                                    float alpha, float beta, std::uint64_t noiseSeed) const {
    // Inputs are checked before any model runs.
    if (tokenIds.empty()) throw StyleTTS2Error::invalidTensorShape("tokens", "[1, n] with n >= 1", "[1, 0]");
    const int realN = platform::checkedConvert<int>(tokenIds.size());
    // Short chunks use defaultBertTokens, longer ones the store's bucket for realN. The bucket is
    // resolved here, so a missing bucket fails before any model runs.
    const int paddedT = realN <= StyleTTS2Constants::defaultBertTokens ? StyleTTS2Constants::defaultBertTokens
                                                                       : StyleTTS2ModelStore::resolveBucket(realN);
    if (referenceMelFrames < 1) {
        throw StyleTTS2Error::invalidTensorShape("ref_encoder.mel", "[1, 1, 80, M] with M >= 1",
                                                 "[1, 1, 80, " + std::to_string(referenceMelFrames) + "]");
    }
    // The reference mel must hold exactly melNMels rows of referenceMelFrames values, multiplied
    // with overflow checking.
    if (referenceMel.size() != platform::checkedMultiply(static_cast<std::size_t>(StyleTTS2Constants::melNMels),
                                                         static_cast<std::size_t>(referenceMelFrames))) {
        throw StyleTTS2Error::invalidTensorShape("ref_encoder.mel",
                                                 "[1, 1, 80, " + std::to_string(referenceMelFrames) + "]",
                                                 std::to_string(referenceMel.size()) + " values");
    }

    const auto features = runTextEncoder(tokenIds, realN);
    // Exact division, since runTextEncoder has already checked that the size is a whole multiple
    // of realN.
    const int textChannels = platform::checkedConvert<int>(features.size() / static_cast<std::size_t>(realN));
    const auto bert = runBert(tokenIds, realN, paddedT);
    const auto refS = runRefEncoder(referenceMel, referenceMelFrames);
    const int embeddingWidth = platform::checkedConvert<int>(bert.bertDur.size() / static_cast<std::size_t>(paddedT));
    // The sampler predicts a style from BERT's embedding, conditioned on the reference style.
    // blendStyle mixes it with refS into s128 for the prosody stages and ref128 for the decoder.
    const auto predicted = runFusedSampler(bert.bertDur, embeddingWidth, paddedT, refS, noiseSeed, realN);
    const auto style = Glue::blendStyle(predicted, refS, alpha, beta);

    const auto durations = runDurationPredictor(bert.dEn, bert.channels, realN, style.s128);
    const auto rounded = Glue::roundDurations(*durations.logits);
    // There must be one duration per token, or the alignment would have the wrong number of rows.
    if (rounded.size() != tokenIds.size()) {
        throw StyleTTS2Error::invalidTensorShape("duration_logits", "[1, " + std::to_string(realN) + ", C]",
                                                 arrayShapeText(*durations.logits));
    }
    // Each token i covers durations[i] consecutive frames; durations 2 and 3 give 5 frames, row 0
    // marking frames 0-1 and row 1 frames 2-4.
    const auto alignment = Glue::buildAlignmentMatrix(rounded);
    const int frames = alignment.totalFrames;
    logger_.info("StyleTTS2 alignment: " + std::to_string(realN) + " tokens \u2192 " + std::to_string(frames) + " frames");

    const int durationChannels = platform::checkedConvert<int>(durations.d.size() / static_cast<std::size_t>(realN));
    // d arrives token-major [realN x C]. Transposing it to [C x realN] lets it multiply the [realN
    // x frames] alignment, which repeats each token's features over its frames into [C x frames].
    // The text features are already channel-major and go straight in.
    const auto channelMajor = Glue::transposeLast2D(durations.d, realN, durationChannels);
    auto en = Glue::matmulAligned(channelMajor, durationChannels, realN, alignment.matrix, frames);
    auto asr = Glue::matmulAligned(features, textChannels, realN, alignment.matrix, frames);
    // Both expanded inputs are shifted together, so en and asr stay frame-aligned.
    if (StyleTTS2Constants::applyHifiganAsrShift) {
        en = Glue::hifiganShift(en, durationChannels, frames);
        asr = Glue::hifiganShift(asr, textChannels, frames);
    }

    // s128 drives the pitch, noise and harmonic source; ref128 goes to both decoder halves.
    const auto source = runFusedF0nHarSource(en, durationChannels, frames, style.s128);
    const auto xPre = runDecoderPre(asr, textChannels, frames, source.f0, source.n, style.ref128);
    // decoder_pre doubles the frame count, so x_pre is fed as [1, 512, 2 x frames].
    auto audio = runDecoderUpsample(xPre, decoderChannels, platform::checkedMultiply(2, frames), style.ref128, source.har);
    const auto trim = static_cast<std::size_t>(StyleTTS2Constants::tailTrimSamples);
    // Audio no longer than the trim becomes empty instead of underflowing the size.
    audio.resize(audio.size() > trim ? audio.size() - trim : 0);
    return audio;
}

}  // namespace dorive
