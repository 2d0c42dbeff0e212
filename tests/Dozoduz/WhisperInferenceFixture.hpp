#pragma once

// The three scripted Whisper bundles loaded into the system's own wrappers, with a multilingual tokenizer, for
// the inference tests.

#include "DadodizUroz/AutoTokenizerWrapper.hpp"
#include "Dozoduz/Core/AudioEncoder.hpp"
#include "Dozoduz/Core/FeatureExtractor.hpp"
#include "Dozoduz/Core/Models/WhisperTokenizerWrapper.hpp"
#include "Dozoduz/Core/TextDecoder.hpp"
#include "support/ScriptedWhisperModels.hpp"
#include "support/TemporaryFolder.hpp"
#include "support/WhisperTokenizerFiles.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace dozoduztest {

// One multilingual tokenizer for a whole test program.
inline std::shared_ptr<const dozoduz::WhisperTokenizer> multilingualTokenizer() {
    static const auto tokenizer = [] {
        static testsupport::TemporaryFolder folder;
        testsupport::writeWhisperTokenizer(folder.path(), testsupport::WhisperVocabulary::multilingual);
        const dadodizuroz::HubApiWrapper hub(folder.path(), std::string(""), std::string("http://127.0.0.1:1"));
        return std::make_shared<const dozoduz::WhisperTokenizerWrapper>(
            dadodizuroz::AutoTokenizerWrapper::fromModelFolder(folder.path(), hub, true), folder.path());
    }();
    return tokenizer;
}

// The multilingual tokenizer's special ids, a timestamp's id, and the id of a one-token text.
namespace tokens {
inline constexpr std::int64_t sot = 50258, en = 50259, de = 50261, transcribe = 50359, translate = 50358,
                              eot = 50257, t0 = 50364, noTimestamps = 50363, startOfPrevious = 50361;
inline std::int64_t ts(double seconds) { return t0 + static_cast<std::int64_t>(std::lround(seconds / 0.02)); }
inline std::int64_t id(const std::string& text) {
    const auto ids = multilingualTokenizer()->encode(text);
    EXPECT_EQ(ids.size(), 1u) << text;
    return ids.front();
}
}  // namespace tokens

// The window of samples whose tag the mel model reads: tag / 1000 as its first sample.
inline std::shared_ptr<platform::ml::MLMultiArray> taggedWindow(std::int64_t tag, std::int64_t samples = 480000) {
    auto window = std::make_shared<platform::ml::MLMultiArray>(std::vector<std::int64_t>{samples},
                                                               platform::ml::MLMultiArrayDataType::float32);
    window->data<float>()[0] = static_cast<float>(tag) / 1000.0f;
    return window;
}

struct LoadedWhisperModels {
    testsupport::TemporaryFolder folder;
    std::shared_ptr<dozoduz::FeatureExtractor> featureExtractor = std::make_shared<dozoduz::FeatureExtractor>();
    std::shared_ptr<dozoduz::AudioEncoder> audioEncoder = std::make_shared<dozoduz::AudioEncoder>();
    std::shared_ptr<dozoduz::TextDecoder> textDecoder = std::make_shared<dozoduz::TextDecoder>();

    explicit LoadedWhisperModels(const testsupport::ScriptedWhisperModels& models, bool multilingual = true) {
        models.write(folder.path());
        const auto units = platform::ml::MLComputeUnits::cpuOnly;
        featureExtractor->loadModel(folder.path() / "MelSpectrogram.mlmodelc", units, false);
        audioEncoder->loadModel(folder.path() / "AudioEncoder.mlmodelc", units, false);
        textDecoder->loadModel(folder.path() / "TextDecoder.mlmodelc", units, false);
        textDecoder->setTokenizer(multilingualTokenizer());
        textDecoder->setIsModelMultilingual(multilingual);
    }

    // The encoder output of a window with this tag, through the two real models.
    std::shared_ptr<dozoduz::AudioEncoderOutputType> encode(std::int64_t tag) const {
        const auto features = featureExtractor->logMelSpectrogram(dozoduz::MultiArrayOutput(taggedWindow(tag)));
        return audioEncoder->encodeFeatures(*features);
    }
};

}  // namespace dozoduztest
