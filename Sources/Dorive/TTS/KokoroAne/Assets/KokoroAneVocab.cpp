/*
 * Loads the phoneme-to-id table from a JSON object and turns phoneme strings into model token ids.
 * load keeps a member only when its key is exactly one character and its value is a whole number.
 * It skips other members silently, but an out-of-range id is an error. encode looks up each
 * character of the phoneme string in that map and frames the ids with the begin and end tokens.
 */
#include "Dorive/TTS/KokoroAne/Assets/KokoroAneVocab.hpp"

#include "Dorive/TTS/KokoroAne/KokoroAneConstants.hpp"
#include "Dorive/TTS/KokoroAne/KokoroAneError.hpp"
#include "Dorive/TTS/Shared/TextCharacters.hpp"
#include "Platform/Files/JsonFile.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <optional>

namespace dorive {

namespace fs = std::filesystem;

namespace {

// The value as a whole number when it is one (a JSON number without a fractional part).
std::optional<long double> wholeNumberValue(const nlohmann::json& value) {
    // Unsigned is tested first because nlohmann's is_number_integer is also true for unsigned
    // values, and reading those as int64 would wrap anything above the int64 maximum.
    if (value.is_number_unsigned()) return static_cast<long double>(value.get<std::uint64_t>());
    if (value.is_number_integer()) return static_cast<long double>(value.get<std::int64_t>());
    if (value.is_number_float()) {
        const double number = value.get<double>();
        // A float such as 3.0 counts as 3, while 3.5, NaN and infinity return none and the member
        // is skipped.
        if (std::isfinite(number) && std::trunc(number) == number) return number;
    }
    return std::nullopt;
}

}  // namespace

KokoroAneVocab KokoroAneVocab::load(const fs::path& file) {
    std::error_code error;
    if (!fs::exists(file, error)) throw KokoroAneError::vocabMissing(file);
    const auto root = platform::readJsonFile(file);
    if (!root.is_object()) throw KokoroAneError::vocabParseFailed(file, "expected top-level JSON object");
    KokoroAneVocab vocab;
    for (const auto& [key, value] : root.items()) {
        // Keys are counted in characters, not bytes: "ɑ" is two UTF-8 bytes but one character and
        // is kept, while "ab" and "" are skipped.
        if (key.empty() || TextCharacters::characters(key).size() != 1) continue;
        const auto number = wholeNumberValue(value);
        if (!number) continue;
        // A whole number outside the int32 range is an error rather than a skipped member, unlike
        // non-numeric values.
        if (*number < std::numeric_limits<std::int32_t>::min() || *number > std::numeric_limits<std::int32_t>::max()) {
            throw KokoroAneError::vocabParseFailed(file, "token id of '" + key + "' does not fit in 32 bits");
        }
        vocab.map[key] = static_cast<std::int32_t>(*number);
    }
    return vocab;
}

std::vector<std::int32_t> KokoroAneVocab::encode(std::string_view phonemes) const {
    const auto characters = TextCharacters::characters(phonemes);
    // The limit applies to input characters, not to output ids, so unknown characters count toward
    // it even though encode drops them.
    if (characters.size() > static_cast<std::size_t>(KokoroAneConstants::maxPhonemeLength)) {
        throw KokoroAneError::phonemeSequenceTooLong(static_cast<std::int64_t>(characters.size()));
    }
    std::vector<std::int32_t> ids{KokoroAneConstants::bosTokenId};
    for (const auto& character : characters) {
        const auto found = map.find(character);
        // Unknown characters are dropped without an error, so the result can be shorter than the
        // character count plus two.
        if (found != map.end()) ids.push_back(found->second);
    }
    ids.push_back(KokoroAneConstants::eosTokenId);
    return ids;
}

}  // namespace dorive
