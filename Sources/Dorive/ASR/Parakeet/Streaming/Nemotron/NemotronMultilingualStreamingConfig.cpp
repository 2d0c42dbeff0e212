/*
 * Reads a multilingual Nemotron metadata.json into a config, maps a language code to a prompt id,
 * and reports whether the loaded geometry is usable. fromJson reads each key through jsonInteger,
 * which accepts integral numbers in integer or float form and nothing else. A mistyped value
 * therefore falls back to its default instead of throwing. A few fallbacks (chunk_ms,
 * total_mel_frames, blank_idx) are derived from other values in the same document. Range checks
 * live only in unusableReason, not in parsing.
 */
#include "Dorive/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualStreamingConfig.hpp"

#include "Dorive/Shared/ASRError.hpp"
#include "Dorive/Shared/ByteCase.hpp"
#include "Platform/Files/Files.hpp"
#include "Platform/System/CheckedArithmetic.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>

namespace dorive {

namespace {

using Json = nlohmann::json;

std::optional<std::int64_t> jsonInteger(const Json& value) {
    if (value.is_number_integer()) {
        // An unsigned value above the int64 maximum cannot convert, so it counts as absent.
        if (value.is_number_unsigned() && value.get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max())) {
            return std::nullopt;
        }
        return value.get<std::int64_t>();
    }
    if (value.is_number_float()) {
        // An integral number written with a fraction or exponent (2240.0, 1e3) still converts.
        const double v = value.get<double>();
        // The ±9.2e18 bounds stay under 2^63, so the cast cannot overflow. 2240.0 gives 2240,
        // while 2.5 or 1e19 gives none.
        if (std::isfinite(v) && v == std::floor(v) && v >= -9.2e18 && v <= 9.2e18) return static_cast<std::int64_t>(v);
    }
    return std::nullopt;
}

std::optional<std::int64_t> integerAt(const Json& object, const char* key) {
    const auto found = object.find(key);
    return found == object.end() ? std::nullopt : jsonInteger(*found);
}

std::optional<std::vector<std::int64_t>> integersAt(const Json& object, const char* key) {
    const auto found = object.find(key);
    // A non-array value, or any non-integer element, makes the whole shape absent, so the default
    // shape is kept.
    if (found == object.end() || !found->is_array()) return std::nullopt;
    std::vector<std::int64_t> values;
    for (const auto& element : *found) {
        const auto value = jsonInteger(element);
        if (!value) return std::nullopt;
        values.push_back(*value);
    }
    return values;
}

std::string uppered(std::string text) {
    // Going through unsigned char keeps bytes above 127 from reaching toupper as negative values.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

}  // namespace

NemotronMultilingualStreamingConfig NemotronMultilingualStreamingConfig::fromFile(const std::filesystem::path& file) {
    return fromJson(platform::files::readText(file));
}

NemotronMultilingualStreamingConfig NemotronMultilingualStreamingConfig::fromJson(const std::string& text) {
    // Json::parse throws on malformed text; only a top level that is not an object is turned into
    // ASRError here.
    const Json document = Json::parse(text);
    if (!document.is_object()) throw ASRError::processingFailed("Invalid multilingual metadata.json format");
    NemotronMultilingualStreamingConfig c;
    c.chunkMelFrames = integerAt(document, "chunk_mel_frames").value_or(112);
    c.sampleRate = integerAt(document, "sample_rate").value_or(16000);
    c.melFeatures = integerAt(document, "mel_features").value_or(128);
    // The derived fallbacks are computed only when their key is missing, and a chunk length too large for
    // them keeps the parameterless value (unusableReason refuses such a chunk anyway).
    const NemotronMultilingualStreamingConfig parameterless;
    const auto chunkMs = integerAt(document, "chunk_ms");
    // With no chunk_ms and chunk_mel_frames of 56, chunkMs becomes 560. If the product overflowed,
    // it would stay 1120.
    c.chunkMs = chunkMs ? *chunkMs
                        : platform::multiplyExactly<std::int64_t>(c.chunkMelFrames, 10).value_or(parameterless.chunkMs);
    c.preEncodeCache = integerAt(document, "pre_encode_cache").value_or(9);
    const auto totalMelFrames = integerAt(document, "total_mel_frames");
    // With chunk_mel_frames of 56 and no total_mel_frames, the total becomes 65.
    c.totalMelFrames = totalMelFrames
                           ? *totalMelFrames
                           : platform::addExactly<std::int64_t>(c.chunkMelFrames, 9).value_or(parameterless.totalMelFrames);
    c.vocabSize = integerAt(document, "vocab_size").value_or(13087);
    // Without blank_idx, the blank id equals vocab_size as read, or 13087 when that key is missing
    // too.
    c.blankIdx = integerAt(document, "blank_idx").value_or(integerAt(document, "vocab_size").value_or(13087));
    c.encoderDim = integerAt(document, "encoder_dim").value_or(1024);
    c.decoderHidden = integerAt(document, "decoder_hidden").value_or(640);
    c.decoderLayers = integerAt(document, "decoder_layers").value_or(2);
    if (auto shape = integersAt(document, "cache_channel_shape")) c.cacheChannelShape = std::move(*shape);
    if (auto shape = integersAt(document, "cache_time_shape")) c.cacheTimeShape = std::move(*shape);
    c.numPrompts = integerAt(document, "num_prompts").value_or(128);
    c.defaultPromptId = integerAt(document, "default_prompt_id").value_or(101);
    // If any value in prompt_dictionary is not an integer, the whole map is dropped and the
    // default {"auto": 101} stays.
    if (const auto found = document.find("prompt_dictionary"); found != document.end() && found->is_object()) {
        std::map<std::string, std::int64_t> prompts;
        bool valid = true;
        for (const auto& [key, value] : found->items()) {
            const auto id = jsonInteger(value);
            if (!id) {
                valid = false;
                break;
            }
            prompts[key] = *id;
        }
        if (valid) c.promptDictionary = std::move(prompts);
    }
    // Duplicate ids collapse into one entry of the set.
    if (auto ids = integersAt(document, "lang_tag_token_ids")) c.langTagTokenIds = {ids->begin(), ids->end()};
    return c;
}

std::int64_t NemotronMultilingualStreamingConfig::chunkSamples() const {
    // 160 samples per mel frame: 112 frames give 17920 samples.
    return platform::checkedMultiply<std::int64_t>(chunkMelFrames, 160, "chunk samples");
}

std::int64_t NemotronMultilingualStreamingConfig::promptId(const std::optional<std::string>& language) const {
    // An absent or empty code goes straight to the default without any lookup.
    if (!language || language->empty()) return defaultPromptId;
    const auto lookup = [&](const std::string& code) -> std::optional<std::int64_t> {
        const auto found = promptDictionary.find(code);
        return found == promptDictionary.end() ? std::nullopt : std::optional(found->second);
    };
    if (const auto id = lookup(*language)) return *id;
    std::string normalised = *language;
    std::replace(normalised.begin(), normalised.end(), '_', '-');
    if (const auto id = lookup(normalised)) return *id;
    // One split at the first "-", empty pieces dropped.
    std::vector<std::string> pieces;
    // "pt_BR" has already become "pt-BR" here and splits into "pt" and "BR"; only the first dash
    // splits, so "zh-Hant-TW" gives "zh" and "Hant-TW".
    const auto dash = normalised.find('-');
    if (dash == std::string::npos) {
        pieces.push_back(normalised);
    } else {
        pieces.push_back(normalised.substr(0, dash));
        pieces.push_back(normalised.substr(dash + 1));
    }
    // A leading or trailing dash leaves an empty piece. "-fr" ends as one piece and skips the
    // two-piece lookup.
    std::erase_if(pieces, [](const std::string& piece) { return piece.empty(); });
    if (pieces.size() == 2) {
        if (const auto id = lookup(lowercasedBytes(pieces[0]) + "-" + uppered(pieces[1]))) return *id;
    }
    if (!pieces.empty()) {
        if (const auto id = lookup(lowercasedBytes(pieces[0]))) return *id;
    }
    return defaultPromptId;
}

std::optional<std::string> NemotronMultilingualStreamingConfig::unusableReason() const {
    constexpr std::int64_t sane = 1'000'000;
    if (melFeatures < 1 || melFeatures > 4096) return "mel_features " + std::to_string(melFeatures);
    if (chunkMelFrames < 1 || chunkMelFrames > sane) return "chunk_mel_frames " + std::to_string(chunkMelFrames);
    // The window needs at least one frame beyond the pre-encode cache: with pre_encode_cache 9,
    // total_mel_frames must be 10 or more.
    if (preEncodeCache < 0 || totalMelFrames > sane || totalMelFrames <= preEncodeCache) {
        return "total_mel_frames " + std::to_string(totalMelFrames) + " leaves no room after pre_encode_cache " +
               std::to_string(preEncodeCache);
    }
    if (encoderDim < 1 || encoderDim > sane) return "encoder_dim " + std::to_string(encoderDim);
    if (decoderLayers < 1 || decoderLayers > 64 || decoderHidden < 1 || decoderHidden > sane) return "decoder state sizes";
    // blank_idx must fit Int32 and be non-negative; the prompt and tag ids below only need to fit
    // Int32.
    if (!platform::convertExactly<std::int32_t>(blankIdx) || blankIdx < 0) {
        return "blank_idx " + std::to_string(blankIdx);
    }
    if (!platform::convertExactly<std::int32_t>(defaultPromptId)) {
        return "default_prompt_id " + std::to_string(defaultPromptId);
    }
    for (const auto& [code, id] : promptDictionary) {
        if (!platform::convertExactly<std::int32_t>(id)) return "prompt id of " + code;
    }
    for (const auto id : langTagTokenIds) {
        if (!platform::convertExactly<std::int32_t>(id)) return "language tag id " + std::to_string(id);
    }
    return std::nullopt;
}

}  // namespace dorive
