/*
 * Tests VadManager and its value types, starting with state defaults and threshold rules. They
 * check how audio is cut into 4096-sample chunks with a 64-sample context and recurrent state
 * carried between them, and how the probability output is found by name. They also cover batch
 * segmentation over scripted probabilities, streaming start and end events, and a full run on a
 * recorded conversation with the model fetched from a local hub. probeModel makes the model's
 * insides observable, and scriptedResults bypasses the model so segmentSpeech sees exact
 * probabilities. All sample arithmetic is at 16 kHz, where a chunk is 0.256 s and the default
 * padding appears as 1600 samples.
 */
#include "../OnnxTestTypes.hpp"
#include "Dorive/Diarizer/DiarizationTestModels.hpp"
#include "Dorive/Shared/Download/HubTestSupport.hpp"
#include "Dorive/VAD/VadManager.hpp"
#include "Platform/Concurrency/InvalidValueError.hpp"
#include "support/ConversationFixture.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace dorive;
using testsupport::OnnxBuilder;
using testsupport::OnnxType;
namespace fs = std::filesystem;

namespace {

using dorivetest::f32;
using dorivetest::i64;

// The contract with visible insides: the probability is the input's last sample (so a chunk filled with p
// scores p), the hidden state grows by 1 and the cell state by 2 per chunk.
OnnxBuilder probeModel(const std::string& probabilityName = "vad_output", bool withExactToo = false) {
    // The input holds 4160 samples, the 64-sample context followed by the 4096-sample chunk, so
    // slicing index 4159 returns the chunk's last sample as the probability.
    OnnxBuilder model;
    model.input("audio_input", f32, {1, 4160})
        .input("hidden_state", f32, {1, 128})
        .input("cell_state", f32, {1, 128})
        .constant("starts", i64, {2}, {0, 4159})
        .constant("ends", i64, {2}, {1, 4160})
        .node("Slice", {"audio_input", "starts", "ends"}, {probabilityName})
        .constant("one", f32, {}, {1.0})
        .constant("two", f32, {}, {2.0})
        .node("Add", {"hidden_state", "one"}, {"new_hidden_state"})
        .node("Add", {"cell_state", "two"}, {"new_cell_state"})
        .output(probabilityName, f32, {1, 1})
        .output("new_hidden_state", f32, {1, 128})
        .output("new_cell_state", f32, {1, 128});
    // Adds a second output named exactly vad_output and fixed at 0.25, to check that an exact name
    // wins over a substring match.
    if (withExactToo) {
        model.constant("zero", f32, {1, 1}, {0.25}).node("Identity", {"zero"}, {"vad_output"}).output("vad_output", f32, {1, 1});
    }
    return model;
}

class VadTest : public hubtest::HubTest {
protected:
    std::shared_ptr<platform::ml::MLModel> load(const OnnxBuilder& graph, const std::string& name = "vad") {
        return platform::ml::MLModel::load(testsupport::writeCompiledBundle(folder / "local", name, graph));
    }
    // A manager over the probe model with the given default threshold.
    VadManager probe(float threshold = 0.85f) {
        VadConfig config;
        config.defaultThreshold = threshold;
        return VadManager(config, load(probeModel()));
    }
};

// Wraps bare probabilities as results with voice inactive and an initial state, so segmentation
// can be tested without running a model.
std::vector<VadResult> scriptedResults(const std::vector<float>& probabilities) {
    std::vector<VadResult> results;
    for (float p : probabilities) results.push_back({p, false, 0, VadState::initial()});
    return results;
}

// A run of chunks all at speech, with the listed indices overwritten. For example, filled(20, 0,
// {{10, 0.9}}) has speech only in chunk 10.
std::vector<float> filled(std::size_t chunks, float speech, std::initializer_list<std::pair<std::size_t, float>> except) {
    std::vector<float> p(chunks, speech);
    for (const auto& [index, value] : except) p[index] = value;
    return p;
}

}  // namespace

TEST(VadTypes, DefaultsThresholdsAndSegments) {
    const auto initial = VadState::initial();
    EXPECT_EQ(initial.hiddenState, std::vector<float>(128, 0.0f));
    EXPECT_EQ(initial.cellState, std::vector<float>(128, 0.0f));
    EXPECT_EQ(initial.context, std::vector<float>(64, 0.0f));
    VadSegmentationConfig config;
    // With no explicit negative threshold, it is the threshold minus 0.15 but not below 0.01, as
    // the 0.1 case shows.
    EXPECT_FLOAT_EQ(config.effectiveNegativeThreshold(0.85f), 0.85f - 0.15f);
    EXPECT_FLOAT_EQ(config.effectiveNegativeThreshold(0.1f), 0.01f);
    config.negativeThreshold = 0.5f;
    // An explicit negative threshold fixes the speech threshold at that value plus 0.15, capped at
    // 1.
    EXPECT_FLOAT_EQ(config.speechThreshold(0.85f), 0.5f + 0.15f);
    config.negativeThreshold = 0.95f;
    EXPECT_FLOAT_EQ(config.speechThreshold(0.85f), 1.0f);
    const VadSegment segment{1.25, 2.5};
    // Sample positions are seconds times the rate: 1.25 s at 16 kHz is sample 20000.
    EXPECT_EQ(segment.startSample(16000), 20000);
    EXPECT_EQ(segment.endSample(16000), 40000);
    EXPECT_EQ(segment.sampleCount(16000), 20000);
    // A time too large to convert to a sample index throws rather than wrapping.
    EXPECT_THROW((VadSegment{0, 1e300}.endSample(16000)), std::out_of_range);
    EXPECT_EQ(VadError::modelProcessingFailed("abc").localizedDescription(), "Model processing failed: abc");
    // The constructor rejects a negative first argument and 1.5 in the optional argument.
    EXPECT_THROW(VadSegmentationConfig(-1, 0.75, 14, 0.1, 0.3f, std::nullopt, 0.15f, 0.098, true),
                 platform::InvalidValueError);
    EXPECT_THROW(VadSegmentationConfig(0.1, 0.75, 14, 0.1, 0.3f, 1.5f, 0.15f, 0.098, true),
                 platform::InvalidValueError);
}

TEST_F(VadTest, ChunkShapingContextAndStateThreading) {
    auto manager = probe();
    std::vector<float> ramp(5000);
    for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i) / 10000.0f;
    // A 5000-sample chunk is cut to 4096. The probability is sample 4095, the next context is
    // samples 4032 to 4095, and the hidden state goes from zeros to ones in one step.
    const auto cut = manager.processChunk(ramp);
    EXPECT_FLOAT_EQ(cut.probability, ramp[4095]);
    EXPECT_EQ(cut.outputState.context, std::vector<float>(ramp.begin() + 4032, ramp.begin() + 4096));
    EXPECT_EQ(cut.outputState.hiddenState, std::vector<float>(128, 1.0f));
    // A 1000-sample chunk still scores its own last sample, and an empty chunk scores 0.
    EXPECT_EQ(manager.processChunk(std::span<const float>(ramp.data(), 1000)).probability, ramp[999]);
    EXPECT_EQ(manager.processChunk({}).probability, 0.0f);

    // 4097 samples make one full chunk and a one-sample remainder.
    ramp.resize(4097);
    const auto results = manager.processAudioSamples(ramp);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_FLOAT_EQ(results[1].probability, ramp[4096]);  // one sample repeated
    // State is carried from chunk to chunk, so two steps give a hidden state of 2 and a cell state
    // of 4.
    EXPECT_EQ(results[1].outputState.hiddenState, std::vector<float>(128, 2.0f));
    EXPECT_EQ(results[1].outputState.cellState, std::vector<float>(128, 4.0f));
    EXPECT_EQ(results[1].outputState.context, std::vector<float>(64, ramp[4096]));

    auto exact = probe(0.5f);
    const std::vector<float> half(4096, 0.5f);
    // A probability exactly equal to the threshold counts as voice.
    EXPECT_TRUE(exact.processChunk(half).isVoiceActive);

    // A manager built without a model returns nothing for empty input, but throws notInitialized
    // for any audio.
    VadManager without(true, VadConfig{});
    EXPECT_FALSE(without.isAvailable());
    EXPECT_TRUE(without.processAudioSamples({}).empty());
    for (auto call : {std::function<void()>([&] { without.processChunk(half); }),
                      std::function<void()>([&] { without.processAudioSamples(half); })}) {
        try {
            call();
            FAIL();
        } catch (const VadError& error) {
            EXPECT_EQ(error.kind(), VadError::Kind::notInitialized);
            EXPECT_EQ(error.localizedDescription(), "VAD system not initialized");
        }
    }
}

TEST_F(VadTest, OutputLookupBySubstringAndMissingOutputs) {
    // The probability output is found by a case-insensitive substring match on vad_output.
    VadManager substring(VadConfig{}, load(probeModel("VAD_OUTPUT_probability"), "substring"));
    const std::vector<float> p(4096, 0.75f);
    EXPECT_FLOAT_EQ(substring.processChunk(p).probability, 0.75f);
    // When one output matches exactly and another only contains the name, the exact one (0.25) is
    // used.
    VadManager exact(VadConfig{}, load(probeModel("xvad_outputx", true), "exact"));
    EXPECT_FLOAT_EQ(exact.processChunk(p).probability, 0.25f);

    OnnxBuilder stateless;
    stateless.input("audio_input", f32, {1, 4160})
        .input("hidden_state", f32, {1, 128})
        .input("cell_state", f32, {1, 128})
        .node("Identity", {"hidden_state"}, {"new_hidden_state"})
        .node("Identity", {"cell_state"}, {"new_cell_state"})
        .output("new_hidden_state", f32, {1, 128})
        .output("new_cell_state", f32, {1, 128});
    // A model with only the state outputs has no probability to read, and this is reported as a
    // processing failure.
    VadManager missing(VadConfig{}, load(stateless, "missing"));
    try {
        missing.processChunk(p);
        FAIL();
    } catch (const VadError& error) {
        EXPECT_EQ(error.kind(), VadError::Kind::modelProcessingFailed);
        EXPECT_EQ(error.message(), "Model processing failed: No VAD output");
    }
}

TEST(VadSegmentation, ScriptedProbabilityExamples) {
    VadManager manager(true, VadConfig{});
    const VadSegmentationConfig defaults;
    // No results, or zero total samples, give no segments. Twenty chunks at 0.8 stay below the
    // speech threshold.
    EXPECT_TRUE(manager.segmentSpeech(std::vector<VadResult>{}, 4096, defaults).empty());
    EXPECT_TRUE(manager.segmentSpeech(scriptedResults({0.9f}), 0, defaults).empty());
    EXPECT_TRUE(manager.segmentSpeech(scriptedResults(std::vector<float>(20, 0.8f)), 20 * 4096, defaults).empty());

    auto one = manager.segmentSpeech(scriptedResults({0.9f}), 4096, defaults);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_DOUBLE_EQ(one[0].startTime, 0);
    // Padding is clipped to the audio, so the single chunk spans 0 to 0.256 s, exactly its own
    // length.
    EXPECT_DOUBLE_EQ(one[0].endTime, 0.256);

    auto tenth = manager.segmentSpeech(scriptedResults(filled(20, 0.0f, {{10, 0.9f}})), 20 * 4096, defaults);
    ASSERT_EQ(tenth.size(), 1u);
    // Chunk 10 runs from 40960 to 45056, and 1600 samples of padding on each side give 39360 and
    // 46656.
    EXPECT_DOUBLE_EQ(tenth[0].startTime, 39360 / 16000.0);
    EXPECT_DOUBLE_EQ(tenth[0].endTime, 46656 / 16000.0);

    // Uninterrupted speech is cut at chunk 53; the next stretch starts at chunk 54.
    auto forced = manager.segmentSpeech(scriptedResults(std::vector<float>(80, 0.95f)), 80 * 4096, defaults);
    ASSERT_GE(forced.size(), 2u);
    EXPECT_DOUBLE_EQ(forced[0].startTime, 0);
    // 217088 = 53 x 4096, to which the padding is added.
    EXPECT_DOUBLE_EQ(forced[0].endTime, (217088 + 1600) / 16000.0);
    EXPECT_DOUBLE_EQ(forced[1].startTime, (54 * 4096 - 1600) / 16000.0);
    EXPECT_DOUBLE_EQ(forced.back().endTime, 80 * 4096 / 16000.0);  // never past the audio

    // A short pause deep enough beats a longer, shallower one; without such a pause the most recent or the
    // longest one is chosen.
    const auto pauses = [](float shortDepth) {
        // In speech at 0.95, chunks 10 and 11 form a two-chunk pause at 0.5, and chunk 30 is a
        // one-chunk pause of the given depth.
        return scriptedResults(filled(70, 0.95f, {{10, 0.5f}, {11, 0.5f}, {30, shortDepth}}));
    };
    const auto firstEnd = [&](const std::vector<VadResult>& results, const VadSegmentationConfig& config) {
        return manager.segmentSpeech(results, 70 * 4096, config).front().endTime;
    };
    // At depth 0.2 the one-chunk pause at chunk 30 is chosen. At depth 0.5 the two-chunk pause at
    // chunk 10 wins, but with the option off the later pause at chunk 30 is taken.
    EXPECT_DOUBLE_EQ(firstEnd(pauses(0.2f), defaults), (30 * 4096 + 1600) / 16000.0);
    EXPECT_DOUBLE_EQ(firstEnd(pauses(0.5f), defaults), (10 * 4096 + 1600) / 16000.0);
    VadSegmentationConfig recent;
    recent.useMaxPossibleSilenceAtMaxSpeech = false;
    EXPECT_DOUBLE_EQ(firstEnd(pauses(0.5f), recent), (30 * 4096 + 1600) / 16000.0);

    // Two stretches closer than two paddings share the gap.
    VadSegmentationConfig close;
    close.minSilenceDuration = 0;
    close.speechPadding = 0.2;
    // With 0.2 s padding (3200 samples), both paddings would overlap across the 4096-sample gap,
    // so the cut falls at its middle: 4096 + 2048 = 6144.
    auto shared = manager.segmentSpeech(scriptedResults({0.9f, 0.1f, 0.9f, 0.1f}), 4 * 4096, close);
    ASSERT_EQ(shared.size(), 2u);
    EXPECT_DOUBLE_EQ(shared[0].endTime, 6144 / 16000.0);
    EXPECT_DOUBLE_EQ(shared[1].startTime, 6144 / 16000.0);

    // An explicit negative threshold sets the speech threshold to 0.65, whatever the detector's default.
    VadSegmentationConfig explicitThreshold;
    explicitThreshold.negativeThreshold = 0.5f;
    // 0.66 clears the 0.65 speech threshold and 0.64 does not.
    EXPECT_EQ(manager.segmentSpeech(scriptedResults({0.66f}), 4096, explicitThreshold).size(), 1u);
    EXPECT_TRUE(manager.segmentSpeech(scriptedResults({0.64f}), 4096, explicitThreshold).empty());
}

TEST_F(VadTest, StreamingEvents) {
    auto manager = probe();
    const VadSegmentationConfig defaults;
    const auto chunk = [](float p, std::size_t size = 4096) { return std::vector<float>(size, p); };
    auto state = manager.makeStreamState();
    // The tests expect the last two arguments to control whether an event carries a time and to
    // how many digits it is rounded. Speech in the first chunk starts at sample 0.
    auto result = manager.processStreamingChunk(chunk(0.9f), state, defaults, true, 3);
    ASSERT_TRUE(result.event);
    EXPECT_TRUE(result.event->isStart());
    EXPECT_EQ(result.event->sampleIndex, 0);
    // Each call returns the new state, which must be passed into the next call.
    state = result.state;
    EXPECT_FALSE(manager.processStreamingChunk(chunk(0.9f), state, defaults).event);  // still speech: nothing
    state = manager.processStreamingChunk(chunk(0.9f), state, defaults).state;
    // Silence, a chunk between the thresholds (the pause runs on), silence: the end comes with the fourth.
    const std::vector<float> tail = {0.1f, 0.8f, 0.1f};
    for (float p : tail) {
        result = manager.processStreamingChunk(chunk(p), state, defaults, true, 3);
        EXPECT_FALSE(result.event) << p;
        state = result.state;
    }
    result = manager.processStreamingChunk(chunk(0.1f), state, defaults, true, 3);
    ASSERT_TRUE(result.event);
    EXPECT_TRUE(result.event->isEnd());
    EXPECT_EQ(result.event->sampleIndex, 2 * 4096 + 1600);  // the first silent chunk plus the padding
    // 9792 / 16000 = 0.612, kept at three digits.
    EXPECT_DOUBLE_EQ(*result.event->time, 0.612);

    // The Part's example: speech in chunk 0, silence from chunk 1 on: the end at 5,696 with chunk 4.
    state = manager.makeStreamState();
    state = manager.processStreamingChunk(chunk(0.9f), state, defaults).state;
    for (int i = 1; i <= 3; ++i) state = manager.processStreamingChunk(chunk(0.1f), state, defaults).state;
    result = manager.processStreamingChunk(chunk(0.1f), state, defaults, true, 1);
    // 5696 = 4096 + 1600, and 0.356 s shows as 0.4 when rounded to one digit.
    EXPECT_EQ(result.event->sampleIndex, 5696);
    EXPECT_DOUBLE_EQ(*result.event->time, 0.4);

    // Speech after a short pause clears it, so the next pause is measured afresh.
    state = manager.makeStreamState();
    state = manager.processStreamingChunk(chunk(0.9f), state, defaults).state;
    state = manager.processStreamingChunk(chunk(0.1f), state, defaults).state;
    // A silent chunk after speech sets a tentative end, which the next speech chunk clears.
    EXPECT_TRUE(state.tempEndSample);
    state = manager.processStreamingChunk(chunk(0.9f), state, defaults).state;
    EXPECT_FALSE(state.tempEndSample);

    // A short chunk advances the count by its real length, and with the flag false the event
    // carries no time.
    const auto small = manager.processStreamingChunk(chunk(0.9f, 1000), manager.makeStreamState(), defaults, false, 1);
    EXPECT_EQ(small.state.processedSamples, 1000);
    EXPECT_EQ(small.event->sampleIndex, 0);
    EXPECT_FALSE(small.event->time);
}

TEST_F(VadTest, ConversationSpeechFromTheHub) {
    const fs::path hub = folder / "hub";
    // The bundle name and repository are the ones the manager downloads from. Given a base folder,
    // it stores the model under Models/silero-vad.
    testsupport::writeCompiledBundle(hub, "silero-vad-unified-256ms-v6.2.1", diarizationtest::vadModel());
    server.serveHubRepository("Vornhall/silero-vad-coreml", hub);
    VadManager manager(VadConfig{}, folder / "base");
    EXPECT_TRUE(manager.isAvailable());
    EXPECT_TRUE(fs::exists(folder / "base/Models/silero-vad/silero-vad-unified-256ms-v6.2.1.mlmodelc"));

    const auto& conversation = testsupport::conversation();
    const auto segments = manager.segmentSpeech(conversation.samples);
    // Reference and detection are compared on 10 ms frames. The error is missed plus falsely
    // detected speech over reference speech, and must be at most 15%.
    const auto frames = static_cast<std::size_t>(conversation.duration * 100) + 1;
    std::vector<char> reference(frames, 0), detected(frames, 0);
    for (const auto& s : conversation.reference) {
        for (auto f = static_cast<std::size_t>(s.start * 100); f < std::min(frames, static_cast<std::size_t>(s.end * 100)); ++f) reference[f] = 1;
    }
    for (const auto& s : segments) {
        for (auto f = static_cast<std::size_t>(s.startTime * 100); f < std::min(frames, static_cast<std::size_t>(s.endTime * 100)); ++f) detected[f] = 1;
    }
    double missed = 0, falseAlarm = 0, speech = 0;
    for (std::size_t f = 0; f < frames; ++f) {
        speech += reference[f];
        missed += reference[f] && !detected[f];
        falseAlarm += !reference[f] && detected[f];
    }
    const double error = (missed + falseAlarm) / speech;
    std::cout << "conversation speech/non-speech error " << error << " (missed " << missed / 100 << " s, false alarm "
              << falseAlarm / 100 << " s)" << std::endl;
    EXPECT_LE(error, 0.15);
    // segmentSpeechAudio returns one piece per segment, each as long as the segment's sample count
    // at 16 kHz.
    const auto pieces = manager.segmentSpeechAudio(conversation.samples);
    ASSERT_EQ(pieces.size(), segments.size());
    EXPECT_EQ(pieces.front().size(), static_cast<std::size_t>(segments.front().sampleCount(16000)));
}
