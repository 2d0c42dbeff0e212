#pragma once

// The sliding-window engine over the tiny TDT set, with a TDT engine that runs the real models but lets a test
// see every window it is given, hold a window while the test acts, and fail chosen decode calls.

#include "../../TdtFixture.hpp"

#include "Dorive/ASR/Parakeet/SlidingWindow/SlidingWindowAsrManager.hpp"
#include "Dorive/Shared/ASRError.hpp"
#include "Platform/Audio/PCMBuffer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <thread>
#include <vector>

namespace slidingtest {

// One decode call as the TDT engine saw it.
struct WindowCall {
    std::vector<float> samples;  // as handed over: zero-filled to 240,000
    int validLength = 0;
    bool isLastChunk = false;
    std::optional<int> emitFrom;
    std::optional<int> startFrame;
};

class SteeredEngine : public dorive::AsrManager {
public:
    explicit SteeredEngine(const dorive::ASRConfig& config) : dorive::AsrManager(config, std::nullopt) {}

    InferenceResult executeMLInferenceWithTimings(const std::vector<float>& samples, std::optional<int> originalLength,
                                                  std::optional<int> actualAudioFrames, dorive::TdtDecoderState& state,
                                                  int contextFrameAdjustment, bool isLastChunk, int globalFrameOffset,
                                                  std::optional<dorive::Language> language,
                                                  std::optional<int> emitTokensAfterGlobalFrame,
                                                  std::optional<int> initialTimeIndexOverride,
                                                  std::stop_token stop) override {
        std::size_t index = 0;
        {
            std::unique_lock lock(mutex_);
            index = calls_.size();
            calls_.push_back({samples, originalLength.value_or(-1), isLastChunk, emitTokensAfterGlobalFrame,
                              initialTimeIndexOverride});
            changed_.notify_all();
            changed_.wait(lock, [&] { return !holding_.contains(index); });
            if (failing_.contains(index)) throw dorive::ASRError::processingFailed("scripted failure of call " + std::to_string(index));
        }
        return dorive::AsrManager::executeMLInferenceWithTimings(samples, originalLength, actualAudioFrames, state,
                                                                 contextFrameAdjustment, isLastChunk, globalFrameOffset,
                                                                 language, emitTokensAfterGlobalFrame,
                                                                 initialTimeIndexOverride, stop);
    }

    // Decode calls (counted from 0) that throw, and that wait until released.
    void failCalls(std::set<std::size_t> calls) {
        std::lock_guard lock(mutex_);
        failing_ = std::move(calls);
    }
    void holdCall(std::size_t call) {
        std::lock_guard lock(mutex_);
        holding_.insert(call);
    }
    void release(std::size_t call) {
        std::lock_guard lock(mutex_);
        holding_.erase(call);
        changed_.notify_all();
    }
    // Blocks (at most 30 s) until the engine has been handed `count` calls.
    bool waitForCalls(std::size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return calls_.size() >= count; });
    }
    std::vector<WindowCall> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<WindowCall> calls_;
    std::set<std::size_t> failing_;
    std::set<std::size_t> holding_;
};

inline std::shared_ptr<platform::audio::PCMBuffer> pcm(std::span<const float> interleaved, double rate,
                                                       std::uint32_t channels, bool isInterleaved) {
    platform::audio::PCMFormat format{platform::audio::CommonFormat::pcmFormatFloat32, rate, channels, isInterleaved};
    const auto frames = static_cast<std::uint32_t>(interleaved.size() / channels);
    auto buffer = platform::audio::PCMBuffer::make(format, frames);
    for (std::uint32_t frame = 0; frame < frames; ++frame) {
        for (std::uint32_t channel = 0; channel < channels; ++channel) {
            buffer->floatChannel(channel)[frame * buffer->stride()] = interleaved[frame * channels + channel];
        }
    }
    buffer->setFrameLength(frames);
    return buffer;
}

// The samples pushed in uneven pieces (3,001 first, then varying), as a capture callback would.
inline void pushUnevenly(dorive::SlidingWindowAsrManager& manager, std::span<const float> samples) {
    for (std::size_t at = 0, piece = 3001; at < samples.size(); at += piece, piece = piece * 7 % 9973 + 500) {
        const auto n = std::min(piece, samples.size() - at);
        manager.streamAudio(*pcm(samples.subspan(at, n), 16000, 1, false));
    }
}

// Polls (at most 30 s) until the condition holds.
inline bool eventually(const std::function<bool()>& condition) {
    for (int i = 0; i < 3000; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

// A manager whose TDT engine is a SteeredEngine over the tiny set, started on the microphone.
struct SteeredStream {
    std::shared_ptr<SteeredEngine> engine;
    std::shared_ptr<dorive::SlidingWindowAsrManager> manager;

    SteeredStream(const dorive::AsrModels& models, const dorive::SlidingWindowAsrConfig& config,
                  std::shared_ptr<platform::Clock> clock = platform::Clock::system()) {
        manager = dorive::SlidingWindowAsrManager::make(config, std::move(clock), [this](const dorive::ASRConfig& settings) {
            engine = std::make_shared<SteeredEngine>(settings);
            return engine;
        });
        manager->loadModels(models);
        manager->startStreaming(dorive::AudioSource::microphone);
    }
    ~SteeredStream() {
        if (manager) manager->cancel();
    }
};

// 8 s centres with 2 s of context on each side, so every window starts on the encoder's frame grid:
// windows [0, 125), [75, 225), [175, 325) frames while streaming, [275, 375) at the end of a 30 s stream.
inline const dorive::SlidingWindowAsrConfig gridConfig(8.0, 1.0, 2.0, 2.0, 12.0, 0.85);

// Word w<code> at its frame (two frames of the code). Words 14 and 15 sit in window 0's right context, so window
// 1 gives them again and they must go as repeats; 23 and 20 lie before and after the last window's emission bound.
struct ScriptedWord {
    int code;
    int frame;
    float probability;
};
inline const std::vector<ScriptedWord> scriptedWords{
    {11, 10, 0.95f}, {12, 40, 0.95f}, {13, 70, 0.95f}, {14, 110, 0.95f}, {15, 118, 0.95f},
    {16, 150, 0.9f}, {17, 180, 0.9f},  {18, 230, 0.5f}, {19, 260, 0.95f}, {23, 290, 0.95f},
    {20, 310, 0.95f}, {21, 340, 0.95f}, {22, 360, 0.95f},
};
inline constexpr int scriptedFrames = 375;

inline testsupport::TdtJointScript scriptedJoint() {
    testsupport::TdtJointScript script;
    for (const auto& word : scriptedWords) {
        script.on(word.code, {word.code, word.probability, 1, {}, {}});
        script.on(word.code, word.code, {script.blankId, 1.0f, 1, {}, {}});
    }
    return script;
}

inline std::map<int, std::string> scriptedVocabulary() {
    std::map<int, std::string> vocabulary;
    for (const auto& word : scriptedWords) vocabulary[word.code] = tdttest::mark + "w" + std::to_string(word.code);
    return vocabulary;
}

inline std::vector<float> scriptedAudio(int frames = scriptedFrames) {
    std::vector<int> codes(static_cast<std::size_t>(frames), 0);
    for (const auto& word : scriptedWords) {
        for (int f = word.frame; f < word.frame + 2 && f < frames; ++f) codes[static_cast<std::size_t>(f)] = word.code;
    }
    return testsupport::audioForCodes(codes);
}

inline std::span<const float> framesOf(const std::vector<float>& audio, int from, int to) {
    return std::span<const float>(audio).subspan(static_cast<std::size_t>(from) * 1280,
                                                 static_cast<std::size_t>(to - from) * 1280);
}

}  // namespace slidingtest
