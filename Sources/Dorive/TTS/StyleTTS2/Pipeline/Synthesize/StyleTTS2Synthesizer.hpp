#pragma once

#include "Dorive/Shared/AppLogger.hpp"
#include "Platform/ML/MLFeatureProvider.hpp"
#include "Platform/ML/MLModel.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace dorive {

class StyleTTS2ModelStore;

// One chunk of StyleTTS2 token ids and a reference mel to 24 kHz mono samples through the eight models of the
// store: text encoder, BERT, reference encoder, diffusion sampler, duration predictor, pitch/noise/harmonic
// source, and the two decoder halves, with the glue arithmetic between them done here. Keeps no state
// between calls; any thread may call, and calls may overlap.
class StyleTTS2Synthesizer {
public:
    explicit StyleTTS2Synthesizer(std::shared_ptr<StyleTTS2ModelStore> store);

    // tokenIds: the chunk's ids as the symbol table encodes them (at least one, at most 256); referenceMel:
    // 80 rows of referenceMelFrames values each (at least one frame); alpha and beta weigh the predicted
    // style against the reference's acoustic and prosody halves; noiseSeed seeds the diffusion noise.
    // Returns the decoder's audio less its last 50 samples. Throws StyleTTS2Error: noBucketAvailable before
    // any model runs, notInitialized for a model the store lacks, inferenceFailed naming the stage whose
    // prediction or outputs failed, invalidTensorShape for inputs or outputs of the wrong size; the store's
    // bucket errors pass on unchanged.
    std::vector<float> synthesize(const std::vector<std::int32_t>& tokenIds, const std::vector<float>& referenceMel,
                                  int referenceMelFrames, float alpha, float beta, std::uint64_t noiseSeed) const;

    const std::shared_ptr<StyleTTS2ModelStore>& store() const { return store_; }

private:
    using Inputs = std::map<std::string, std::shared_ptr<platform::ml::MLMultiArray>>;
    using Outputs = std::vector<std::shared_ptr<platform::ml::MLMultiArray>>;

    struct BertOutput {
        std::vector<float> bertDur;
        std::vector<float> dEn;
        int channels = 0;
    };
    struct DurationOutput {
        std::vector<float> d;
        std::shared_ptr<platform::ml::MLMultiArray> logits;
    };
    struct SourceOutput {
        std::vector<float> f0;
        std::vector<float> n;
        std::vector<float> har;
    };

    std::vector<float> runTextEncoder(const std::vector<std::int32_t>& tokenIds, int realN) const;
    BertOutput runBert(const std::vector<std::int32_t>& tokenIds, int realN, int paddedT) const;
    std::vector<float> runRefEncoder(const std::vector<float>& mel, int frames) const;
    std::vector<float> runFusedSampler(const std::vector<float>& bertDur, int bertDurChannels, int paddedT,
                                       const std::vector<float>& refS, std::uint64_t noiseSeed, int tokenCount) const;
    DurationOutput runDurationPredictor(const std::vector<float>& dEn, int dEnChannels, int realN,
                                        const std::vector<float>& s) const;
    SourceOutput runFusedF0nHarSource(const std::vector<float>& en, int enChannels, int totalFrames,
                                      const std::vector<float>& s) const;
    std::vector<float> runDecoderPre(const std::vector<float>& asr, int asrChannels, int totalFrames,
                                     const std::vector<float>& f0Pred, const std::vector<float>& nPred,
                                     const std::vector<float>& ref) const;
    std::vector<float> runDecoderUpsample(const std::vector<float>& xPre, int xPreChannels, int xPreFrames,
                                          const std::vector<float>& ref, const std::vector<float>& harSource) const;

    // The model's outputs for the inputs; a failed prediction is inferenceFailed for the stage.
    std::shared_ptr<platform::ml::MLFeatureProvider> predict(const platform::ml::MLModel& model, const Inputs& inputs,
                                                             const std::string& stage) const;
    // The output the description lists first, as a multi-array.
    std::shared_ptr<platform::ml::MLMultiArray> singleOutput(const platform::ml::MLModel& model, const Inputs& inputs,
                                                             const std::string& stage) const;
    // Every output, in plain ascending order of the names (capitals before lower case), exactly `count` of them.
    Outputs orderedOutputs(const platform::ml::MLModel& model, const Inputs& inputs, const std::string& stage,
                           std::size_t count) const;

    AppLogger logger_;
    std::shared_ptr<StyleTTS2ModelStore> store_;
};

}  // namespace dorive
