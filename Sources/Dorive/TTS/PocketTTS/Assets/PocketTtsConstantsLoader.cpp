/*
 * Loads a language pack's constants_bin folder into memory. load reads the BOS embedding, the text
 * embedding table and the SentencePiece tokenizer in that order, each required, then an optional
 * BOS-before-voice vector, and turns size or parse problems into a LoadError. loadVoice cleans the
 * voice name and reads its safetensors file; parseSafetensors turns the header into absolute byte
 * spans that loadVoiceSnapshot checks and copies into per-layer key/value caches and offsets.
 * Float data is copied byte for byte, so it is read in the host's byte order.
 */
#include "Dorive/TTS/PocketTTS/Assets/PocketTtsConstantsLoader.hpp"

#include "Dorive/Shared/AppLogger.hpp"
#include "Dorive/TTS/PocketTTS/PocketTtsConstants.hpp"
#include "Platform/Files/Files.hpp"
#include "Platform/System/CheckedArithmetic.hpp"
#include "Platform/ML/MLMultiArray.hpp"
#include "Platform/Text/NumberFormat.hpp"
#include "Platform/Text/Unicode.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstring>
#include <limits>
#include <set>

namespace dorive {

namespace fs = std::filesystem;
using LoadError = PocketTtsConstantsLoader::LoadError;

namespace {

// A function-local static, so the logger is built once, on first use.
const AppLogger& constantsLoaderLogger() {
    static const AppLogger instance("PocketTtsConstantsLoader");
    return instance;
}

constexpr std::int64_t int64Max = std::numeric_limits<std::int64_t>::max();

// Copies count floats verbatim; the caller must make sure count * sizeof(float) bytes are readable
// at bytes.
std::vector<float> floatsOf(const std::uint8_t* bytes, std::size_t count) {
    std::vector<float> values(count);
    if (count > 0) std::memcpy(values.data(), bytes, count * sizeof(float));
    return values;
}

// Only whole floats are kept: a 10-byte file gives 2 values.
std::vector<float> readFloatFile(const fs::path& file) {
    const std::vector<std::uint8_t> bytes = platform::files::readBytes(file);
    return floatsOf(bytes.data(), bytes.size() / sizeof(float));
}

// A JSON number as an integer, fractions truncated; none for other values or numbers beyond 64 bits.
std::optional<std::int64_t> truncatedInteger(const nlohmann::ordered_json& value) {
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(int64Max)) return std::nullopt;
        return static_cast<std::int64_t>(number);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    // Floats are truncated toward zero, so 3.9 gives 3 and -2.5 gives -2; NaN and infinities fail
    // the range test below.
    if (value.is_number_float()) {
        const double number = std::trunc(value.get<double>());
        // 2^63 itself is not representable; everything below it is.
        if (!(number >= -9223372036854775808.0 && number < 9223372036854775808.0)) return std::nullopt;
        return static_cast<std::int64_t>(number);
    }
    return std::nullopt;
}

}  // namespace

// text keeps what is missing, and the message adds the prefix for display.
LoadError LoadError::fileNotFound(const std::string& what) {
    return {Kind::fileNotFound, what, "PocketTTS constants file not found: " + what};
}

// Only this kind records expected and actual; the other factories leave both at 0.
LoadError LoadError::invalidSize(const std::string& what, std::int64_t expected, std::int64_t actual) {
    LoadError error(Kind::invalidSize, what,
                    "PocketTTS constants " + what + " has an invalid size (expected " + std::to_string(expected) +
                        ", actual " + std::to_string(actual) + ")");
    error.expected_ = expected;
    error.actual_ = actual;
    return error;
}

LoadError LoadError::malformed(const std::string& message) {
    return {Kind::malformed, message, "PocketTTS constants malformed: " + message};
}

LoadError LoadError::tokenizerLoadFailed(const std::string& description) {
    return {Kind::tokenizerLoadFailed, description, "PocketTTS tokenizer failed to load: " + description};
}

// The order of the checks decides which error a pack with several faults reports; a bundle is
// returned only when every required part passes.
PocketTtsConstantsBundle PocketTtsConstantsLoader::load(const fs::path& languageRoot) {
    const fs::path constants = languageRoot / "constants_bin";
    PocketTtsConstantsBundle bundle;

    const fs::path bosFile = constants / "bos_emb.bin";
    if (!fs::exists(bosFile)) throw LoadError::fileNotFound("bos_emb");
    bundle.bosEmbedding = readFloatFile(bosFile);
    // The size is compared in floats, not bytes.
    if (bundle.bosEmbedding.size() != static_cast<std::size_t>(PocketTtsConstants::latentDim)) {
        throw LoadError::invalidSize("bos_emb", PocketTtsConstants::latentDim,
                                     static_cast<std::int64_t>(bundle.bosEmbedding.size()));
    }

    const fs::path tableFile = constants / "text_embed_table.bin";
    if (!fs::exists(tableFile)) throw LoadError::fileNotFound("text_embed_table");
    bundle.textEmbedTable = readFloatFile(tableFile);
    const std::size_t tableCount = bundle.textEmbedTable.size();
    // The row count is free; the table only has to be non-empty and hold whole rows of
    // embeddingDim, so an empty file is reported as invalidSize.
    if (tableCount == 0 || tableCount % static_cast<std::size_t>(PocketTtsConstants::embeddingDim) != 0) {
        throw LoadError::invalidSize("text_embed_table", PocketTtsConstants::embeddingDim,
                                     static_cast<std::int64_t>(tableCount));
    }

    const fs::path tokenizerFile = constants / "tokenizer.model";
    if (!fs::exists(tokenizerFile)) throw LoadError::fileNotFound("tokenizer.model");
    const std::vector<std::uint8_t> modelData = platform::files::readBytes(tokenizerFile);
    // Only the tokenizer's parse error is converted; other exceptions from the constructor
    // propagate.
    try {
        bundle.tokenizer = std::make_shared<const SentencePieceTokenizer>(modelData);
    } catch (const SentencePieceProto::ParseError& error) {
        throw LoadError::tokenizerLoadFailed(error.localizedDescription());
    }

    // A missing file yields none, but a file of the wrong size throws and fails the whole load.
    bundle.bosBeforeVoice = loadBosBeforeVoiceIfPresent(constants);
    constantsLoaderLogger().info("Loaded PocketTTS constants from " + languageRoot.filename().string());
    return bundle;
}

std::optional<std::vector<float>> PocketTtsConstantsLoader::loadBosBeforeVoiceIfPresent(const fs::path& constants) {
    const fs::path file = constants / "bos_before_voice.bin";
    if (!fs::exists(file)) {
        constantsLoaderLogger().debug(
            "PocketTTS constants_bin/bos_before_voice.bin not present; cloned-voice v1 prefill will fail "
            "until the language pack is updated");
        return std::nullopt;
    }
    std::vector<float> values = readFloatFile(file);
    if (values.size() != static_cast<std::size_t>(PocketTtsConstants::embeddingDim)) {
        throw LoadError::invalidSize("bos_before_voice", PocketTtsConstants::embeddingDim,
                                     static_cast<std::int64_t>(values.size()));
    }
    return values;
}

// Works per grapheme cluster and keeps or drops each cluster whole, judged by its first scalar, so
// a letter with combining marks stays intact. Example: "../en_voice 2" gives "en_voice2".
std::string PocketTtsConstantsLoader::sanitizedVoiceName(std::string_view voice) {
    std::string clean;
    for (const std::string& character : platform::text::graphemeClusters(voice)) {
        const std::vector<char32_t> scalars = platform::text::codePoints(character);
        if (scalars.empty()) continue;
        const char32_t first = scalars.front();
        if (first == U'_' || platform::text::isLetter(first) || platform::text::isNumber(first)) clean += character;
    }
    return clean;
}

PocketTtsVoiceData PocketTtsConstantsLoader::loadVoice(std::string_view voice, const fs::path& languageRoot) {
    const std::string clean = sanitizedVoiceName(voice);
    // A name with nothing left is reported as not found rather than building a path to a bare
    // ".safetensors".
    if (clean.empty()) throw LoadError::fileNotFound("invalid voice name: " + std::string(voice));
    const fs::path file = languageRoot / "constants_bin" / (clean + ".safetensors");
    if (!fs::exists(file)) throw LoadError::fileNotFound(clean + ".safetensors");
    auto snapshot = std::make_shared<PocketTtsVoiceCacheSnapshot>(loadVoiceSnapshot(file, clean));
    constantsLoaderLogger().info("Loaded PocketTTS voice '" + clean + "' from safetensors (" +
                                 std::to_string(snapshot->layers.size()) +
                                 " layers, seq=" + std::to_string(snapshot->cacheSeqLen) + ")");
    // Named voices carry only the cache snapshot; audioPrompt stays empty and promptLength 0.
    PocketTtsVoiceData data;
    data.cacheSnapshot = std::move(snapshot);
    return data;
}

std::map<std::string, PocketTtsConstantsLoader::SafetensorsTensor> PocketTtsConstantsLoader::parseSafetensors(
    const std::vector<std::uint8_t>& data, const std::string& label) {
    const auto byteCount = static_cast<std::int64_t>(data.size());
    if (data.size() < 8) throw LoadError::invalidSize(label + ".safetensors: too small", 8, byteCount);
    std::uint64_t headerLength = 0;
    // The first 8 bytes are the header length, little-endian: bytes 10 00 00 00 00 00 00 00 give
    // 16.
    for (int i = 7; i >= 0; --i) headerLength = (headerLength << 8) | data[static_cast<std::size_t>(i)];
    if (headerLength > static_cast<std::uint64_t>(int64Max)) {
        throw LoadError::invalidSize(
            label + ".safetensors: header length " + std::to_string(headerLength) + " exceeds Int.max", int64Max, byteCount);
    }
    const auto n = static_cast<std::int64_t>(headerLength);
    // byteCount - 8 cannot underflow, since a size of at least 8 was checked above.
    if (n > byteCount - 8) throw LoadError::invalidSize(label + ".safetensors: header overflow", byteCount, n);

    nlohmann::ordered_json header;
    try {
        // Parsing is limited to the n header bytes; any parse exception becomes malformed.
        header = nlohmann::ordered_json::parse(data.begin() + 8, data.begin() + 8 + n);
    } catch (const std::exception& error) {
        throw LoadError::malformed(label + ".safetensors: header JSON parse failed: " + error.what());
    }
    if (!header.is_object()) throw LoadError::malformed(label + ".safetensors: header is not a JSON object");

    std::map<std::string, SafetensorsTensor> tensors;
    for (const auto& [name, entry] : header.items()) {
        // The metadata entry is not a tensor and is skipped.
        if (name == "__metadata__") continue;
        if (!entry.is_object() || !entry.contains("dtype") || !entry["dtype"].is_string() || !entry.contains("shape") ||
            !entry["shape"].is_array() || !entry.contains("data_offsets") || !entry["data_offsets"].is_array() ||
            entry["data_offsets"].size() != 2) {
            throw LoadError::malformed(label + ".safetensors: malformed entry '" + name + "'");
        }
        SafetensorsTensor tensor;
        tensor.dtype = entry["dtype"].get<std::string>();
        for (const auto& dimension : entry["shape"]) {
            const auto value = truncatedInteger(dimension);
            if (!value) throw LoadError::malformed(label + ".safetensors: bad shape for '" + name + "'");
            tensor.shape.push_back(*value);
        }
        const auto begin = truncatedInteger(entry["data_offsets"][0]);
        const auto end = truncatedInteger(entry["data_offsets"][1]);
        // A negative start would point into the header or before the file.
        if (!begin || !end || *begin < 0) throw LoadError::malformed(label + ".safetensors: bad offsets for '" + name + "'");
        if (*end < *begin) throw LoadError::invalidSize(label + ".safetensors: negative span for '" + name + "'", *begin, *end);
        const auto dataStart = 8 + n;  // n <= byteCount - 8, so no overflow
        // The end offset plus the header span must fit in the file; an empty result from the
        // checked addition counts as overflow.
        const auto last = platform::addExactly<std::int64_t>(*end, dataStart);
        if (!last || *last > byteCount) {
            throw LoadError::invalidSize(label + ".safetensors: tensor '" + name + "' overflows file", byteCount,
                                         last.value_or(int64Max));
        }
        // Header offsets count from the end of the header and become absolute here. Example: n =
        // 100 and offsets [0, 4096] give byteOffset 108 and byteCount 4096, and need a file of at
        // least 4204 bytes.
        tensor.byteOffset = *begin + dataStart;
        tensor.byteCount = *end - *begin;
        tensors[name] = std::move(tensor);
    }
    return tensors;
}

// Only names of the form transformer.layers.<index>.self_attn/cache or .../self_attn/offset are
// kept; other tensors are ignored. The stored pointers refer into the local tensors map, so they
// are used only inside this function.
PocketTtsVoiceCacheSnapshot PocketTtsConstantsLoader::loadVoiceSnapshot(const fs::path& file, const std::string& label) {
    const std::vector<std::uint8_t> data = platform::files::readBytes(file);
    const auto tensors = parseSafetensors(data, label);

    constexpr std::string_view prefix = "transformer.layers.";
    std::map<std::int64_t, const SafetensorsTensor*> caches;
    std::map<std::int64_t, const SafetensorsTensor*> offsets;
    for (const auto& [name, tensor] : tensors) {
        if (!name.starts_with(prefix)) continue;
        const std::string_view rest = std::string_view(name).substr(prefix.size());
        const std::size_t dot = rest.find('.');
        if (dot == std::string_view::npos) continue;
        const auto index = platform::text::parseDecimalInteger(rest.substr(0, dot));
        if (!index) continue;
        const std::string_view suffix = rest.substr(dot);
        if (suffix == ".self_attn/cache") {
            caches[*index] = &tensor;
        } else if (suffix == ".self_attn/offset") {
            offsets[*index] = &tensor;
        }
    }

    if (caches.empty()) {
        throw LoadError::invalidSize(label + ".safetensors: no transformer.layers.*.self_attn/cache entries", 1, 0);
    }
    std::vector<std::int64_t> cacheIndices;
    std::vector<std::int64_t> offsetIndices;
    for (const auto& entry : caches) cacheIndices.push_back(entry.first);
    for (const auto& entry : offsets) offsetIndices.push_back(entry.first);
    // Each cache needs an offset and each offset a cache, so the two sorted index lists must be
    // equal.
    if (cacheIndices != offsetIndices) {
        throw LoadError::malformed(label + ".safetensors: cache/offset layer indices differ (caches: " +
                                   platform::ml::shapeDescription(cacheIndices) +
                                   ", offsets: " + platform::ml::shapeDescription(offsetIndices) + ")");
    }
    // The map is sorted, so being contiguous from 0 means index k sits at position k; indices 0,
    // 1, 3 fail at position 2.
    for (std::size_t position = 0; position < cacheIndices.size(); ++position) {
        const auto expected = static_cast<std::int64_t>(position);
        if (cacheIndices[position] != expected) {
            throw LoadError::invalidSize(
                label + ".safetensors: layer indices not contiguous (gap at " + std::to_string(position) + ")", expected,
                cacheIndices[position]);
        }
    }
    // Layer 0 is present after the check above and sets the expected shape; every layer must match
    // it exactly, S included.
    const std::vector<std::int64_t>& shape0 = caches.at(0)->shape;
    if (shape0.size() != 5 || shape0[0] != 2 || shape0[1] != 1 || shape0[3] != 16 || shape0[4] != 64) {
        throw LoadError::malformed(label + ".safetensors: unexpected cache shape " +
                                   platform::ml::shapeDescription(shape0));
    }

    PocketTtsVoiceCacheSnapshot snapshot;
    snapshot.cacheSeqLen = shape0[2];
    for (const auto& [index, cache] : caches) {
        const std::string layer = std::to_string(index);
        if (cache->shape != shape0) {
            throw LoadError::malformed(label + ".safetensors: cache shape mismatch at layer " + layer + " (" +
                                       platform::ml::shapeDescription(cache->shape) + " vs " +
                                       platform::ml::shapeDescription(shape0) + ")");
        }
        if (cache->dtype != "F32") {
            throw LoadError::malformed(label + ".safetensors: layer " + layer + " cache dtype " + cache->dtype + " (want F32)");
        }
        PocketTtsVoiceCacheSnapshot::LayerCache layerCache;
        // The float count comes from the byte span, at 4 bytes per F32 value.
        layerCache.cache = floatsOf(data.data() + cache->byteOffset, static_cast<std::size_t>(cache->byteCount) / 4);
        const SafetensorsTensor* offset = offsets.at(index);
        if (offset->dtype != "I64" || offset->shape != std::vector<std::int64_t>{1}) {
            throw LoadError::malformed(label + ".safetensors: layer " + layer + " offset shape/dtype unexpected (" +
                                       platform::ml::shapeDescription(offset->shape) + ", " + offset->dtype + ")");
        }
        // The offset is read as 8 little-endian bytes, so its start must leave 8 bytes in the file
        // even though its span already passed parseSafetensors.
        if (offset->byteOffset > static_cast<std::int64_t>(data.size()) - 8) {
            throw LoadError::invalidSize(label + ".safetensors: tensor 'transformer.layers." + layer +
                                             ".self_attn/offset' overflows file",
                                         static_cast<std::int64_t>(data.size()), offset->byteOffset + 8);
        }
        std::uint64_t raw = 0;
        for (int i = 7; i >= 0; --i) raw = (raw << 8) | data[static_cast<std::size_t>(offset->byteOffset + i)];
        // Layers are appended in index order, so layers[k] is layer k.
        layerCache.offset = static_cast<std::int64_t>(raw);
        snapshot.layers.push_back(std::move(layerCache));
    }
    return snapshot;
}

}  // namespace dorive
