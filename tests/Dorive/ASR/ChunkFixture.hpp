#pragma once

#include "Dorive/ASR/Parakeet/SlidingWindow/TDT/AsrManager.hpp"
#include "Dorive/ASR/Parakeet/SlidingWindow/TDT/ChunkProcessor.hpp"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace chunktest {

// One window an engine was asked to decode.
struct WindowCall {
    int originalLength = 0;
    int actualAudioFrames = 0;
    int contextFrameAdjustment = 0;
    bool isLastChunk = false;
    int globalFrameOffset = 0;
    std::optional<int> emitTokensAfterGlobalFrame;
    std::optional<int> initialTimeIndexOverride;
    std::size_t worker = 0;
    std::size_t paddedLength = 0;
    float firstSample = 0;
};

// What every engine of one pool shares: the calls in arrival order and the answer to give.
struct Recorder {
    std::mutex mutex;
    std::vector<WindowCall> calls;
    // Tokens of a window (global frames); by default none.
    std::function<dorive::TdtHypothesis(const WindowCall&)> answer = [](const WindowCall&) { return dorive::TdtHypothesis{}; };
    std::chrono::milliseconds work{0};
    // How long a call waits for a second one to be in flight beside it, so that a test of parallel workers
    // does not rely on the scheduler of a loaded machine to let them overlap.
    std::chrono::milliseconds waitForCompany{0};
    std::atomic<int> inFlight{0};
    std::atomic<int> maxInFlight{0};
    std::vector<std::atomic<int>> busy = std::vector<std::atomic<int>>(16);
    std::atomic<bool> overlapOnOneWorker{false};
    std::atomic<std::size_t> clones{0};

    std::vector<WindowCall> snapshot() {
        std::lock_guard lock(mutex);
        return calls;
    }
};

// An engine whose window decodes are recorded and answered by the test, not run through models.
class RecordingEngine : public dorive::AsrManager {
public:
    RecordingEngine(std::shared_ptr<Recorder> recorder, dorive::AsrModelVersion version,
                    dorive::ASRConfig config = dorive::ASRConfig::defaultConfig(), dorive::Vocabulary vocabulary = {},
                    std::size_t index = 0)
        : dorive::AsrManager(config, modelsOf(version, std::move(vocabulary))), recorder_(std::move(recorder)), index_(index) {}

    std::shared_ptr<dorive::AsrManager> makeWorkerClone() const override {
        return std::make_shared<RecordingEngine>(recorder_, *modelVersion(), config(), *vocabulary(), ++recorder_->clones);
    }

    InferenceResult executeMLInferenceWithTimings(const std::vector<float>& samples, std::optional<int> originalLength,
                                                  std::optional<int> actualAudioFrames, dorive::TdtDecoderState&,
                                                  int contextFrameAdjustment, bool isLastChunk, int globalFrameOffset,
                                                  std::optional<dorive::Language>,
                                                  std::optional<int> emitTokensAfterGlobalFrame,
                                                  std::optional<int> initialTimeIndexOverride, std::stop_token) override {
        WindowCall call{originalLength.value_or(0), actualAudioFrames.value_or(0), contextFrameAdjustment, isLastChunk,
                        globalFrameOffset, emitTokensAfterGlobalFrame, initialTimeIndexOverride, index_,
                        samples.size(), samples.empty() ? 0.0f : samples.front()};
        if (recorder_->busy[index_]++ > 0) recorder_->overlapOnOneWorker = true;
        const int now = ++recorder_->inFlight;
        for (int seen = recorder_->maxInFlight; now > seen && !recorder_->maxInFlight.compare_exchange_weak(seen, now);) {
        }
        {
            std::lock_guard lock(recorder_->mutex);
            recorder_->calls.push_back(call);
        }
        for (const auto until = std::chrono::steady_clock::now() + recorder_->waitForCompany;
             recorder_->maxInFlight < 2 && std::chrono::steady_clock::now() < until;)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(recorder_->work);
        --recorder_->inFlight;
        --recorder_->busy[index_];
        return {recorder_->answer(call), 188};
    }

private:
    static dorive::AsrModels modelsOf(dorive::AsrModelVersion version, dorive::Vocabulary vocabulary) {
        dorive::AsrModels models;
        models.version = version;
        models.vocabulary = std::move(vocabulary);
        return models;
    }

    std::shared_ptr<Recorder> recorder_;
    std::size_t index_;
};

// A hypothesis of the given (token, global frame) pairs, confidence 0.9, duration 1.
inline dorive::TdtHypothesis hypothesisOf(const std::vector<std::pair<int, int>>& tokens) {
    dorive::TdtHypothesis hypothesis;
    for (const auto& [token, frame] : tokens) {
        hypothesis.ySequence.push_back(token);
        hypothesis.timestamps.push_back(frame);
        hypothesis.tokenConfidences.push_back(0.9f);
        hypothesis.tokenDurations.push_back(1);
    }
    return hypothesis;
}

// The token ids of a run, in order.
inline std::vector<std::int64_t> tokenIds(const dorive::TokenRun& run) {
    std::vector<std::int64_t> result;
    for (const auto& token : run) result.push_back(token.token);
    return result;
}

// A source of the given length whose every read fails.
class FailingSource : public dorive::AudioSampleSource {
public:
    explicit FailingSource(std::int64_t count) : count_(count) {}
    std::int64_t sampleCount() const override { return count_; }
    void copySamples(float*, std::int64_t, std::int64_t) const override { throw std::runtime_error("unreadable"); }

private:
    std::int64_t count_;
};

// A processor over samples held in memory, with the engine's values.
inline dorive::ChunkProcessor processorOver(std::vector<float> samples) {
    dorive::ChunkProcessor processor;
    processor.totalSamples = static_cast<std::int64_t>(samples.size());
    processor.sampleSource = std::make_shared<dorive::ArrayAudioSampleSource>(std::move(samples));
    return processor;
}

}  // namespace chunktest
