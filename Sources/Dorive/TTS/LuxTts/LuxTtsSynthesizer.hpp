#pragma once

#include "Dorive/Shared/AppLogger.hpp"

#include <cstdint>
#include <memory>
#include <vector>

namespace dorive {

class LuxTtsModelStore;

struct LuxTtsSynthesisResult {
    std::vector<float> samples;  // mono, in [-1, 1]
    int sampleRate = 48000;
    std::int64_t promptFrames = 0;     // m, mel frames of the (cut) prompt
    std::int64_t generatedFrames = 0;  // B, frames estimated for the new text
    std::int64_t featuresLength = 0;   // m + B, the frames given to the decoder
};

// One zero-shot cloning synthesis: prompt and text token ids and the 24 kHz prompt in, 48 kHz samples of the
// text in the prompt's voice out. The text encoder conditions every frame, the decoder runs four solver steps
// from seeded noise, and the vocoder of the smallest fitting length renders the new frames. Holds nothing
// between calls, so calls may run at once on one store.
class LuxTtsSynthesizer {
public:
    explicit LuxTtsSynthesizer(std::shared_ptr<LuxTtsModelStore> store);

    // Throws LuxTtsError: tokenizerFailed (no prompt or text tokens, too few frames, an id outside 32 bits),
    // invalidPromptAudio (no, silent, non-finite or too short prompt; speed not above 0), inputTooLong (tokens,
    // frames or vocoder length over their limits), degenerateDuration, notInitialized when the store was
    // unloaded, inferenceFailed; the store's vocoder load errors pass on.
    LuxTtsSynthesisResult synthesize(const std::vector<std::int64_t>& promptTokenIds,
                                     const std::vector<std::int64_t>& textTokenIds,
                                     std::vector<float> promptAudio24k, float speed, std::uint64_t seed) const;

private:
    AppLogger logger_;
    std::shared_ptr<LuxTtsModelStore> store_;
};

}  // namespace dorive
