/*
 * Runs Cohere speech recognition from samples to text. loadModels checks and loads the encoder,
 * the chosen decoder variant and the vocabulary. transcribeWindow computes log-mel features, fits
 * them to the fixed frame count, runs the encoder, scales the valid length to encoder frames and
 * calls the cache-external decoder. transcribe wraps one window with text and timings.
 * transcribeLong runs overlapping windows, merges their token streams and turns the merged ids
 * into text once. convertTokensToText drops special pieces, gathers byte-fallback pieces into
 * UTF-8 runs and turns piece markers into spaces.
 */
#include "Dorive/ASR/Cohere/CoherePipeline.hpp"

#include "Dorive/ASR/Cohere/CohereAsrError.hpp"
#include "Dorive/ASR/Cohere/CohereCacheExternalDecoder.hpp"
#include "Dorive/ASR/Shared/OutputReading.hpp"
#include "Dorive/ASR/Shared/PieceText.hpp"
#include "Dorive/ASR/Shared/TokenStreamMerge.hpp"
#include "Dorive/ASR/Shared/Tokenizer.hpp"
#include "Dorive/Shared/AppLogger.hpp"
#include "Platform/Concurrency/ElapsedTime.hpp"
#include "Platform/Files/JsonFile.hpp"
#include "Platform/ML/MLFeatureProvider.hpp"
#include "Platform/Text/Unicode.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace dorive {

namespace fs = std::filesystem;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

namespace {

// A function-local static, created once on first use; C++11 makes that first use thread-safe.
const AppLogger& coherePipelineLogger() {
    static const AppLogger instance("CoherePipeline");
    return instance;
}

}  // namespace

// The variant decides both this file name and, through usesStaticSelfMask, whether decoding uses
// the fixed-length self mask.
std::string CoherePipeline::compiledFileName(DecoderVariant variant) {
    return variant == DecoderVariant::v2 ? "cohere_decoder_cache_external_v2.mlmodelc" : "cohere_decoder_cache_external.mlmodelc";
}

bool CoherePipeline::usesStaticSelfMask(DecoderVariant variant) { return variant == DecoderVariant::v2; }

std::string CoherePipeline::name(DecoderVariant variant) { return variant == DecoderVariant::v2 ? "v2" : "v1"; }

CoherePipeline::CoherePipeline(std::shared_ptr<const CohereMelSpectrogram> mel) : melExtractor_(std::move(mel)) {}

CoherePipeline::LoadedModels CoherePipeline::loadModels(const fs::path& encoderDir, const fs::path& decoderDir,
                                                        const fs::path& vocabDir, DecoderVariant decoderVariant,
                                                        platform::ml::MLComputeUnits computeUnits) {
    platform::ml::MLModelConfiguration configuration;
    configuration.computeUnits = computeUnits;
    const fs::path encoderPath = encoderDir / "cohere_encoder.mlmodelc";
    const fs::path decoderPath = decoderDir / compiledFileName(decoderVariant);
    std::error_code error;
    // The decoder path is checked before anything loads, so a missing variant fails fast with its
    // name in the message. The encoder path is not checked here.
    if (!fs::exists(decoderPath, error)) {
        throw CohereAsrError::modelNotFound("Decoder not found at " + decoderPath.string() + " (variant: " +
                                            name(decoderVariant) + ").");
    }
    coherePipelineLogger().info("Loading encoder from " + encoderPath.string());
    LoadedModels models;
    models.encoder = platform::ml::MLModel::load(encoderPath, configuration);
    coherePipelineLogger().info("Loading decoder from " + decoderPath.string());
    models.decoder = platform::ml::MLModel::load(decoderPath, configuration);
    // decode feeds "k_cache_" inputs on every step, so a decoder without them is rejected at load
    // time.
    if (!models.decoder->modelDescription().inputDescriptionsByName.contains("k_cache_0")) {
        throw CohereAsrError::decodingFailed("Decoder at " + decoderPath.string() + " is not cache-external (missing k_cache_0).");
    }
    models.vocabulary = loadVocabulary(vocabDir);
    models.decoderVariant = decoderVariant;
    return models;
}

// The file must be a JSON object whose values are all strings, otherwise modelNotFound is thrown.
// An empty object passes the check and yields an empty vocabulary. Keys that Tokenizer::parseId
// rejects are skipped, and if two keys parse to the same id, the last one in iteration order wins.
std::map<std::int64_t, std::string> CoherePipeline::loadVocabulary(const fs::path& vocabDir) {
    const auto json = platform::readJsonFile(vocabDir / "vocab.json");
    bool texts = json.is_object();
    for (auto entry = json.begin(); texts && entry != json.end(); ++entry) texts = entry->is_string();
    if (!texts) throw CohereAsrError::modelNotFound("Invalid vocab.json format");
    std::map<std::int64_t, std::string> vocabulary;
    for (const auto& [key, value] : json.items()) {
        if (const auto id = Tokenizer::parseId(key)) vocabulary[*id] = value.get<std::string>();
    }
    coherePipelineLogger().info("Loaded vocabulary with " + std::to_string(vocabulary.size()) + " tokens");
    return vocabulary;
}

// Scales the mel valid length to encoder frames and rounds up, so a partly covered frame stays
// visible. Example: 250 of 1000 mel frames with 125 encoder frames gives 31.25, which rounds to
// 32. The result is clamped to between 1 and encoderSeqLen.
std::int64_t CoherePipeline::encoderValidFrames(std::int64_t featureLength, std::int64_t encoderSeqLen,
                                                std::int64_t melFrames, std::int64_t encoderFrames) {
    const double ratio = static_cast<double>(featureLength * encoderFrames) / static_cast<double>(melFrames);
    return std::max<std::int64_t>(1, std::min(encoderSeqLen, static_cast<std::int64_t>(std::ceil(ratio))));
}

CoherePipeline::Window CoherePipeline::transcribeWindow(std::span<const float> audio, const LoadedModels& models,
                                                        CohereAsrConfig::Language language, std::int64_t maxNewTokens,
                                                        float repetitionPenalty, std::int64_t noRepeatNgram) const {
    constexpr std::int64_t frames = CohereAsrConfig::melFrames;
    constexpr std::int64_t bands = CohereAsrConfig::numMelBins;
    auto computed = melExtractor_->compute(audio);
    const auto padded = CohereMelSpectrogram::padOrTruncate(std::move(computed.mel), computed.validFrames, frames);
    // Audio shorter than one hop leaves no valid frame and is rejected here.
    if (padded.featureLength < 1) throw CohereAsrError::invalidInput("Audio too short to extract mel features");

    Window window;
    const auto encoderStart = std::chrono::steady_clock::now();
    auto features = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, bands, frames}, MLMultiArrayDataType::float32);
    float* out = features->data<float>();
    // The buffer is zeroed first, so any band the front end lacks stays 0.
    std::fill_n(out, bands * frames, 0.0f);
    // A front end with another band count fills what it has; the encoder always sees 128 bands.
    for (std::size_t b = 0; b < std::min<std::size_t>(padded.mel.size(), bands); ++b) {
        // padOrTruncate made each row exactly `frames` long, so each copy fills its band's stripe.
        std::copy(padded.mel[b].begin(), padded.mel[b].end(), out + static_cast<std::ptrdiff_t>(b) * frames);
    }
    auto length = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1}, MLMultiArrayDataType::int32);
    length->data<std::int32_t>()[0] = static_cast<std::int32_t>(padded.featureLength);
    const auto outputs = models.encoder->prediction(
        platform::ml::MLDictionaryFeatureProvider({{"input_features", features}, {"feature_length", length}}));
    const auto hidden = outputArray(*outputs, "hidden_states");
    if (!hidden) throw CohereAsrError::encodingFailed("Encoder output missing 'hidden_states'");
    if (hidden->shape().size() < 2) throw CohereAsrError::encodingFailed("Encoder output 'hidden_states' has no frame axis");
    // The sequence length is taken from the encoder's own output shape.
    const std::int64_t valid =
        encoderValidFrames(padded.featureLength, hidden->shape()[1], frames, CohereAsrConfig::encoderFrames);
    // Encoder time covers packing the inputs and the model call, but not the mel computation.
    window.encoderSeconds = platform::secondsSince(encoderStart);

    const auto decoderStart = std::chrono::steady_clock::now();
    window.tokens = CohereCacheExternalDecoder::decode(hidden, valid, language, maxNewTokens, repetitionPenalty,
                                                       noRepeatNgram, *models.decoder,
                                                       usesStaticSelfMask(models.decoderVariant));
    window.decoderSeconds = platform::secondsSince(decoderStart);
    return window;
}

CoherePipeline::TranscriptionResult CoherePipeline::transcribe(std::span<const float> audio, const LoadedModels& models,
                                                               CohereAsrConfig::Language language,
                                                               std::int64_t maxNewTokens, float repetitionPenalty,
                                                               std::int64_t noRepeatNgram) const {
    // totalSeconds also covers mel extraction and text conversion.
    const auto start = std::chrono::steady_clock::now();
    auto window = transcribeWindow(audio, models, language, maxNewTokens, repetitionPenalty, noRepeatNgram);
    TranscriptionResult result;
    result.text = convertTokensToText(window.tokens, models.vocabulary);
    result.tokenIds = std::move(window.tokens);
    result.encoderSeconds = window.encoderSeconds;
    result.decoderSeconds = window.decoderSeconds;
    result.totalSeconds = platform::secondsSince(start);
    return result;
}

CoherePipeline::TranscriptionResult CoherePipeline::transcribeLong(std::span<const float> audio, const LoadedModels& models,
                                                                   CohereAsrConfig::Language language,
                                                                   std::int64_t maxNewTokens, float repetitionPenalty,
                                                                   std::int64_t noRepeatNgram) const {
    constexpr auto windowSamples = static_cast<std::size_t>(CohereAsrConfig::maxSamples);
    constexpr auto hop = static_cast<std::size_t>(CohereAsrConfig::windowHopSamples);
    // Audio that fits one window takes the single-window path without merging.
    if (audio.size() <= windowSamples) {
        return transcribe(audio, models, language, maxNewTokens, repetitionPenalty, noRepeatNgram);
    }
    const auto start = std::chrono::steady_clock::now();
    TranscriptionResult result;
    // Windows start at multiples of hop and reach windowSamples or the end of the audio. Example
    // with a window of 10 and a hop of 8 over 25 samples: [0, 10), [8, 18), [16, 25), and the loop
    // stops because 16 + 10 >= 25.
    for (std::size_t begin = 0;; begin += hop) {
        const std::size_t end = std::min(begin + windowSamples, audio.size());
        auto window = transcribeWindow(audio.subspan(begin, end - begin), models, language, maxNewTokens,
                                       repetitionPenalty, noRepeatNgram);
        // The first window merges into an empty prefix. Encoder and decoder times add up across
        // windows.
        result.tokenIds = mergeTokenStreams(result.tokenIds, window.tokens, 32, 4);
        result.encoderSeconds += window.encoderSeconds;
        result.decoderSeconds += window.decoderSeconds;
        if (begin + windowSamples >= audio.size()) break;
    }
    // Text is built once from the merged ids, so byte-fallback runs that cross a window boundary
    // decode together.
    result.text = convertTokensToText(result.tokenIds, models.vocabulary);
    result.totalSeconds = platform::secondsSince(start);
    return result;
}

std::vector<std::int64_t> CoherePipeline::mergeTokenStreams(const std::vector<std::int64_t>& prefix,
                                                            const std::vector<std::int64_t>& suffix, int windowTokens,
                                                            int minMatch) {
    return dorive::mergeTokenStreams(prefix, suffix, windowTokens, minMatch);
}

// Accepts exactly "<0x", two hex digits in either case, and ">". Example: "<0x41>" gives 65, while
// "<0xG1>" or "<0x4>" gives nullopt.
std::optional<std::uint8_t> CoherePipeline::parseByteFallback(const std::string& piece) {
    if (piece.size() != 6 || !piece.starts_with("<0x") || piece.back() != '>') return std::nullopt;
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    const int high = digit(piece[3]), low = digit(piece[4]);
    if (high < 0 || low < 0) return std::nullopt;
    return static_cast<std::uint8_t>(high * 16 + low);
}

// Ids at or below startToken, unknown ids, empty pieces and pieces starting with "<|" are skipped.
// Consecutive byte pieces are buffered and sanitised together, so a multi-byte character such as
// "<0xC3>" followed by "<0xA9>" stays whole. The buffer is flushed before each ordinary piece and
// at the end.
std::string CoherePipeline::convertTokensToText(std::span<const std::int64_t> ids,
                                                const std::map<std::int64_t, std::string>& vocabulary) {
    std::string text, bytes;
    auto flush = [&] {
        if (bytes.empty()) return;
        text += platform::text::sanitizeUtf8(bytes);
        bytes.clear();
    };
    for (const auto id : ids) {
        if (id <= CohereAsrConfig::SpecialTokens::startToken) continue;
        const auto found = vocabulary.find(id);
        if (found == vocabulary.end() || found->second.empty() || found->second.starts_with("<|")) continue;
        if (const auto byte = parseByteFallback(found->second)) {
            bytes += static_cast<char>(*byte);
        } else {
            flush();
            text += found->second;
        }
    }
    flush();
    // Piece markers become spaces before the blanks at either end are trimmed.
    const std::string spaced = PieceText::markersToSpaces(text);
    return PieceText::trimBlanks(spaced);
}

}  // namespace dorive
