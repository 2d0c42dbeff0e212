// LS-EEND metadata, state, model inference and streaming features.
#include "../../Shared/Download/HubTestSupport.hpp"
#include "../DiarizerTestSupport.hpp"
#include "../StreamingDiarizationModels.hpp"
#include "Dorive/Diarizer/LS-EEND/LSEENDError.hpp"
#include "Dorive/Diarizer/LS-EEND/LSEENDFeatureProvider.hpp"
#include "Dorive/Diarizer/LS-EEND/LSEENDModel.hpp"
#include "Platform/Concurrency/InvalidValueError.hpp"
#include "support/Mutations.hpp"
#include "support/SignalFingerprint.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>

using namespace dorive;
using diarizationtest::LSEENDModelGeometry;
using platform::ml::MLComputeUnits;
namespace fs = std::filesystem;

namespace {

float first(const platform::ml::MLMultiArray& array) {
    return array[0].floatValue();
}

class LSEENDModelTest : public hubtest::HubTest {
protected:
    std::shared_ptr<LSEENDModel> local(const LSEENDModelGeometry& geometry = {}, const std::string& name = "ls") {
        const auto bundle = testsupport::writeCompiledBundle(folder / "local", name, diarizationtest::lseendModel(geometry));
        return std::make_shared<LSEENDModel>(bundle, MLComputeUnits::cpuOnly);
    }
    // A tone in speaker B's band, at the model's rate.
    static std::vector<float> tone(std::size_t samples, double rate = 8000) {
        std::vector<float> out(samples);
        for (std::size_t i = 0; i < samples; ++i) out[i] = 0.3f * static_cast<float>(std::sin(2 * M_PI * 1400 * i / rate));
        return out;
    }
    testsupport::ScopedEnvironment dataHome{"XDG_DATA_HOME", (folder / "data").string()};
};

}  // namespace

// Checks that snake_case and camelCase documents decode to equal metadata and that encode
// round-trips. It also checks that a missing key, a string, a fraction, an out-of-range integer or
// non-JSON fails as a JSON error, that an impossible head count fails as a value error, and that
// unknown keys are ignored.
TEST(LSEENDMetadata, KeysDecodeInEitherCaseAndEveryFieldIsRequired) {
    const LSEENDModelGeometry geometry;
    const auto snake = LSEENDMetadata::decode(diarizationtest::lseendConfigDocument(geometry, true));
    const auto camel = LSEENDMetadata::decode(diarizationtest::lseendConfigDocument(geometry, false));
    EXPECT_EQ(snake, camel);
    EXPECT_EQ(snake.maxNspks, 5);
    EXPECT_EQ(snake.encNLayers, 2);
    EXPECT_EQ(LSEENDMetadata::decode(snake.encode()), snake);
    // Pins the compact camelCase text that encode writes, down to which two keys it puts first.
    EXPECT_TRUE(snake.encode().starts_with("{\"chunkSize\":5,\"frameDurationSeconds\":"));

    // Reparses the snake_case document, applies one edit and reserialises it, so each failure
    // below comes from a single fault.
    const auto edited = [&](const std::function<void(nlohmann::json&)>& edit) {
        auto document = nlohmann::json::parse(diarizationtest::lseendConfigDocument(geometry, true));
        edit(document);
        return document.dump();
    };
    EXPECT_THROW(LSEENDMetadata::decode(edited([](auto& d) { d.erase("conv_kernel_size"); })), nlohmann::json::exception);
    EXPECT_THROW(LSEENDMetadata::decode(edited([](auto& d) { d["n_mels"] = "23"; })), nlohmann::json::exception);
    EXPECT_THROW(LSEENDMetadata::decode(edited([](auto& d) { d["n_mels"] = 23.5; })), nlohmann::json::exception);
    // 18446744073709551615 is the largest unsigned 64-bit value, which does not fit the integer
    // field, so the JSON library rejects it.
    EXPECT_THROW(LSEENDMetadata::decode(edited([](auto& d) { d["n_mels"] = 18446744073709551615ull; })),
                 nlohmann::json::exception);
    EXPECT_THROW(LSEENDMetadata::decode("not json"), nlohmann::json::exception);
    // Zero heads is well-formed JSON, so the failure comes from the value check instead, with a
    // different exception type.
    EXPECT_THROW(LSEENDMetadata::decode(edited([](auto& d) { d["n_heads"] = 0; })), platform::InvalidValueError);
    // A head count whose derived sizes overflow before they are checked.
    EXPECT_THROW(LSEENDMetadata::decode(edited([](auto& d) { d["n_heads"] = 9223372036854775807ll; })), platform::InvalidValueError);
    EXPECT_NO_THROW(LSEENDMetadata::decode(edited([](auto& d) { d["unused_key"] = true; })));

    // Underscores are dropped and the next letter upper-cased. Leading and trailing underscores
    // stay, an all-caps key is lowered first, and a run of underscores counts as one break, so
    // a__b becomes aB.
    for (const auto& [key, converted] : std::vector<std::pair<std::string, std::string>>{
             {"enc_n_layers", "encNLayers"}, {"max_nspks", "maxNspks"}, {"chunkSize", "chunkSize"},
             {"_chunk_size_", "_chunkSize_"}, {"CHUNK_SIZE", "chunkSize"}, {"a__b", "aB"}}) {
        EXPECT_EQ(lseendCamelCaseKey(key), converted) << key;
    }

    auto m = snake;
    // nFFT is the next power of two at or above winLength: 400 gives 512, 512 and 256 stay as they
    // are, and 1 and 0 map to themselves.
    for (auto [win, nfft] : {std::pair{400, 512}, {512, 512}, {256, 256}, {1, 1}, {0, 0}}) {
        m.winLength = win;
        EXPECT_EQ(m.nFFT(), nfft) << win;
    }
    m.chunkSize = 10;
    m.subsampling = 10;
    m.contextSize = 7;
    // With chunk 10, subsampling 10 and context 7, the mel window of one model call is 105 frames.
    EXPECT_EQ(m.melFrames(), 105);

    // Damaged documents decode or fail with an error, never a crash or a hang.
    const auto document = diarizationtest::lseendConfigDocument(geometry, true);
    // Each mutated document must finish within two seconds and may throw only the two expected
    // types; any other exception escapes the lambda and fails the test.
    for (const auto& damaged : testsupport::mutationsOf(document, 25, 300)) {
        EXPECT_TRUE(testsupport::finishesWithin(std::chrono::seconds(2), [&] {
            try {
                LSEENDMetadata::decode(damaged);
            } catch (const nlohmann::json::exception&) {
            } catch (const platform::InvalidValueError&) {
            }
        }));
    }
}

// copy() makes independent tensors, copy-construction shares the same tensor objects, and
// copy(into) writes values into another state's tensors. reset zeroes every tensor.
TEST(LSEENDState, CopiesAreDeepAndAssignmentShares) {
    const auto metadata = LSEENDMetadata::decode(diarizationtest::lseendConfigDocument({}));
    LSEENDState state(metadata);
    // Shapes follow the default geometry: the leading 2 matches encNLayers 2 and the 5 in the
    // decoder shape matches maxNspks 5 from the metadata test.
    EXPECT_EQ(state.encRetKv->shape(), (std::vector<std::int64_t>{2, 1, 2, 4, 4}));
    EXPECT_EQ(state.cnnWindow->shape(), (std::vector<std::int64_t>{1, 8, 4}));
    EXPECT_EQ(state.decRetKv->shape(), (std::vector<std::int64_t>{1, 5, 2, 4, 4}));
    (*state.encRetScale)[0] = 3.0;
    const auto deep = state.copy();
    (*deep.encRetScale)[0] = 7.0;
    EXPECT_EQ(first(*state.encRetScale), 3.0f);
    // A plain copy shares the tensors, so the write through shared below shows in state.
    const LSEENDState shared = state;
    (*shared.cnnWindow)[5] = 2.0;
    EXPECT_EQ((*state.cnnWindow)[5].floatValue(), 2.0f);
    // Writes deep's values into state's own tensors, bringing back the 7 that was set only on the
    // deep copy.
    deep.copy(state);
    EXPECT_EQ(first(*state.encRetScale), 7.0f);
    state.reset();
    for (const auto* tensor : {&state.encRetKv, &state.encRetScale, &state.encConvCache, &state.cnnWindow,
                               &state.decRetKv, &state.decRetScale}) {
        for (std::int64_t i = 0; i < (*tensor)->count(); ++i) EXPECT_EQ((**tensor)[i].floatValue(), 0.0f);
    }
}

// Checks that warm-up frames are cut from the returned probabilities, that the state advances even
// when nothing is returned, how the warm-up count is taken from the mask, how setState swaps the
// tensors the model uses, and what a failed load leaves behind.
TEST_F(LSEENDModelTest, PredictionDropsWarmUpAndAdvancesTheStateInPlace) {
    LSEENDModelGeometry geometry;
    geometry.chunkSize = 10;
    const auto model = local(geometry);
    LSEENDInput input(model->metadata());
    const auto& m = model->metadata();
    // Every mel frame louder than the one before, so every output frame differs.
    std::vector<float> features(static_cast<std::size_t>(m.melFrames() * m.nMels));
    for (std::size_t i = 0; i < features.size(); ++i) features[i] = 0.03f * static_cast<float>(i / static_cast<std::size_t>(m.nMels));
    const std::vector<float> mask(10, 1.0f);

    input.loadInputs(features, mask, 10);
    // A warm-up of 10 covers the whole 10-frame chunk, so no frames are returned.
    EXPECT_TRUE(model->predict(input).empty());
    // In this test model, encRetScale reads 1 after one call, 2 after the next and 3 after a
    // third, so it counts the calls the state has seen.
    EXPECT_EQ(first(*input.state().encRetScale), 1.0f);  // the state moved on all the same
    EXPECT_EQ(first(*input.state().decRetScale), 10.0f);  // the mask reached the model

    input.loadInputs(features, mask, 3);
    const auto probs = model->predict(input);
    // With 3 warm-up frames, 7 of the 10 frames remain; at 4 values per frame that makes 28.
    // Row-major order from frame 3 puts frame 3 column 0 first and frame 9 column 3 last.
    ASSERT_EQ(probs.size(), 28u);
    const auto& out = *input.outputProbs();
    const float frame3 = out[{0, 3, 0}].floatValue();
    const float frame9 = out[{0, 9, 3}].floatValue();
    EXPECT_EQ(probs[0], frame3);
    EXPECT_EQ(probs[27], frame9);
    const float frame2 = out[{0, 2, 0}].floatValue();
    // Frame 2 is warm-up and is dropped. probs[4] is frame 4 column 0, which differs from frame 3
    // because of the ramp.
    EXPECT_NE(probs[0], frame2);
    EXPECT_NE(probs[0], probs[4]);
    EXPECT_EQ(first(*input.state().encRetScale), 2.0f);

    // Without a warm-up count, the zero entries of the mask count.
    std::vector<float> masked(10, 1.0f);
    masked[0] = 0.0f;
    // Negative zero counts as zero too, so the two leading entries give a warm-up of 2.
    masked[1] = -0.0f;
    input.loadInputs(features, masked);
    EXPECT_EQ(input.warmupFrames(), 2);

    // A new state is what the next call reads and writes.
    const auto old = input.state();
    LSEENDState fresh(m);
    input.setState(fresh);
    model->predict(input);
    EXPECT_EQ(first(*fresh.encRetScale), 1.0f);
    EXPECT_EQ(first(*old.encRetScale), 2.0f);

    // The mask is checked first; a bad feature count fails after the mask is copied.
    std::vector<float> otherMask(10, 0.5f);
    try {
        // A 9-entry mask is rejected before the features are looked at, and the message reports
        // both sizes.
        input.loadInputs(features, std::vector<float>(9, 1.0f));
        FAIL();
    } catch (const LSEENDError& error) {
        EXPECT_EQ(error.kind(), LSEENDError::Kind::invalidInputSize);
        EXPECT_EQ(error.message(), "Input size mismatch: new=9 expected=10");
    }
    // Loads all-2.0 features first, so the next failed load can be seen leaving the features alone
    // while replacing the mask with 0.5.
    input.loadInputs(std::vector<float>(features.size(), 2.0f), mask, 0);
    EXPECT_THROW(input.loadInputs(std::vector<float>(3, 1.0f), otherMask), LSEENDError);
    EXPECT_EQ(first(*input.decoderMask()), 0.5f);
    EXPECT_EQ(first(*input.melFeatures()), 2.0f);

    EXPECT_EQ(input.featureNames().size(), 8u);
    // probs is not one of the eight input features, so featureValue finds nothing.
    EXPECT_FALSE(input.featureValue("probs"));
}

TEST_F(LSEENDModelTest, BundlesNeedTheirConfigAndComeFromTheHub) {
    const auto plain = diarizationtest::lseendModel();
    // A single Identity node whose bundle metadata carries no config, which is what makes
    // construction fail.
    testsupport::OnnxBuilder bare;
    bare.input("x", testsupport::OnnxType::Float32, {1}).node("Identity", {"x"}, {"y"}).output("y", testsupport::OnnxType::Float32, {1});
    const auto bundle = testsupport::writeCompiledBundle(folder / "local", "bare", bare);
    try {
        LSEENDModel model(bundle, MLComputeUnits::cpuOnly);
        FAIL();
    } catch (const LSEENDError& error) {
        EXPECT_EQ(error.kind(), LSEENDError::Kind::initializationFailed);
        EXPECT_EQ(error.message(), "No `config` found in model metadata");
    }

    const fs::path hub = folder / "hub";
    // Both step sizes exist on the hub, but only 500ms is requested; the check below confirms that
    // 100ms is never fetched.
    testsupport::writeCompiledBundle(hub / "optimized/ami/500ms", "ls_eend_ami_500ms", plain);
    testsupport::writeCompiledBundle(hub / "optimized/ami/100ms", "ls_eend_ami_100ms", plain);
    server.serveHubRepository("Vornhall/ls-eend-coreml", hub);
    diarizationtest::LogLines log;
    const auto model = LSEENDModel::loadFromHuggingFace(ModelNames::LSEEND::Variant::ami,
                                                        ModelNames::LSEEND::StepSize::step500ms, std::nullopt,
                                                        MLComputeUnits::cpuOnly);
    // Downloads land under XDG_DATA_HOME/Dorive/Models/ls-eend/<variant>/, followed by the
    // repository path of the bundle.
    const auto local = folder / "data/Dorive/Models/ls-eend/ami/optimized/ami/500ms/ls_eend_ami_500ms.mlmodelc";
    EXPECT_TRUE(fs::exists(local / "model.onnx"));
    EXPECT_FALSE(fs::exists(folder / "data/Dorive/Models/ls-eend/ami/optimized/ami/100ms"));
    EXPECT_TRUE(log.has("Models not found in cache at " + local.string() +
                        "; downloading optimized/ami/500ms/ls_eend_ami_500ms.mlmodelc\u2026"));
    EXPECT_EQ(model->metadata().chunkSize, 5);

    // Present: neither a log line nor a request.
    const auto requests = server.requests().size();
    // The second load of the same variant and step is served from the cache: no new request and no
    // new log line.
    const auto lines = log.all().size();
    LSEENDModel::loadFromHuggingFace(ModelNames::LSEEND::Variant::ami, ModelNames::LSEEND::StepSize::step500ms,
                                     std::nullopt, MLComputeUnits::cpuOnly);
    EXPECT_EQ(server.requests().size(), requests);
    EXPECT_EQ(log.all().size(), lines);

    // A bundle folder the hub lists empty: the download completes and the bundle is still missing.
    fs::create_directories(hub / "optimized/dih3/100ms/ls_eend_dih3_100ms.mlmodelc");
    try {
        LSEENDModel::loadFromHuggingFace(ModelNames::LSEEND::Variant::dihard3, ModelNames::LSEEND::StepSize::step100ms,
                                         folder / "cache", MLComputeUnits::cpuOnly);
        FAIL();
    } catch (const LSEENDError& error) {
        EXPECT_EQ(error.kind(), LSEENDError::Kind::initializationFailed);
        EXPECT_EQ(error.message(), "HF download completed but mlmodelc missing at " +
                                       (folder / "cache/ls-eend/dih3/optimized/dih3/100ms/ls_eend_dih3_100ms.mlmodelc")
                                           .string() +
                                       ". Expected HF path: 100ms/ls_eend_dih3_100ms.mlmodelc");
    }
}

// Covers the feature provider's start-up padding, when a chunk becomes ready, its warm-up frames,
// snapshot and rollback with and without the state, draining with silence, empty input and reset.
TEST_F(LSEENDModelTest, FeatureQueuesChunksAndWarmUp) {
    const auto model = local();
    const auto& m = model->metadata();  // 8 kHz, hop 80, window 200 (transform 256), chunk 5, subsampling 10
    LSEENDFeatureProvider provider(m);
    const auto fresh = provider.takeSnapshot();
    // The 128 starting zeros are half the 256-point transform; the mel queue starts with 7 frames
    // of context. The padded chunk is 5 × 10 × 80 = 4000 samples, plus 128 and 48.
    EXPECT_EQ(fresh.audioQueue.buffer.size(), 128u);
    EXPECT_EQ(fresh.melQueue.buffer.size(), static_cast<std::size_t>(7 * m.nMels));
    EXPECT_EQ(fresh.audioQueue.paddedChunkFloats, 4000 + 128 + 48);

    // One audio chunk with its context needs 4176 unread samples, 128 of them the starting zeros.
    provider.enqueueAudio(tone(4047), std::nullopt, true);
    EXPECT_EQ(provider.readyChunks(), 0);
    EXPECT_EQ(provider.emitNextChunk(), nullptr);
    provider.enqueueAudio(tone(1), std::nullopt, true);
    EXPECT_EQ(provider.readyChunks(), 1);
    auto* input = provider.emitNextChunk();
    ASSERT_NE(input, nullptr);
    EXPECT_EQ(input->warmupFrames(), 2);  // min(convDelay, chunkSize)
    // The first decoder-mask entry is 0, marking a warm-up frame.
    EXPECT_EQ(first(*input->decoderMask()), 0.0f);
    model->predict(*input);

    // 4000 samples is exactly one more chunk, and that chunk carries no warm-up.
    provider.enqueueAudio(tone(4000), std::nullopt, true);
    input = provider.emitNextChunk();
    ASSERT_NE(input, nullptr);
    EXPECT_EQ(input->warmupFrames(), 0);
    // The comma operator runs predict before the scale is read.
    const float stateAfterTwo = (model->predict(*input), first(*input->state().encRetScale));
    EXPECT_EQ(stateAfterTwo, 2.0f);

    // Rolling back with the state kept restores queues and mean only.
    const auto snapshot = provider.takeSnapshot();
    provider.enqueueAudio(tone(9000), std::nullopt, true);
    model->predict(*provider.emitNextChunk());
    // Keeping the state restores the queues and the mean count, while the tensors keep the third
    // call's value of 3.
    provider.rollback(snapshot, true);
    EXPECT_EQ(provider.takeSnapshot().cmnCount, snapshot.cmnCount);
    EXPECT_EQ(first(*input->state().encRetScale), 3.0f);
    // Without keeping it, the snapshot's tensors become the ones the model reads and writes.
    provider.rollback(snapshot, false);
    EXPECT_EQ(first(*input->state().encRetScale), 2.0f);
    model->predict(*input);
    EXPECT_EQ(first(*snapshot.state.encRetScale), 3.0f);

    // Draining leaves whole chunks plus their context, all of it analysed.
    provider.enqueueAudio(tone(1234), std::nullopt, false);
    // Draining pads with silence until all that remains unread is the context.
    provider.drainRightContextWithSilence(true);
    const auto drained = provider.takeSnapshot();
    EXPECT_EQ(drained.audioQueue.unreadFloats(), drained.audioQueue.contextFloats);

    // An empty piece at another rate changes nothing; a reset brings the warm-up back.
    provider.enqueueAudio({}, 16000.0, true);
    EXPECT_EQ(provider.takeSnapshot().audioQueue, drained.audioQueue);
    // reset zeroes the tensors the input shares and brings back the warm-up: 4048 + 128 = 4176
    // samples give one chunk with 2 warm-up frames.
    provider.reset();
    EXPECT_EQ(first(*input->state().encRetScale), 0.0f);
    provider.enqueueAudio(tone(4048), std::nullopt, true);
    EXPECT_EQ(provider.emitNextChunk()->warmupFrames(), 2);
}

// The model inputs of the fixed signal (a chirp with noise, silence, then quiet noise) and its closing silence,
// held to the mean-normalised base-10 features they carried when recorded.
TEST_F(LSEENDModelTest, FeaturesKeepTheirRecordedValues) {
    const auto model = local();
    LSEENDFeatureProvider provider(model->metadata());
    provider.enqueueAudio(signalfixtures::chirpNoiseAndSilence(8000), std::nullopt, true);
    provider.drainRightContextWithSilence(true);
    std::vector<float> features;
    // Collects every chunk's mel features in emission order, so the fingerprint covers the whole
    // signal, including the drained tail.
    while (auto* input = provider.emitNextChunk()) {
        const auto& mel = *input->melFeatures();
        features.insert(features.end(), mel.data<float>(), mel.data<float>() + mel.count());
    }
    // Compared against the recorded fingerprint with a tolerance of 2e-5.
    signalfixtures::expectFingerprint(features, signalfixtures::Fingerprint{2530, -5128.48221, 5578.59606, {0.0f, 0.0f, -0.154503107f, -0.000760793686f, -0.763711214f, -6.75029802f, -4.82035875f, -0.81668663f, -1.00198889f, -0.296942711f, -3.57142353f, -4.12286568f, -3.41979361f, -3.25894117f, -3.12612963f, -2.65208578f}}, 2e-5, "LS-EEND inputs");
}
