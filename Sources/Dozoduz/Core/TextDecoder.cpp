/*
 * Wraps the decoder model. It reads sizes from the loaded model's description, runs one prediction
 * from a bundle of arrays and repackages the logits with the key/value cache updates and alignment
 * weights, and builds the logits filters for a decoding. Language detection makes a single
 * prediction from the start-of-transcript token. The model is fetched through model() on each
 * call, so after unloadModel a prediction yields no output rather than throwing. The language
 * filter is built lazily under a mutex and shared until unloaded.
 */
#include "Dozoduz/Core/TextDecoder.hpp"

#include "DadodizUroz/ModelUtilities.hpp"
#include "DadodizUroz/MultiArrayExtensions.hpp"
#include "Dozoduz/Core/Models/Constants.hpp"
#include "Dozoduz/Core/Models/FeatureProviders.hpp"
#include "Platform/Concurrency/ElapsedTime.hpp"
#include "Dozoduz/Utilities/Logging.hpp"
#include "Dozoduz/Utilities/WhisperError.hpp"
#include "Platform/Concurrency/CancellationError.hpp"
#include "Platform/Text/Format.hpp"

#include <chrono>
#include <cmath>

namespace dozoduz {

namespace {

using dadodizuroz::ModelUtilities::getModelInputDimension;
using dadodizuroz::ModelUtilities::getModelOutputDimension;

// The text of a special token without its "<|" and "|>".
std::string trimSpecialCharacters(const std::string& text) {
    // Each byte is compared as a code point from 0 to 255. Stripping happens at both ends only, so
    // inner characters stay.
    const auto& special = Constants::specialTokenCharacters();
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && special.contains(static_cast<char32_t>(static_cast<unsigned char>(text[begin])))) ++begin;
    while (end > begin && special.contains(static_cast<char32_t>(static_cast<unsigned char>(text[end - 1])))) --end;
    return text.substr(begin, end - begin);
}

}  // namespace

std::string languageOfToken(const WhisperTokenizer& tokenizer, std::int64_t token) {
    return trimSpecialCharacters(tokenizer.decode({token}));
}

std::shared_ptr<LanguageLogitsFilter> TextDecoder::languageLogitsFilter() const {
    // Hands out a copy of the pointer, so a caller keeps the filter alive even after unloadModel
    // resets the field.
    std::lock_guard lock(languageFilterMutex_);
    return languageLogitsFilter_;
}

bool TextDecoder::supportsWordTimestamps() const {
    const auto loaded = model();
    // Word timestamps are available exactly when the model describes an alignment_heads_weights
    // output.
    return getModelOutputDimension(loaded.get(), "alignment_heads_weights", 0).has_value();
}

std::optional<std::int64_t> TextDecoder::logitsSize() const {
    const auto loaded = model();
    return getModelOutputDimension(loaded.get(), "logits", 2);
}

std::optional<std::int64_t> TextDecoder::kvCacheEmbedDim() const {
    const auto loaded = model();
    return getModelInputDimension(loaded.get(), "key_cache", 1);
}

std::optional<std::int64_t> TextDecoder::kvCacheMaxSequenceLength() const {
    const auto loaded = model();
    return getModelInputDimension(loaded.get(), "key_cache", 3);
}

std::optional<std::int64_t> TextDecoder::windowSize() const {
    const auto loaded = model();
    return getModelInputDimension(loaded.get(), "encoder_output_embeds", 3);
}

std::optional<std::int64_t> TextDecoder::embedSize() const {
    const auto loaded = model();
    return getModelInputDimension(loaded.get(), "encoder_output_embeds", 1);
}

void TextDecoder::unloadModel() {
    // The model is cleared before the filter lock is taken, so the two are not reset as one step.
    setModel(nullptr);
    std::lock_guard lock(languageFilterMutex_);
    languageLogitsFilter_.reset();
}

std::shared_ptr<TextDecoderOutputType> TextDecoder::predictLogits(const TextDecoderInputType& input, std::stop_token stop) {
    const auto* arrays = dynamic_cast<const TextDecoderMLMultiArrayInputType*>(&input);
    if (!arrays) throw WhisperError::transcriptionFailed("Input must be TextDecoderMLMultiArrayInputType");
    auto prediction = predictLogits(arrays->inputIds, arrays->cacheLength, arrays->keyCache, arrays->valueCache,
                                    arrays->kvCacheUpdateMask, arrays->encoderOutputEmbeds, arrays->decoderKeyPaddingMask, stop);
    // Without a model, the output has null logits and no cache; detectLanguage turns that into
    // decodingLogitsFailed.
    if (!prediction) return std::make_shared<TextDecoderMLMultiArrayOutputType>(nullptr, std::nullopt);
    return std::make_shared<TextDecoderMLMultiArrayOutputType>(std::move(prediction->logits), std::move(prediction->cache));
}

std::optional<TextDecoder::Prediction> TextDecoder::predictLogits(MultiArray inputIds, MultiArray cacheLength,
                                                                  MultiArray keyCache, MultiArray valueCache,
                                                                  MultiArray kvCacheUpdateMask, MultiArray encoderOutputEmbeds,
                                                                  MultiArray decoderKeyPaddingMask, std::stop_token stop) {
    const auto loaded = model();
    if (!loaded) return std::nullopt;
    const TextDecoderInput features(std::move(inputIds), std::move(cacheLength), std::move(keyCache), std::move(valueCache),
                                    std::move(kvCacheUpdateMask), std::move(encoderOutputEmbeds),
                                    std::move(decoderKeyPaddingMask));
    // Cancellation is checked once, after the inputs are built and before the prediction; a stop
    // requested during the prediction is not seen here.
    if (stop.stop_requested()) throw platform::CancellationError();
    auto output = dadodizuroz::asyncPrediction(*loaded, features);

    // A model without one of the three required outputs gives a prediction the callers refuse.
    const auto arrayOf = [&](const std::string& name) -> MultiArray {
        const auto value = output->featureValue(name);
        return value ? value->multiArrayValue() : nullptr;
    };
    Prediction prediction{arrayOf("logits"), std::nullopt};
    auto keys = arrayOf("key_cache_updates");
    auto values = arrayOf("value_cache_updates");
    // A cache exists only when both updates are present; the alignment weights inside it may still
    // be null.
    if (keys && values) prediction.cache = DecodingCache{std::move(keys), std::move(values), arrayOf("alignment_heads_weights")};
    return prediction;
}

std::vector<std::shared_ptr<LogitsFiltering>> TextDecoder::createLogitsFilters(const DecodingOptions& options,
                                                                                std::int64_t initialPromptIndex,
                                                                                const WhisperTokenizer& tokenizer) const {
    // Copies the configured filters, with nullopt meaning none, so filters appended per call never
    // build up in the decoder.
    std::vector<std::shared_ptr<LogitsFiltering>> filters = logitsFilters_.value_or(std::vector<std::shared_ptr<LogitsFiltering>>{});
    const auto& special = tokenizer.specialTokens();
    if (options.suppressBlank) filters.push_back(std::make_shared<SuppressBlankFilter>(special, initialPromptIndex));
    if (!options.suppressTokens.empty()) {
        std::vector<std::int64_t> kept;
        for (const auto id : options.suppressTokens) {
            // Ids at or beyond specialTokenBegin are dropped. The filter is added even when
            // nothing is left.
            if (id < special.specialTokenBegin) kept.push_back(id);
        }
        filters.push_back(std::make_shared<SuppressTokensFilter>(std::move(kept)));
    }
    // Timestamp rules are added only when timestamps are wanted.
    if (options.withoutTimestamps) return filters;
    std::optional<std::int64_t> maxInitialTimestampIndex;
    if (options.maxInitialTimestamp && std::isfinite(*options.maxInitialTimestamp)) {
        // A quotient beyond the integer range counts as absent, like a value that is not finite.
        const float quotient = *options.maxInitialTimestamp / 0.02f;
        if (std::fabs(quotient) < 9.2e18f) maxInitialTimestampIndex = static_cast<std::int64_t>(quotient);
    }
    filters.push_back(
        std::make_shared<TimestampRulesFilter>(special, initialPromptIndex, maxInitialTimestampIndex, isModelMultilingual_));
    return filters;
}

void TextDecoder::debugCaches(const DecodingInputs& decoderInputs, std::int64_t) const {
    // Returns early so no array is read when debug logging is off.
    if (!Logging::loggingEnabled(Logging::LogLevel::debug)) return;
    const auto element = [](const MultiArray& array, std::int64_t index) {
        // A null array or an index past its end prints as 0.
        return array && index < array->count() ? (*array)[index].doubleValue() : 0.0;
    };
    Logging::debug("--------------- DECODER INPUTS DEBUG ---------------");
    Logging::debug(platform::format("Cache Length: %2.0f Input Token: %4.0f", element(decoderInputs.cacheLength(), 0),
                                    element(decoderInputs.inputIds(), 0)));
    Logging::debug("Key Cache | Val Cache | Align Cache | Update Mask | Decoder Mask | Position");
    for (std::int64_t i = 0; i < 4; ++i) {
        Logging::debug(platform::format("%9.6f | %9.6f | %9.6f | %11.0f | %12.0f | %d", element(decoderInputs.keyCache(), i),
                                        element(decoderInputs.valueCache(), i),
                                        element(decoderInputs.alignmentWeights(), i * 1500),
                                        element(decoderInputs.kvCacheUpdateMask(), i),
                                        element(decoderInputs.decoderKeyPaddingMask(), i), i));
    }
}

DecodingResult TextDecoder::detectLanguage(const AudioEncoderOutputType& from, std::shared_ptr<DecodingInputsType> using_,
                                           TokenSampling& sampler, const DecodingOptions&, float, std::stop_token stop) {
    // The local copy of the shared pointer keeps the tokenizer alive through the call.
    const auto tokenizer = tokenizer_;
    if (!tokenizer) throw WhisperError::tokenizerUnavailable("Tokenizer is unavailable");
    const auto logitsDim = logitsSize();
    if (!logitsDim) throw WhisperError::modelsUnavailable("Failed to read logits size from model");
    const auto& special = tokenizer->specialTokens();
    const std::vector<std::int64_t> tokens{special.startOfTranscriptToken};
    const std::vector<float> logProbs{0.0f};

    std::shared_ptr<LanguageLogitsFilter> filter;
    {
        std::lock_guard lock(languageFilterMutex_);
        // Built once with the model's logits size and reused until unloadModel.
        if (!languageLogitsFilter_) {
            languageLogitsFilter_ = std::make_shared<LanguageLogitsFilter>(tokenizer->allLanguageTokens(), *logitsDim, 0);
        }
        filter = languageLogitsFilter_;
    }
    (*using_->inputIds())[0] = static_cast<double>(special.startOfTranscriptToken);
    (*using_->cacheLength())[0] = 0;

    const auto predictionStart = std::chrono::steady_clock::now();
    Logging::debug("Detecting language...");
    auto encoderOutput = multiArrayOf(&from);
    if (!encoderOutput) throw WhisperError::prepareDecoderInputsFailed("Input must be MLMultiArray");
    const auto inputs = std::dynamic_pointer_cast<DecodingInputs>(using_);
    if (!inputs) throw WhisperError::prepareDecoderInputsFailed("DecodingInputsType must be DecodingInputs");
    const auto output = predictLogits(TextDecoderMLMultiArrayInputType(inputs->inputIds(), inputs->cacheLength(), inputs->keyCache(),
                                                                       inputs->valueCache(), inputs->kvCacheUpdateMask(),
                                                                       encoderOutput, inputs->decoderKeyPaddingMask()),
                                      stop);
    const auto* decoded = dynamic_cast<const TextDecoderMLMultiArrayOutputType*>(output.get());
    if (!decoded || !decoded->logits) {
        Logging::error("Unable to decode logits");
        throw WhisperError::decodingLogitsFailed("Unable to decode logits from the model output");
    }
    TranscriptionTimings timings;
    timings.decodingPredictions = platform::secondsSince(predictionStart);

    auto logits = filter->filterLogits(decoded->logits, tokens);
    const auto samplingStart = std::chrono::steady_clock::now();
    const auto sampled = sampler.update(tokens, *logits, logProbs);
    timings.decodingSampling = platform::secondsSince(samplingStart);

    DecodingResult result;
    const auto& languageTokens = tokenizer->allLanguageTokens();
    // Records the log probability of each sampled language token, keyed by its code.
    for (std::size_t i = 0; i < sampled.tokens.size(); ++i) {
        if (languageTokens.contains(sampled.tokens[i])) {
            result.languageProbs[languageOfToken(*tokenizer, sampled.tokens[i])] = sampled.logProbs[i];
        }
    }
    // The detected language comes from the last sampled token; a code outside the supported list
    // falls back to the default.
    const auto code = languageOfToken(*tokenizer, sampled.tokens.back());
    if (Constants::languageCodes().contains(code)) {
        Logging::debug("Detected language: " + code);
        result.language = code;
    } else {
        Logging::error("Detected language " + code + " is not supported, defaulting to " + Constants::defaultLanguageCode);
        result.language = Constants::defaultLanguageCode;
    }
    timings.firstTokenTime = std::numeric_limits<double>::max();
    result.timings = timings;
    return result;
}

}  // namespace dozoduz
