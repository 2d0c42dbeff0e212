#pragma once

// The sliding-window engine over the tiny TDT set, with a TDT engine that runs the real models but lets a test
// see every window it is given, hold a window while the test acts, and fail chosen decode calls.

#include "../../TdtFixture.hpp"

#include "Dorive/ASR/Parakeet/ASRError.hpp"
#include "Dorive/ASR/Parakeet/SlidingWindow/SlidingWindowAsrManager.hpp"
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

}  // namespace slidingtest
