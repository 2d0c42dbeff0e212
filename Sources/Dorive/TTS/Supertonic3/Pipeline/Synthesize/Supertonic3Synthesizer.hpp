#pragma once

#include "Dorive/Shared/AppLogger.hpp"
#include "Dorive/TTS/Supertonic3/Pipeline/Preprocess/Supertonic3UnicodeProcessor.hpp"
#include "Dorive/TTS/Supertonic3/Pipeline/Synthesize/Supertonic3LatentSampler.hpp"
#include "Platform/ML/MLModel.hpp"
#include "Platform/ML/MLMultiArray.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace dorive {

class Supertonic3ModelStore;
struct Supertonic3VoiceStyle;

// One short chunk of text in one language and voice style to samples at the configuration's rate, through
// the duration predictor, the text encoder, the vector estimator (once per flow-matching step, refining
// Gaussian noise) and the vocoder of the store. Keeps no state between calls; calls may overlap.
class Supertonic3Synthesizer {
public:
    struct Result {
        std::vector<float> samples;
        float duration = 0;  // the predicted duration in seconds
    };

    // The random source is the system's, unseeded, unless a caller (a test) gives its own.
    Supertonic3Synthesizer(std::shared_ptr<Supertonic3ModelStore> store, Supertonic3UnicodeProcessor processor,
                           Supertonic3LatentSampler::RandomSource random = Supertonic3LatentSampler::systemRandomSource());

    // Throws Supertonic3Error: the processor's errors, notInitialized for a model the store lacks,
    // invalidTensorShape (stage "tensor") for a voice style whose values do not fill its dims,
    // inferenceFailed naming the stage whose prediction or output failed, invalidTensorShape (stage
    // "vector_estimator") for an estimator output of the wrong size, and the store's estimator errors.
    // A negative step count is refused with std::invalid_argument.
    Result infer(const std::string& text, const std::string& language, const Supertonic3VoiceStyle& style,
                 std::int64_t totalSteps, float speed) const;

    const std::shared_ptr<Supertonic3ModelStore>& store() const { return store_; }

    // A float32 array of the shape holding the output's values (the output itself when it already is one).
    static std::shared_ptr<platform::ml::MLMultiArray> reshape(const std::shared_ptr<platform::ml::MLMultiArray>& array,
                                                               const std::vector<std::int64_t>& to);

private:
    using Inputs = std::map<std::string, std::shared_ptr<platform::ml::MLMultiArray>>;

    std::shared_ptr<platform::ml::MLMultiArray> predict(const std::string& stage, const platform::ml::MLModel& model,
                                                        const Inputs& inputs, const std::string& output) const;

    AppLogger logger_;
    std::shared_ptr<Supertonic3ModelStore> store_;
    Supertonic3UnicodeProcessor processor_;
    Supertonic3LatentSampler::RandomSource random_;
};

}  // namespace dorive
