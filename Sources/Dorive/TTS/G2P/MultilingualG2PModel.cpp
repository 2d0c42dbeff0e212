/*
 * Maps each language to its model code and its two Kokoro voice prefixes from one table, and runs
 * the byte-level encoder-decoder that turns a prefixed word into phoneme characters. phonemize
 * takes the instance mutex, loads both models on first use through loadLocked, and encodes the
 * UTF-8 bytes of "<code>: word", each shifted by byteOffset. It then decodes greedily, one token
 * per step, starting from the pad token and stopping at the end token or after maxDecodeSteps. The
 * decoded ids are shifted back to bytes, checked as UTF-8 and split into characters. loadLocked
 * expects mutex_ to be held, and both public entry points take it before calling it.
 */
#include "Dorive/TTS/G2P/MultilingualG2PModel.hpp"

#include "Dorive/Shared/ModelNames.hpp"
#include "Dorive/TTS/G2P/G2PDecoding.hpp"
#include "Dorive/TTS/Shared/TextCharacters.hpp"
#include "Dorive/TTS/Shared/TtsCacheDirectory.hpp"
#include "Platform/Text/Unicode.hpp"

#include <array>

namespace dorive {

namespace fs = std::filesystem;

namespace {

// One row per language: its enum case, the code the model reads in the prefix, and the two voice
// prefixes that select it.
struct G2PLanguageRow {
    MultilingualG2PLanguage language;
    const char* code;
    std::array<const char*, 2> voicePrefixes;
};

// Every lookup below scans this table in order, and allCases keeps that order.
const std::array<G2PLanguageRow, 9>& languageRows() {
    static const std::array<G2PLanguageRow, 9> rows = {{
        {MultilingualG2PLanguage::americanEnglish, "eng-us", {"af", "am"}},
        {MultilingualG2PLanguage::britishEnglish, "eng-uk", {"bf", "bm"}},
        {MultilingualG2PLanguage::spanish, "spa", {"ef", "em"}},
        {MultilingualG2PLanguage::french, "fra", {"ff", "fm"}},
        {MultilingualG2PLanguage::hindi, "hin", {"hf", "hm"}},
        {MultilingualG2PLanguage::italian, "ita", {"if", "im"}},
        {MultilingualG2PLanguage::japanese, "jpn", {"jf", "jm"}},
        {MultilingualG2PLanguage::brazilianPortuguese, "por-bz", {"pf", "pm"}},
        {MultilingualG2PLanguage::mandarinChinese, "cmn", {"zf", "zm"}},
    }};
    return rows;
}

}  // namespace

const std::vector<MultilingualG2PLanguage>& MultilingualG2PLanguages::allCases() {
    static const std::vector<MultilingualG2PLanguage> all = [] {
        std::vector<MultilingualG2PLanguage> languages;
        for (const auto& row : languageRows()) languages.push_back(row.language);
        return languages;
    }();
    return all;
}

// Compares the voice's first two characters with each prefix; for example "bm_x" starts with "bm"
// and gives britishEnglish. A voice shorter than two characters, or with an unknown start, gives
// none.
std::optional<MultilingualG2PLanguage> MultilingualG2PLanguages::fromKokoroVoice(std::string_view voice) {
    const auto characters = TextCharacters::characters(voice);
    if (characters.size() < 2) return std::nullopt;
    const std::string start = characters[0] + characters[1];
    for (const auto& row : languageRows()) {
        for (const char* voicePrefix : row.voicePrefixes) {
            if (start == voicePrefix) return row.language;
        }
    }
    return std::nullopt;
}

// Each of the nine enum cases has a row, so the empty string is returned only for a value outside
// the enum.
std::string charsiuCode(MultilingualG2PLanguage language) {
    for (const auto& row : languageRows()) {
        if (row.language == language) return row.code;
    }
    return {};
}

// The match is exact and case-sensitive, so "ENG-US" gives none.
std::optional<MultilingualG2PLanguage> multilingualG2PLanguageFromRawValue(std::string_view raw) {
    for (const auto& row : languageRows()) {
        if (raw == row.code) return row.language;
    }
    return std::nullopt;
}

// For example, french gives "<fra>: ", so "chat" is encoded as "<fra>: chat".
std::string prefix(MultilingualG2PLanguage language) { return "<" + charsiuCode(language) + ">: "; }

MultilingualG2PModel::MultilingualG2PError MultilingualG2PModel::MultilingualG2PError::modelLoadFailed(const std::string& detail) {
    return {Kind::modelLoadFailed, "Failed to load multilingual G2P CoreML model: " + detail};
}
MultilingualG2PModel::MultilingualG2PError MultilingualG2PModel::MultilingualG2PError::encoderPredictionFailed() {
    return {Kind::encoderPredictionFailed, "Multilingual G2P encoder prediction failed."};
}
MultilingualG2PModel::MultilingualG2PError MultilingualG2PModel::MultilingualG2PError::decoderPredictionFailed() {
    return {Kind::decoderPredictionFailed, "Multilingual G2P decoder prediction failed."};
}

MultilingualG2PModel& MultilingualG2PModel::shared() {
    static MultilingualG2PModel instance;
    return instance;
}

MultilingualG2PModel::MultilingualG2PModel() : logger_("com.dorive.tts", "MultilingualG2PModel") {}

void MultilingualG2PModel::ensureModelsAvailable() {
    std::lock_guard lock(mutex_);
    loadLocked();
}

// Returns early only when both models are present. Both bundles are checked for existence before
// either is loaded. If the decoder load throws after the encoder loaded, encoder_ stays set, and
// the next call loads both again.
void MultilingualG2PModel::loadLocked() {
    if (encoder_ && decoder_) return;
    const fs::path folder = TtsCacheDirectory::ensure() / "Models" / "kokoro";
    const fs::path encoderPath = folder / ModelNames::MultilingualG2P::encoderFile;
    const fs::path decoderPath = folder / ModelNames::MultilingualG2P::decoderFile;
    std::error_code error;
    // With the error_code overload, exists does not throw; a file system error reads as a missing
    // bundle.
    for (const auto& [name, path] : {std::pair{ModelNames::MultilingualG2P::encoderFile, encoderPath},
                                     std::pair{ModelNames::MultilingualG2P::decoderFile, decoderPath}}) {
        if (!fs::exists(path, error)) throw MultilingualG2PError::modelLoadFailed(name + " not found at " + path.string());
    }
    platform::ml::MLModelConfiguration configuration;
    configuration.computeUnits = platform::ml::MLComputeUnits::cpuOnly;
    encoder_ = platform::ml::MLModel::load(encoderPath, configuration);
    decoder_ = platform::ml::MLModel::load(decoderPath, configuration);
    logger_.info("Loaded multilingual G2P CoreML models from " + folder.string());
}

std::optional<std::vector<std::string>> MultilingualG2PModel::phonemize(const std::string& word,
                                                                         MultilingualG2PLanguage language) {
    std::lock_guard lock(mutex_);
    // A load failure is rethrown unchanged unless "CI" is set, in which case the word gets no
    // phonemes.
    try {
        loadLocked();
    } catch (...) {
        if (!G2PDecoding::continuousIntegration()) throw;
        logger_.warning("Multilingual G2P unavailable in CI, returning nil for word: " + word);
        return std::nullopt;
    }
    if (!encoder_ || !decoder_) return std::nullopt;

    const std::string input = prefix(language) + word;
    std::vector<std::int32_t> inputIds;
    // Each input byte maps to its value plus byteOffset, which keeps the ids below 3 for the
    // special tokens; 'a' (97) becomes 100.
    for (unsigned char byte : input) inputIds.push_back(static_cast<std::int32_t>(byte) + byteOffset);
    const auto ids = G2PDecoding::idRow(inputIds);
    // The mask is all ones, so every input position is attended to; ids and mask form a single
    // row.
    const auto mask = G2PDecoding::idRow(std::vector<std::int32_t>(inputIds.size(), 1));
    const auto hidden = G2PDecoding::predict(*encoder_, {{"input_ids", ids}, {"attention_mask", mask}}, "last_hidden_state");
    if (!hidden) throw MultilingualG2PError::encoderPredictionFailed();

    // The pad token serves as the start token. Each step feeds the whole sequence so far and reads
    // the logits at its last position.
    std::vector<std::int32_t> decoderInput{padTokenId};
    for (int step = 0; step < maxDecodeSteps; ++step) {
        const auto logits = G2PDecoding::predict(*decoder_,
                                                 {{"decoder_input_ids", G2PDecoding::idRow(decoderInput)},
                                                  {"encoder_hidden_states", hidden},
                                                  {"encoder_attention_mask", mask}},
                                                 "logits");
        if (!logits) throw MultilingualG2PError::decoderPredictionFailed();
        // The row index is the last fed position. At step 0 the input is [0], so row 0 predicts
        // the first output token.
        const auto next = G2PDecoding::argmaxAtRow(*logits, static_cast<std::int64_t>(decoderInput.size()) - 1);
        if (!next) throw MultilingualG2PError::decoderPredictionFailed();
        // The end token is not stored. Without it, decoding stops after 128 appended tokens.
        if (*next == eosTokenId) break;
        decoderInput.push_back(static_cast<std::int32_t>(*next));
    }

    std::string bytes;
    // Starts at 1 to skip the leading pad. Any id outside byteOffset..258 is dropped, and that
    // includes the special tokens. Id 100 gives back byte 97.
    for (std::size_t i = 1; i < decoderInput.size(); ++i) {
        const std::int32_t id = decoderInput[i];
        if (id >= byteOffset && id <= 255 + byteOffset) bytes.push_back(static_cast<char>(id - byteOffset));
    }
    // Greedy output may hold broken byte sequences. Such output yields none instead of malformed
    // characters.
    if (bytes.empty() || !platform::text::isValidUtf8(bytes)) return std::nullopt;
    std::vector<std::string> result;
    for (const auto& character : TextCharacters::characters(bytes)) {
        // Characters made only of spaces or tabs are left out, so the model's separators never
        // become phoneme tokens.
        if (character.find_first_not_of(" \t") != std::string::npos) result.push_back(character);
    }
    return result;
}

}  // namespace dorive
