/*
 * Holds one voice's style table as a flat float vector and cuts per-utterance style rows from it.
 * load reads the raw file, decodes it four bytes at a time and hands the values to the
 * constructor. Only the constructor enforces the element count, so a wrongly sized file whose
 * length is a multiple of four still fails there.
 */
#include "Dorive/TTS/KokoroAne/Pipeline/KokoroAneVoicePack.hpp"

#include "Dorive/TTS/KokoroAne/KokoroAneConstants.hpp"
#include "Dorive/TTS/KokoroAne/KokoroAneError.hpp"
#include "Platform/Files/Files.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

namespace dorive {

namespace fs = std::filesystem;

KokoroAneVoicePack::KokoroAneVoicePack(std::vector<float> storage) : storage_(std::move(storage)) {
    if (storage_.size() != elementCount) {
        throw KokoroAneError::invalidVoicePack("expected " + std::to_string(elementCount) + " fp32 elements, got " +
                                               std::to_string(storage_.size()));
    }
}

KokoroAneVoicePack KokoroAneVoicePack::load(const fs::path& file) {
    std::error_code error;
    // The error_code form is used, so a failure while checking existence is reported as
    // voicePackMissing instead of throwing.
    if (!fs::exists(file, error)) throw KokoroAneError::voicePackMissing(file);
    const auto bytes = platform::files::readBytes(file);
    if (bytes.size() % sizeof(float) != 0) {
        throw KokoroAneError::invalidVoicePack("file size " + std::to_string(bytes.size()) +
                                               " is not a multiple of sizeof(Float)=" + std::to_string(sizeof(float)));
    }
    std::vector<float> values(bytes.size() / sizeof(float));
    for (std::size_t i = 0; i < values.size(); ++i) {
        std::uint32_t word = 0;
        // Bytes are combined from the fourth down to the first, which makes the first byte least
        // significant and decodes little-endian on any host. Example: bytes 00 00 80 3F give word
        // 0x3F800000, which is 1.0f.
        for (int b = 3; b >= 0; --b) word = (word << 8) | bytes[i * 4 + static_cast<std::size_t>(b)];
        values[i] = std::bit_cast<float>(word);
    }
    return KokoroAneVoicePack(std::move(values));
}

KokoroAneVoicePack::Style KokoroAneVoicePack::slice(long long tokenCount) const {
    // Example: tokenCount 5 selects row 4. A tokenCount of 0 or less selects row 0, and any count
    // past the last row uses the last row.
    const long long row = std::clamp(tokenCount - 1, 0LL, static_cast<long long>(KokoroAneConstants::voicePackRows - 1));
    const auto start = storage_.begin() + row * KokoroAneConstants::voicePackCols;
    Style style;
    style.styleTimbre.assign(start, start + 128);
    style.styleS.assign(start + 128, start + 256);
    return style;
}

}  // namespace dorive
