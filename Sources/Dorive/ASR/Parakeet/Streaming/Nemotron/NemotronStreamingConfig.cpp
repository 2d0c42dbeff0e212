/*
 * Builds the English Nemotron streaming geometry, either from a chunk size alone or from
 * metadata.json laid over the 1120 ms defaults. fromFile overwrites a field only when its key
 * holds an exact integer, so a missing or mistyped key keeps the 1120 ms value. It then calls
 * validate, which throws ASRError for geometry that cannot run. Unlike the multilingual loader,
 * nothing is derived from another key: a file that sets chunk_mel_frames but not total_mel_frames
 * keeps the default total.
 */
#include "Dorive/ASR/Parakeet/Streaming/Nemotron/NemotronStreamingConfig.hpp"

#include "Dorive/Shared/ASRError.hpp"
#include "Platform/Files/JsonFile.hpp"
#include "Platform/System/CheckedArithmetic.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

namespace dorive {

namespace {

// A JSON number with an exact integer value that fits 64 bits.
std::optional<std::int64_t> exactInteger(const nlohmann::json& value) {
    if (value.is_number_integer()) {
        // Unsigned values go through convertExactly, so one above the int64 maximum counts as
        // absent.
        if (value.is_number_unsigned()) return platform::convertExactly<std::int64_t>(value.get<std::uint64_t>());
        return value.get<std::int64_t>();
    }
    if (value.is_number_float()) {
        const double number = value.get<double>();
        // 2^63 is the first double beyond the range.
        if (std::isfinite(number) && std::trunc(number) == number && number >= -9.223372036854775808e18 &&
            number < 9.223372036854775808e18) {
            return static_cast<std::int64_t>(number);
        }
    }
    return std::nullopt;
}

}  // namespace

NemotronStreamingConfig NemotronStreamingConfig::forChunkSize(NemotronChunkSize size) {
    NemotronStreamingConfig config;
    config.chunkMs = rawValue(size);
    // ms560 gives 56 mel frames, and the total becomes preEncodeCache + 56.
    config.chunkMelFrames = config.chunkMs / 10;
    config.totalMelFrames = config.preEncodeCache + config.chunkMelFrames;
    return config;
}

NemotronStreamingConfig NemotronStreamingConfig::fromFile(const std::filesystem::path& metadata) {
    const nlohmann::json json = platform::readJsonFile(metadata);
    if (!json.is_object()) throw ASRError::processingFailed("Invalid metadata.json format");

    // Starting from the 1120 ms geometry means absent keys keep its values, and derived fields are
    // not recomputed when chunk keys change.
    NemotronStreamingConfig config = forChunkSize(NemotronChunkSize::ms1120);
    const auto integer = [&](const char* key, std::int64_t& field) {
        const auto found = json.find(key);
        if (found == json.end()) return;
        if (const auto value = exactInteger(*found)) field = *value;
    };
    const auto shape = [&](const char* key, std::vector<std::int64_t>& field) {
        const auto found = json.find(key);
        if (found == json.end() || !found->is_array()) return;
        std::vector<std::int64_t> dimensions;
        for (const auto& element : *found) {
            const auto value = exactInteger(element);
            // One non-integer element abandons the whole shape and keeps the default.
            if (!value) return;
            dimensions.push_back(*value);
        }
        field = std::move(dimensions);
    };
    integer("sample_rate", config.sampleRate);
    integer("mel_features", config.melFeatures);
    integer("chunk_mel_frames", config.chunkMelFrames);
    integer("chunk_ms", config.chunkMs);
    integer("pre_encode_cache", config.preEncodeCache);
    integer("total_mel_frames", config.totalMelFrames);
    integer("vocab_size", config.vocabSize);
    integer("blank_idx", config.blankIdx);
    integer("encoder_dim", config.encoderDim);
    integer("decoder_hidden", config.decoderHidden);
    integer("decoder_layers", config.decoderLayers);
    shape("cache_channel_shape", config.cacheChannelShape);
    shape("cache_time_shape", config.cacheTimeShape);
    // Validation runs after every key is applied, so it judges the combined geometry.
    config.validate();
    return config;
}

void NemotronStreamingConfig::validate() const {
    const auto invalid = [](const std::string& what) {
        throw ASRError::processingFailed("Invalid Nemotron streaming geometry: " + what);
    };
    if (chunkMelFrames < 1 || chunkMelFrames > 1'000'000) invalid("chunk_mel_frames " + std::to_string(chunkMelFrames));
    // pre_encode_cache 9 with total_mel_frames 9 fails, while 10 passes.
    if (preEncodeCache < 0 || preEncodeCache >= totalMelFrames) {
        invalid("pre_encode_cache " + std::to_string(preEncodeCache) + " with total_mel_frames " +
                std::to_string(totalMelFrames));
    }
    // Only the chunk, the window and the decoder state sizes are checked; encoder widths and ids
    // are not.
    if (decoderLayers < 1 || decoderHidden < 1) invalid("decoder state sizes");
}

std::int64_t NemotronStreamingConfig::chunkSamples() const {
    // 160 samples per mel frame; an overflowing product throws instead of wrapping.
    return platform::checkedMultiply<std::int64_t>(chunkMelFrames, 160, "chunk samples");
}

}  // namespace dorive
