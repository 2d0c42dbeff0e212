/*
 * Converts a word into phoneme strings with a shared encoder-decoder model pair, loaded lazily
 * from the TTS cache folder together with a JSON vocabulary. Every public entry takes the instance
 * mutex and calls loadLocked, which returns early once the vocabulary and both models are set.
 * phonemize maps characters to ids framed by the start and end ids and runs the encoder once. It
 * then decodes greedily, feeding the whole growing sequence back each step until the end id or the
 * step limit, and maps the ids back to phonemes.
 */
#include "Dorive/TTS/G2P/G2PModel.hpp"

#include "Dorive/Shared/ModelNames.hpp"
#include "Dorive/TTS/G2P/G2PDecoding.hpp"
#include "Dorive/TTS/Shared/TextCharacters.hpp"
#include "Dorive/TTS/Shared/TtsCacheDirectory.hpp"
#include "Platform/Files/JsonFile.hpp"

#include <nlohmann/json.hpp>

#include <limits>

namespace dorive {

namespace fs = std::filesystem;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

namespace {

bool isInt32Number(const nlohmann::json& value) {
    // Only integers within int32 range pass, so stored ids can later be cast to int32 without
    // loss; 2147483648 and 1.5 both fail.
    if (value.is_number_unsigned()) return value.get<std::uint64_t>() <= std::numeric_limits<std::int32_t>::max();
    if (!value.is_number_integer()) return false;
    const auto number = value.get<std::int64_t>();
    return number >= std::numeric_limits<std::int32_t>::min() && number <= std::numeric_limits<std::int32_t>::max();
}

}  // namespace

G2PModel::G2PModelError G2PModel::G2PModelError::vocabLoadFailed(const std::string& detail) {
    return {Kind::vocabLoadFailed, "Failed to load G2P g2p_vocab.json: " + detail};
}
G2PModel::G2PModelError G2PModel::G2PModelError::modelLoadFailed(const std::string& detail) {
    return {Kind::modelLoadFailed, "Failed to load G2P CoreML model: " + detail};
}
G2PModel::G2PModelError G2PModel::G2PModelError::encoderPredictionFailed() {
    return {Kind::encoderPredictionFailed, "G2P encoder prediction failed."};
}
G2PModel::G2PModelError G2PModel::G2PModelError::decoderPredictionFailed() {
    return {Kind::decoderPredictionFailed, "G2P decoder prediction failed."};
}

G2PModel& G2PModel::shared() {
    static G2PModel instance;
    return instance;
}

G2PModel::G2PModel() : logger_("com.dorive.tts", "G2PModel") {}

void G2PModel::ensureModelsAvailable() {
    std::lock_guard lock(mutex_);
    loadLocked();
}

void G2PModel::loadLocked() {
    // All three must be set. A model load that throws leaves the vocabulary set but not the
    // models, so the next call reads the JSON again.
    if (graphemeToId_ && encoder_ && decoder_) return;
    const fs::path folder = TtsCacheDirectory::ensure() / "Models" / "kokoro";
    const fs::path vocabulary = folder / ModelNames::G2P::vocabularyFile;
    std::error_code error;
    if (!fs::exists(vocabulary, error)) {
        throw G2PModelError::vocabLoadFailed(ModelNames::G2P::vocabularyFile + " not found at " + vocabulary.string());
    }
    const auto root = platform::readJsonFile(vocabulary);
    const auto invalid = [] { return G2PModelError::vocabLoadFailed("invalid JSON structure"); };
    if (!root.is_object()) throw invalid();
    const auto graphemes = root.find("grapheme_to_id");
    const auto phonemes = root.find("id_to_phoneme");
    if (graphemes == root.end() || !graphemes->is_object() || phonemes == root.end() || !phonemes->is_object()) {
        throw invalid();
    }
    std::map<std::string, std::int64_t> graphemeToId;
    for (const auto& [key, id] : graphemes->items()) {
        if (!isInt32Number(id)) throw invalid();
        // A non-int32 value rejects the whole file, but a key longer than one character is skipped
        // silently.
        if (TextCharacters::characters(key).size() == 1) graphemeToId[key] = id.get<std::int64_t>();
    }
    std::map<std::int64_t, std::string> idToPhoneme;
    for (const auto& [key, phoneme] : phonemes->items()) {
        if (!phoneme.is_string()) throw invalid();
        // Phoneme keys that do not parse as integers are dropped, while any non-string value
        // rejects the file.
        if (auto id = TextCharacters::parseInteger(key)) idToPhoneme[*id] = phoneme.get<std::string>();
    }
    graphemeToId_ = std::move(graphemeToId);
    idToPhoneme_ = std::move(idToPhoneme);
    for (auto [key, target] : {std::pair{"bos_token_id", &bosTokenId_}, std::pair{"eos_token_id", &eosTokenId_},
                               std::pair{"unk_token_id", &unkTokenId_}}) {
        const auto value = root.find(key);
        // Special ids that are missing or out of range keep their previous values.
        if (value != root.end() && isInt32Number(*value)) *target = value->get<std::int64_t>();
    }
    logger_.info("Loaded G2P vocab (" + std::to_string(graphemeToId_->size()) + " graphemes, " +
                 std::to_string(idToPhoneme_->size()) + " phonemes)");

    const fs::path encoderPath = folder / ModelNames::G2P::encoderFile;
    const fs::path decoderPath = folder / ModelNames::G2P::decoderFile;
    for (const auto& [name, path] : {std::pair{ModelNames::G2P::encoderFile, encoderPath},
                                     std::pair{ModelNames::G2P::decoderFile, decoderPath}}) {
        // Both files are checked before either is loaded, so a missing decoder leaves the encoder
        // unloaded too.
        if (!fs::exists(path, error)) throw G2PModelError::modelLoadFailed(name + " not found at " + path.string());
    }
    platform::ml::MLModelConfiguration configuration;
    configuration.computeUnits = platform::ml::MLComputeUnits::cpuOnly;
    encoder_ = platform::ml::MLModel::load(encoderPath, configuration);
    decoder_ = platform::ml::MLModel::load(decoderPath, configuration);
    logger_.info("Loaded G2P CoreML models");
}

std::optional<std::vector<std::string>> G2PModel::phonemize(const std::string& word) {
    std::lock_guard lock(mutex_);
    try {
        loadLocked();
    } catch (...) {
        // A load failure becomes an empty result only when the environment has CI; otherwise the
        // error propagates.
        if (!G2PDecoding::continuousIntegration()) throw;
        logger_.warning("G2P unavailable in CI, returning nil for word: " + word);
        return std::nullopt;
    }
    if (!graphemeToId_ || !idToPhoneme_ || !encoder_ || !decoder_) return std::nullopt;

    std::vector<std::int32_t> inputIds{static_cast<std::int32_t>(bosTokenId_)};
    for (const auto& character : TextCharacters::characters(word)) {
        const auto found = graphemeToId_->find(character);
        // Example: with a→5 and b absent, "ab" becomes [bos, 5, unk, eos].
        inputIds.push_back(static_cast<std::int32_t>(found != graphemeToId_->end() ? found->second : unkTokenId_));
    }
    inputIds.push_back(static_cast<std::int32_t>(eosTokenId_));

    const auto hidden = G2PDecoding::predict(*encoder_, {{"input_ids", G2PDecoding::idRow(inputIds)}},
                                             "encoder_hidden_states");
    if (!hidden) throw G2PModelError::encoderPredictionFailed();

    std::vector<std::int32_t> sequence{static_cast<std::int32_t>(bosTokenId_)};
    for (int step = 0; step < maxDecodeSteps; ++step) {
        const auto length = static_cast<std::int64_t>(sequence.size());
        std::vector<std::int32_t> positions(sequence.size());
        // Positions start at 2, so token t gets t + 2: [2, 3, 4] for three tokens.
        for (std::size_t t = 0; t < positions.size(); ++t) positions[t] = static_cast<std::int32_t>(t + 2);
        auto mask = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, length, length}, MLMultiArrayDataType::float32);
        float* maskValues = mask->data<float>();
        for (std::int64_t row = 0; row < length; ++row) {
            for (std::int64_t column = 0; column < length; ++column) {
                // The causal mask puts -10000 above the diagonal so no position attends to later
                // ones. For length 3 the rows are [0, -1e4, -1e4], [0, 0, -1e4] and [0, 0, 0].
                maskValues[row * length + column] = column > row ? -10000.0f : 0.0f;
            }
        }
        const auto logits = G2PDecoding::predict(*decoder_,
                                                 {{"decoder_input_ids", G2PDecoding::idRow(sequence)},
                                                  {"position_ids", G2PDecoding::idRow(positions)},
                                                  {"causal_mask", mask},
                                                  {"encoder_hidden_states", hidden}},
                                                 "logits");
        if (!logits) throw G2PModelError::decoderPredictionFailed();
        // Only the last row's logits predict the next token. The full sequence is rerun each step,
        // so the cost grows with the output length.
        const auto next = G2PDecoding::argmaxAtRow(*logits, length - 1);
        if (!next) throw G2PModelError::decoderPredictionFailed();
        // The end id is never appended, and reaching maxDecodeSteps without it still returns what
        // was decoded.
        if (*next == eosTokenId_) break;
        sequence.push_back(static_cast<std::int32_t>(*next));
    }

    std::vector<std::string> result;
    for (std::int32_t id : sequence) {
        // Id 0 and the three special ids are dropped, as are ids with no phoneme entry. If nothing
        // remains, the result is none rather than an empty list.
        if (id == 0 || id == bosTokenId_ || id == eosTokenId_ || id == unkTokenId_) continue;
        const auto found = idToPhoneme_->find(id);
        if (found != idToPhoneme_->end()) result.push_back(found->second);
    }
    if (result.empty()) return std::nullopt;
    return result;
}

}  // namespace dorive
