#pragma once

#include <filesystem>
#include <vector>

namespace dorive {

// One voice: 510 style rows of 256 floats. Row r styles an utterance of r + 1 phoneme characters; values
// 0-127 of a row feed the noise and vocoder stages, 128-255 the duration and prosody stages.
class KokoroAneVoicePack {
public:
    static constexpr std::size_t elementCount = 510 * 256;

    // Throws KokoroAneError::invalidVoicePack unless there are exactly 130560 values.
    explicit KokoroAneVoicePack(std::vector<float> storage);

    // A headerless file of 130560 little-endian 32-bit floats (522240 bytes). Throws
    // KokoroAneError::voicePackMissing, invalidVoicePack or the read error.
    static KokoroAneVoicePack load(const std::filesystem::path& file);

    struct Style {
        std::vector<float> styleS;       // values 128-255 of the row
        std::vector<float> styleTimbre;  // values 0-127 of the row
    };
    // The row for tokenCount phoneme characters: tokenCount - 1, within 0 to 509.
    Style slice(long long tokenCount) const;

    const std::vector<float>& storage() const { return storage_; }

private:
    std::vector<float> storage_;
};

}  // namespace dorive
