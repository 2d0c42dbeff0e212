// The three model wrappers: sizes from the model descriptions, the order of their checks, cancellation, and
// the window tag carried from samples through features to embeddings.
#include "Dozoduz/Utilities/WhisperError.hpp"
#include "Platform/Concurrency/CancellationError.hpp"
#include "DozoduzTestSupport.hpp"
#include "WhisperInferenceFixture.hpp"

#include <gtest/gtest.h>

namespace dozoduz {
namespace {

using dozoduztest::LoadedWhisperModels;
using dozoduztest::expectWhisperError;

// A stage output that is not a multi-array.
struct OtherOutput : AudioProcessorOutputType, FeatureExtractorOutputType {};

TEST(ModelWrappers, WithoutModelsSizesAreAbsentAndCallsFail) {
    // Default-constructed wrappers with no model loaded.
    FeatureExtractor extractor;
    AudioEncoder encoder;
    TextDecoder decoder;
    EXPECT_EQ(extractor.melCount(), std::nullopt);
    EXPECT_EQ(extractor.windowSamples(), std::nullopt);
    EXPECT_EQ(encoder.embedSize(), std::nullopt);
    EXPECT_EQ(encoder.sequenceLength(), std::nullopt);
    for (const auto& size : {decoder.logitsSize(), decoder.kvCacheEmbedDim(), decoder.kvCacheMaxSequenceLength(),
                             decoder.windowSize(), decoder.embedSize()}) {
        EXPECT_EQ(size, std::nullopt);
    }
    EXPECT_FALSE(decoder.supportsWordTimestamps());

    // The input kind is checked before the model.
    expectWhisperError([&] { extractor.logMelSpectrogram(OtherOutput{}); }, WhisperError::Kind::audioProcessingFailed,
                       "FeatureExtractor input must be MLMultiArray");
    expectWhisperError([&] { encoder.encodeFeatures(OtherOutput{}); }, WhisperError::Kind::audioProcessingFailed,
                       "AudioEncoder input must be MLMultiArray");
    // A proper multi-array passes the input-kind check, so the failure now comes from the missing
    // model.
    const MultiArrayOutput window(dozoduztest::taggedWindow(0));
    expectWhisperError([&] { extractor.logMelSpectrogram(window); }, WhisperError::Kind::modelsUnavailable, "Models are unavailable");
    expectWhisperError([&] { encoder.encodeFeatures(window); }, WhisperError::Kind::modelsUnavailable, "Models are unavailable");
    // The decoder fails on its first missing size, not with modelsUnavailable.
    expectWhisperError([&] { decoder.prepareDecoderInputs({50258}); }, WhisperError::Kind::prepareDecoderInputsFailed,
                       "Unable to determine kvCacheEmbedDim");

    // No model: the decoder's call answers with no logits instead of failing.
    const auto array = dozoduztest::taggedWindow(0, 1);
    // The same tagged array fills all seven inputs, since only the input type matters here.
    const auto output = decoder.predictLogits(TextDecoderMLMultiArrayInputType(array, array, array, array, array, array, array));
    const auto* decoded = dynamic_cast<const TextDecoderMLMultiArrayOutputType*>(output.get());
    ASSERT_NE(decoded, nullptr);
    EXPECT_EQ(decoded->logits, nullptr);
    EXPECT_FALSE(decoded->cache.has_value());
    // A plain TextDecoderInputType is refused with transcriptionFailed, not answered with empty
    // logits.
    expectWhisperError([&] { decoder.predictLogits(TextDecoderInputType{}); }, WhisperError::Kind::transcriptionFailed,
                       "Input must be TextDecoderMLMultiArrayInputType");
}

TEST(ModelWrappers, SizesComeFromTheLoadedModelsAndTheTagTravelsThroughBoth) {
    // These sizes come from the default ScriptedWhisperShape.
    LoadedWhisperModels loaded{testsupport::ScriptedWhisperModels()};
    EXPECT_EQ(loaded.featureExtractor->windowSamples(), 480000);
    EXPECT_EQ(loaded.featureExtractor->melCount(), 80);
    EXPECT_EQ(loaded.audioEncoder->embedSize(), 384);
    EXPECT_EQ(loaded.audioEncoder->sequenceLength(), 1500);
    const auto& decoder = *loaded.textDecoder;
    EXPECT_EQ(decoder.logitsSize(), 51865);
    EXPECT_EQ(decoder.kvCacheEmbedDim(), 8);
    EXPECT_EQ(decoder.kvCacheMaxSequenceLength(), 224);
    EXPECT_EQ(decoder.windowSize(), 1500);
    EXPECT_EQ(decoder.embedSize(), 384);
    EXPECT_TRUE(decoder.supportsWordTimestamps());

    // Tag 5 goes through feature extraction and encoding, and comes back as the first value of a
    // float16 embedding shaped 1 × 384 × 1 × 1500.
    const auto encoded = multiArrayOf(loaded.encode(5).get());
    ASSERT_NE(encoded, nullptr);
    EXPECT_EQ(encoded->shape(), (std::vector<std::int64_t>{1, 384, 1, 1500}));
    EXPECT_EQ(encoded->dataType(), platform::ml::MLMultiArrayDataType::float16);
    EXPECT_EQ((*encoded)[0].doubleValue(), 5);

    // Unloading drops the model: sizes are gone again.
    loaded.featureExtractor->unloadModel();
    EXPECT_EQ(loaded.featureExtractor->melCount(), std::nullopt);
}

TEST(ModelWrappers, CancelledCallsRunNoPrediction) {
    LoadedWhisperModels loaded{testsupport::ScriptedWhisperModels()};
    std::stop_source source;
    // The stop is requested before either call, so each must throw before predicting.
    source.request_stop();
    const MultiArrayOutput window(dozoduztest::taggedWindow(1));
    EXPECT_THROW(loaded.featureExtractor->logMelSpectrogram(window, source.get_token()), platform::CancellationError);
    // An uncancelled extraction provides valid features, so the encoder's throw can only come from
    // the token.
    const auto features = loaded.featureExtractor->logMelSpectrogram(window);
    EXPECT_THROW(loaded.audioEncoder->encodeFeatures(*features, source.get_token()), platform::CancellationError);
}

TEST(ModelWrappers, ACacheShorterThanTheTokenContextIsRefused) {
    testsupport::ScriptedWhisperShape shape;
    // 100 positions is shorter than the 224-token context, and the message quotes both numbers.
    shape.kvCacheLength = 100;
    LoadedWhisperModels loaded{testsupport::ScriptedWhisperModels(shape)};
    EXPECT_EQ(loaded.textDecoder->kvCacheMaxSequenceLength(), 100);
    expectWhisperError([&] { loaded.textDecoder->prepareDecoderInputs({50258}); }, WhisperError::Kind::prepareDecoderInputsFailed,
                       "The decoder's cache holds 100 positions, fewer than the token context of 224");
}

}  // namespace
}  // namespace dozoduz
