// Energy figures, padded windows, voice activity, silence chunking and moving results onto the recording.

#include "Dozoduz/Core/Audio/AudioProcessor.hpp"
#include "Dozoduz/Core/Audio/VADAudioChunker.hpp"
#include "Dozoduz/Core/Audio/VoiceActivityDetector.hpp"
#include "Dozoduz/Utilities/WhisperError.hpp"
#include "Platform/Numerics/VectorStatistics.hpp"

#include "DozoduzTestSupport.hpp"
#include "support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <stdexcept>

namespace dozoduz {
namespace {

// Returns `count` copies of `value`.
std::vector<float> constant(std::size_t count, float value) { return std::vector<float>(count, value); }

// Loud stretches and silent gaps, in samples, one after another starting with a loud one.
std::vector<float> pattern(const std::vector<std::size_t>& lengths) {
    std::vector<float> out;
    for (std::size_t i = 0; i < lengths.size(); ++i) {
        // Even entries are loud at 0.5 and odd entries are silent at 0.0. A zero length adds
        // nothing, so pattern({0, n}) starts silent.
        const auto part = constant(lengths[i], i % 2 == 0 ? 0.5f : 0.0f);
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

TEST(AudioFigures, EnergyRelativeEnergyAndVoiceInTheLastSeconds) {
    // avg is the root mean square; max and min are the largest and smallest magnitudes.
    const EnergyFigures figures = AudioProcessor::calculateEnergy(std::vector<float>{0.5f, -0.5f, 0.25f, -1.0f});
    EXPECT_FLOAT_EQ(figures.avg, std::sqrt((0.25f + 0.25f + 0.0625f + 1.0f) / 4));
    EXPECT_EQ(figures.max, 1.0f);
    EXPECT_EQ(figures.min, 0.25f);

    struct Relative {
        float rms;
        std::optional<float> reference;
        float expected;
    };
    // Without a reference, the mapping is linear from −60 dB (0) to 0 dB (1): 0.0316228 is −30 dB,
    // which gives 0.5. A reference of 0.001 (−60 dB) becomes the floor, so 0.01 (−40 dB) gives
    // 20/60 = 1/3. With a zero reference the floor is −160 dB, so 0.5 (about −6.02 dB) gives (160
    // − 6.02)/160 ≈ 0.9624.
    for (const Relative& c : {Relative{0.001f, std::nullopt, 0}, Relative{1.0f, std::nullopt, 1}, Relative{0.0316228f, std::nullopt, 0.5f},
                              Relative{0.01f, 0.001f, 1.0f / 3}, Relative{1.0f, 0.001f, 1}, Relative{0.0f, 0.001f, 0},
                              Relative{0.5f, std::numeric_limits<float>::infinity(), 0}, Relative{0.5f, 0.0f, 0.962371f}}) {  // a zero reference counts as -160 dB
        EXPECT_NEAR(AudioProcessor::calculateRelativeEnergy(constant(100, c.rms), c.reference), c.expected, 1e-5) << c.rms;
    }

    std::vector<float> energies(30, 0.0f);
    // With 3 s, index 25 is not examined but index 19 is.
    energies[25] = 0.9f;  // among the newest ten of thirty: left out
    EXPECT_FALSE(AudioProcessor::isVoiceDetected(energies, 3.0f, 0.3f));
    energies[19] = 0.9f;
    EXPECT_TRUE(AudioProcessor::isVoiceDetected(energies, 3.0f, 0.3f));
    EXPECT_FALSE(AudioProcessor::isVoiceDetected(energies, 0.05f, 0.3f));  // less than one entry
    EXPECT_TRUE(AudioProcessor::isVoiceDetected({0, 0, 0, 0, 0.9f}, 2.0f, 0.3f));  // five entries: all kept
    // Voice needs an energy strictly above the threshold; 0.3 against 0.3 is not enough.
    EXPECT_FALSE(AudioProcessor::isVoiceDetected({0.3f}, 1.0f, 0.3f));             // strictly above
    EXPECT_TRUE(AudioProcessor::requestRecordPermission());
}

TEST(AudioFigures, PaddedWindowsAndTheWaveformImage) {
    dozoduztest::CapturedLog log;
    AudioProcessor processor;
    std::vector<float> samples(10);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = float(i);
    // Six samples remain from index 4, so the rest is zero-padded to 8. With (2, 3) the window is
    // [2, 3, 4].
    const auto window = processor.padOrTrimAudio(samples, 4, 8);
    ASSERT_TRUE(window);
    EXPECT_EQ(window->shape(), std::vector<std::int64_t>{8});
    EXPECT_EQ(std::vector<float>(window->data<float>(), window->data<float>() + 8), (std::vector<float>{4, 5, 6, 7, 8, 9, 0, 0}));
    EXPECT_EQ(processor.padOrTrimAudio(samples, 2, 3)->data<float>()[2], 4.0f);
    // Start 10 equals the size, a start of −1 is negative, the audio may be empty, or the length
    // may be 0. Each of these four refuses, and three of them log the line counted below.
    EXPECT_FALSE(processor.padOrTrimAudio(samples, 10, 8));
    EXPECT_FALSE(processor.padOrTrimAudio(samples, -1, 8));
    EXPECT_FALSE(processor.padOrTrimAudio({}, 0, 8));
    EXPECT_FALSE(processor.padOrTrimAudio(samples, 0, 0));
    EXPECT_EQ(log.count("startIndex is outside the buffer size"), 3u);
    const auto output = processor.padOrTrim(samples, 0, 16);
    EXPECT_EQ(multiArrayOf(output.get())->count(), 16);

    // A width of 2.9 truncates to 2, so a row is 2 floats = 8 bytes. 2 × 5 × 4 = 40 bytes is
    // exactly the ten samples.
    const auto image = processor.createWaveformImage(samples, {2.9, 5});
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width(), 2);
    EXPECT_EQ(image->layout().bytesPerRow, 8);
    EXPECT_EQ(std::memcmp(image->bytes().data(), samples.data(), 40), 0);  // the samples' own bytes
    EXPECT_FALSE(processor.createWaveformImage(samples, {3, 5}));          // 60 bytes wanted, 40 there
    EXPECT_FALSE(processor.createWaveformImage(samples, {std::nan(""), 1}));
    EXPECT_FALSE(processor.createWaveformImage(samples, {1e300, 1}));
}

TEST(VoiceActivity, FramesThresholdSilencesAndVoicedRanges) {
    // Frames of 100 samples, no overlap, energy threshold 0.02.
    const EnergyVAD vad(16000, 100, 0, 0.02f);
    // A frame exactly at the threshold is silent; the last, short frame still counts.
    std::vector<float> audio = constant(100, 0.02f);
    const auto loud = constant(100, 0.5f);
    audio.insert(audio.end(), loud.begin(), loud.end());
    audio.insert(audio.end(), 30, 0.5f);
    // 230 samples give frames of 100, 100 and 30.
    EXPECT_EQ(vad.voiceActivity(audio), (std::vector<bool>{false, true, true}));
    EXPECT_EQ(vad.calculateActiveChunks(audio), (std::vector<SampleRange>{{100, 230}}));  // ends at the audio's end
    EXPECT_TRUE(vad.voiceActivity({}).empty());
    EXPECT_TRUE(vad.calculateActiveChunks(constant(1000, 0)).empty());
    // Index 3 is 3 × 100 = 300 samples. Index 8 is 800 samples, and 800 / 16000 = 0.05 s.
    EXPECT_EQ(vad.voiceActivityIndexToAudioSampleIndex(3), 300);
    EXPECT_EQ(vad.voiceActivityIndexToSeconds(8), 0.05f);

    // Overlap: a frame also takes in the samples after it.
    EXPECT_EQ(EnergyVAD(16000, 100, 100, 0.02f).voiceActivity(pattern({0, 150, 50})), (std::vector<bool>{true, true}));

    struct Silence {
        std::vector<bool> frames;
        std::optional<SampleRange> longest;
    };
    // The result is a half-open range of frame indexes for the longest run of silent frames, or
    // nullopt when there is none. In a tie, the earlier run wins, so {1, 3} beats {4, 6}.
    for (const Silence& c : {Silence{{}, std::nullopt}, Silence{{true, true}, std::nullopt}, Silence{{false}, SampleRange{0, 1}},
                             Silence{{true, false, false, true, false, false}, SampleRange{1, 3}},
                             Silence{{false, true, false, false, false}, SampleRange{2, 5}}}) {
        EXPECT_EQ(vad.findLongestSilence(c.frames), c.longest);
    }

    // 0.1 s × 16000 = 1600 samples, and 0.05 s gives 800.
    EXPECT_EQ(EnergyVAD::withSeconds(16000, 0.1f, 0.05f, 0.02f).frameLengthSamples, 1600);
    EXPECT_EQ(EnergyVAD::withSeconds(16000, 0.1f, 0.05f, 0.02f).frameOverlapSamples, 800);
    // A non-finite frame length is refused when built; a zero frame length is refused on use.
    EXPECT_THROW(EnergyVAD::withSeconds(16000, std::numeric_limits<float>::infinity(), 0, 0.02f), WhisperError);
    EXPECT_THROW(EnergyVAD(16000, 0, 0, 0.02f).voiceActivity(audio), WhisperError);
    // The base detector has no voice-activity rule of its own and throws `logic_error`.
    EXPECT_THROW(VoiceActivityDetector(16000, 100, 0).voiceActivity(audio), std::logic_error);
    EXPECT_THROW(AudioProcessor::calculateVoiceActivityInChunks(audio, 5, 100, 0, 0.02f), WhisperError);
    // The pattern is 3200 loud, 4800 silent and 1600 loud, so the voiced ranges are [0, 3200) and
    // [8000, 9600).
    EXPECT_EQ(AudioProcessor::calculateNonSilentChunks(pattern({3200, 4800, 1600})), (std::vector<SampleRange>{{0, 3200}, {8000, 9600}}));
}

TEST(SilenceChunking, CutsInTheLongestPauseOfEachWindowsSecondHalf) {
    // 1000 samples of padding, with frames of 100 samples at threshold 0.02.
    const VADAudioChunker chunker(1000, std::make_shared<EnergyVAD>(16000, 100, 0, 0.02f));
    // Short audio: one chunk, whatever the clips.
    const auto shortAudio = pattern({500, 500});
    // 1000 samples is no longer than the window, so it becomes one chunk at 0 and the clip list is
    // not applied.
    const auto whole = chunker.chunkAll(shortAudio, 1000, DecodingOptions({.clipTimestamps = {0.01f}}));
    ASSERT_EQ(whole.size(), 1u);
    EXPECT_EQ(whole[0].seekOffsetIndex, 0);
    EXPECT_EQ(whole[0].audioSamples.size(), 1000u);

    // No pause in the second half: the chunk is exactly the window.
    const auto noPause = chunker.chunkAll(constant(25000, 0.5f), 10000, std::nullopt);
    ASSERT_EQ(noPause.size(), 3u);
    EXPECT_EQ(noPause[0].audioSamples.size(), 10000u);
    EXPECT_EQ(noPause[2].seekOffsetIndex, 20000);
    EXPECT_EQ(noPause[2].audioSamples.size(), 5000u);

    // Two equally long pauses in the searched half: the cut goes into the middle of the earlier one.
    const auto twoPauses = pattern({6000, 1000, 1000, 1000, 3000, 8000});
    const auto cut = chunker.chunkAll(twoPauses, 10000, std::nullopt);
    ASSERT_GE(cut.size(), 2u);
    EXPECT_EQ(cut[0].audioSamples.size(), 6500u);
    EXPECT_EQ(cut[1].seekOffsetIndex, 6500);

    // The last padding's worth of a clip is not made into a chunk.
    const auto tail = chunker.chunkAll(constant(10500, 0.5f), 10000, std::nullopt);
    ASSERT_EQ(tail.size(), 1u);
    EXPECT_EQ(tail[0].audioSamples.size(), 10000u);
}

TEST(SilenceChunking, ClipsOutsideTheAudio) {
    const VADAudioChunker chunker(1000, std::make_shared<EnergyVAD>(16000, 100, 0, 0.02f));
    const auto audio = constant(32000, 0.5f);  // two seconds
    // A clip ending past the audio is cut at its end.
    const auto cut = chunker.chunkAll(audio, 10000, DecodingOptions({.clipTimestamps = {1.5f, 9.0f}}));
    ASSERT_EQ(cut.size(), 1u);
    EXPECT_EQ(cut[0].seekOffsetIndex, 24000);
    EXPECT_EQ(cut[0].audioSamples.size(), 8000u);
    // 2.5 s is 40000 samples, past the 32000 available, and −0.5 s is negative. Both throw this
    // exact error.
    for (const std::vector<float>& clips : {std::vector<float>{2.5f, 9.0f}, std::vector<float>{-0.5f, 1.0f}}) {
        try {
            chunker.chunkAll(audio, 10000, DecodingOptions({.clipTimestamps = clips}));
            ADD_FAILURE() << clips[0];
        } catch (const WhisperError& error) {
            EXPECT_EQ(error, WhisperError::audioProcessingFailed("startIndex is outside the buffer size"));
        }
    }
    // A clip that lies past the audio and is too short for a chunk gives nothing and no failure.
    EXPECT_TRUE(chunker.chunkAll(audio, 10000, DecodingOptions({.clipTimestamps = {5.0f}})).empty());
}

TEST(SilenceChunking, SpeechIsCutInsideItsPauses) {
    testsupport::TemporaryFolder folder;
    const auto speech = folder / "speech.wav";
    // espeak-ng writes spoken sentences separated by 1.5 s breaks into a WAV file in the temporary
    // folder.
    dozoduztest::runTool("espeak-ng", {"-m", "-w", speech.string(),
                                       "<speak>The quick brown fox jumps over the lazy dog. <break time=\"1500ms\"/> "
                                       "Dictation turns spoken words into text. <break time=\"1500ms\"/> "
                                       "Long recordings are cut where the speaker pauses. <break time=\"1500ms\"/> "
                                       "Every chunk then goes to the model.</speak>"});
    const std::vector<float> audio = AudioProcessor::loadAudioAsFloatArray(speech.string());
    ASSERT_GT(audio.size(), 160000u);
    const VADAudioChunker chunker;  // the default: 16000 samples of padding, the default energy detector
    // Windows of 80000 samples, with the default padding and detector.
    const auto chunks = chunker.chunkAll(audio, 80000, std::nullopt);
    ASSERT_GE(chunks.size(), 3u);
    // Consecutive chunks meet exactly, with no gap or overlap, and none exceeds the window.
    for (std::size_t i = 0; i + 1 < chunks.size(); ++i) {
        const std::int64_t end = chunks[i].seekOffsetIndex + static_cast<std::int64_t>(chunks[i].audioSamples.size());
        EXPECT_EQ(chunks[i + 1].seekOffsetIndex, end);
        EXPECT_LE(chunks[i].audioSamples.size(), 80000u);
        // The cut lies in a pause: quiet on both sides of it.
        const auto around = std::span<const float>(audio).subspan(std::size_t(end - 800), 1600);
        EXPECT_LT(platform::numerics::rootMeanSquare(around), 0.01f) << "cut at " << end;
    }
}

std::shared_ptr<TranscriptionResult> resultWithOneSegment() {
    TranscriptionSegment segment;
    // Seek 100, times 1.0–2.5 s, one word at 1.0–1.5 s. The test can then watch every field shift.
    segment.seek = 100;
    segment.start = 1.0f;
    segment.end = 2.5f;
    segment.words = std::vector<WordTiming>{{" hi", {1}, 1.0f, 1.5f, 0.9f}};
    return std::make_shared<TranscriptionResult>("hi", std::vector<TranscriptionSegment>{segment}, "en");
}

TEST(SilenceChunking, ResultsMoveOntoTheWholeRecording) {
    dozoduztest::CapturedLog log;
    using Results = std::vector<std::shared_ptr<TranscriptionResult>>;
    const auto first = resultWithOneSegment();
    const auto second = resultWithOneSegment();
    // Chunk offsets step by 480000 samples, which is 30 s at 16 kHz.
    const std::vector<AudioChunk> chunks{{0, {}}, {480000, {}}, {960000, {}}, {1440000, {}}};
    // Results are shifted in place and returned by identity. The failed chunk is logged with its
    // index and dropped, and the empty success adds nothing.
    const auto moved = AudioChunking::updateSeekOffsetsForResults(
        {Outcome<Results>::success({first}), Outcome<Results>::success({second}),
         Outcome<Results>::failure(std::make_exception_ptr(WhisperError::transcriptionFailed("Mel output is nil"))),
         Outcome<Results>::success({})},
        chunks);
    ASSERT_EQ(moved, (Results{first, second}));
    // Offset 0 leaves the first result's times as they were, with a seek time of 0.
    EXPECT_EQ(first->seekTime(), 0.0f);
    const TranscriptionSegment shifted = second->segments()[0];
    // Seek becomes 100 + 480000. Start, end and word times each gain 30 s, and the seek time
    // becomes 30 s.
    EXPECT_EQ(shifted.seek, 480100);
    EXPECT_EQ(shifted.start, 31.0f);
    EXPECT_EQ(shifted.end, 32.5f);
    EXPECT_EQ(shifted.words->front().end, 31.5f);
    EXPECT_EQ(second->seekTime(), 30.0f);
    EXPECT_EQ(log.count("Error transcribing chunk 2: Mel output is nil"), 1u);
    // No outcomes give no results, whatever the chunks.
    EXPECT_TRUE(AudioChunking::updateSeekOffsetsForResults({}, chunks).empty());
}

}  // namespace
}  // namespace dozoduz
