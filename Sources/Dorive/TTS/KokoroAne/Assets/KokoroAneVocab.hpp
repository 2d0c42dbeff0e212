#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace dorive {

// The Kokoro phoneme vocabulary: one character (a phoneme symbol, punctuation mark or space) to its token id.
struct KokoroAneVocab {
    std::map<std::string, std::int32_t> map;

    // Reads "vocab.json", a JSON object of one-character keys and integer ids; other members are skipped.
    // Throws KokoroAneError::vocabMissing, vocabParseFailed (not an object, or an id beyond 32 bits), the
    // file's read error or the JSON parser's error.
    static KokoroAneVocab load(const std::filesystem::path& file);

    // 0, the id of each known character of the phonemes (unknown ones vanish), 0. Throws
    // KokoroAneError::phonemeSequenceTooLong for more than 510 characters.
    std::vector<std::int32_t> encode(std::string_view phonemes) const;
};

}  // namespace dorive
