#pragma once

// Tiny LuxTts models with the engine's exact tensor contracts and traceable arithmetic, and the repository
// layout of "Vornhall/luxtts-coreml" (both variants, the vocoders, the token table).
//
//   TextEncoder   token_embeds [1, 256, 100]: row t, column d = tokens[t] * 0.01 + padding_mask[t] * 0.5 + d * 0.001
//   FmDecoder     v [1, 1024, 100] = (text_condition + mean of all speech_condition) * guidance_scale / 3; a
//                 velocity that ignores x, so four solver steps end at noise + v
//   Vocoder{L}    audio [1, 512 L] = mel * 0.05 flattened (band-major), repeated ("short": [1, 100 L], once)

#include "../../Shared/Download/HubTestSupport.hpp"
#include "Dorive/TTS/LuxTts/LuxTtsError.hpp"
#include "support/OnnxBuilder.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace luxttstest {

namespace fs = std::filesystem;

inline const std::string hubRepository = "Vornhall/luxtts-coreml";
inline constexpr float vocoderScale = 0.05F;

enum class EncoderOutput { exact, flat, missing };

testsupport::OnnxBuilder textEncoder(EncoderOutput layout = EncoderOutput::exact);
testsupport::OnnxBuilder fmDecoder();
testsupport::OnnxBuilder vocoder(int length, bool shortOutput = false);

// "_" is the pad (0), "a" to "z" are 1 to 26, a space is 27.
std::string tokensText();

struct RepositoryOptions {
    std::set<std::string> variants = {"gpu"};
    std::set<std::string> omit;     // repository-relative paths left out
    bool corruptTextEncoder = false;  // the variants' text encoders do not load
    EncoderOutput encoderOutput = EncoderOutput::exact;
    bool shortVocoders = false;
    std::string tokens = tokensText();
};
RepositoryOptions withVariants(std::set<std::string> variants);
RepositoryOptions without(std::set<std::string> paths);
// The repository's files into the folder (the cache's "luxtts" folder or a hub repository folder).
void writeRepository(const fs::path& folder, const RepositoryOptions& options = {});

// The expected text encoder row of a token slot.
float embedding(std::int64_t id, bool masked, int column);

// A sine of that many 24 kHz samples whose RMS is `rms`.
std::vector<float> tone(std::size_t count, float rms, float hertz = 220.0F);

template <class Call>
dorive::LuxTtsError luxTtsFailure(Call call) {
    try {
        call();
    } catch (const dorive::LuxTtsError& error) {
        return error;
    }
    ADD_FAILURE() << "no LuxTtsError";
    return dorive::LuxTtsError::notInitialized();
}

}  // namespace luxttstest
