/*
 * Runs a segmentation model over an audio source in overlapping windows, gathered into batches of
 * up to 32 starts per model call. For each frame it turns the class scores into log-probabilities
 * and marks speakers as active from the powerset table. It collects every window into one
 * SegmentationOutput. All per-call state lives in SegmentationRun: the window cursor, a sliding
 * sample buffer that carries the overlap between consecutive windows, the chunk index, and the
 * statistics logged at the end. A chunk handler sees each window in order until it asks to stop,
 * and cancellation is checked before each batch and before each prediction.
 */
#include "Dorive/Diarizer/Offline/Segmentation/OfflineSegmentationProcessor.hpp"

#include "Dorive/Diarizer/Clustering/VDSPOperations.hpp"
#include "Dorive/Diarizer/Offline/Core/OfflineDiarizationError.hpp"
#include "Dorive/Diarizer/Offline/Utils/DiarizationSignposts.hpp"
#include "Dorive/Diarizer/Offline/Utils/ProfilingLog.hpp"
#include "Platform/Concurrency/ElapsedTime.hpp"
#include "Dorive/Shared/MLExtensions.hpp"
#include "Dorive/Shared/ZeroCopyFeatureProvider.hpp"
#include "Platform/Concurrency/CancellationError.hpp"
#include "Platform/ML/MLShapedArray.hpp"
#include "Platform/Text/Format.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>

namespace dorive {

using platform::ml::MLFeatureValue;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

namespace {

using Clock = std::chrono::steady_clock;
// Upper bound on window starts gathered per model call; a model that answers fewer gets smaller
// batches in runBatch.
constexpr std::size_t maxBatch = 32;
// Speakers per window; powerset members outside 0..2 are ignored when weights are set.
constexpr std::size_t localSpeakers = 3;
// Cut-offs for the winning-probability distribution; winningCounts has one counter per entry, so
// both arrays must keep the same length (9).
constexpr std::array<double, 9> winningThresholds = {0.5, 0.7, 0.8, 0.9, 0.95, 0.98, 0.99, 0.995, 0.999};

// Function-local static, built on first use and shared by every run for profiling lines.
const AppLogger& profilingLogger() {
    static const AppLogger shared("OfflineSegmentation");
    return shared;
}

// Quotes each name for the error message, e.g. {a, b} becomes ["a", "b"].
std::string listNotation(const std::vector<std::string>& names) {
    std::string text = "[";
    for (std::size_t i = 0; i < names.size(); ++i) text += (i ? ", \"" : "\"") + names[i] + "\"";
    return text + "]";
}

// Numeric form, e.g. {3, 0, 12} becomes "[3, 0, 12]".
template <typename T>
std::string listNotation(const std::vector<T>& values) {
    std::string text = "[";
    for (std::size_t i = 0; i < values.size(); ++i) text += (i ? ", " : "") + std::to_string(values[i]);
    return text + "]";
}

// The model's scores: the named output when it is a multi-array, else the first multi-array output.
std::shared_ptr<MLMultiArray> pickOutput(const platform::ml::MLFeatureProvider& output) {
    // The two preferred names are tried in this order before any other output.
    for (const char* name : {"segments", "log_probs"}) {
        if (const auto value = output.featureValue(name); value && value->multiArrayValue()) return value->multiArrayValue();
    }
    const auto names = output.featureNames();
    for (const auto& name : names) {
        if (const auto value = output.featureValue(name); value && value->multiArrayValue()) return value->multiArrayValue();
    }
    // Reached only when no output holds a multi-array; the message lists every output name seen.
    throw OfflineDiarizationError::processingFailed("Segmentation model missing expected multiarray output. Available: " +
                                                    listNotation(std::vector<std::string>(names.begin(), names.end())));
}

// Accumulated over the whole file for the debug summary.
struct Statistics {
    // Only classes 0..7 are tallied; an argmax or probability past index 7 is left out of these
    // arrays.
    std::array<std::int64_t, 8> classHistogram{};
    std::array<double, 8> classProbabilitySum{};
    std::array<std::int64_t, 9> winningCounts{};
    std::int64_t speechFrames = 0;
    std::int64_t maskFrames = 0;
    // Minimum starts at 1 and maximum at 0, so the first winning probability replaces both.
    double winningMinimum = 1.0;
    double winningMaximum = 0.0;
    double winningSum = 0;
    double emptyClassSum = 0;
    double prepareMilliseconds = 0;
    double predictionMilliseconds = 0;
    std::int64_t windowsPrepared = 0;
};

// One `process` call.
class SegmentationRun {
public:
    // The sample count is read once here; the source is expected not to change length during the
    // run.
    SegmentationRun(const OfflineSegmentationProcessor& processor, const AudioSampleSource& source,
                    const platform::ml::MLModel& model, const OfflineDiarizerConfig& config,
                    const OfflineSegmentationProcessor::ChunkHandler& handler, std::stop_token stop)
        : processor_(processor),
          source_(source),
          model_(model),
          config_(config),
          handler_(handler),
          stop_(std::move(stop)),
          total_(source.sampleCount()) {}

    SegmentationOutput run() {
        // An empty source fails before warm-up or any prediction.
        if (total_ <= 0) throw OfflineDiarizationError::noSpeechDetected();
        window_ = config_.samplesPerWindow();
        step_ = config_.samplesPerStep();
        processor_.logger.debug("Offline segmentation: chunkSize=" + std::to_string(window_) +
                                ", stepSize=" + std::to_string(step_) + ", totalSamples=" + std::to_string(total_));
        warmUp();
        buffer_.assign(static_cast<std::size_t>(window_), 0.0f);
        bool first = true;
        // Each pass gathers up to 32 starts, one step apart. Example: total 35000, step 10000
        // gives 0, 10000, 20000, 30000; at 30000 the next start would lie past the end, so
        // gathering stops. With total 40000, 30000 is still the last start, because 40000 fails
        // the next_ < total_ test.
        for (;;) {
            if (stop_.stop_requested()) throw platform::CancellationError();
            std::vector<std::int64_t> starts;
            while (!exhausted_ && next_ < total_ && starts.size() < maxBatch) {
                starts.push_back(next_);
                if (next_ > total_ - step_) {
                    exhausted_ = true;  // the following start lies at or past the end
                } else {
                    next_ += step_;
                }
            }
            // An empty first batch is an error; a later empty batch means every start has been
            // processed.
            if (starts.empty()) {
                if (first) throw OfflineDiarizationError::processingFailed("Segmentation produced no analysis windows");
                break;
            }
            first = false;
            runBatch(starts);
        }
        logStatistics();
        // Counts come from what was delivered; the speaker count is the fixed local count.
        output_.numChunks = static_cast<std::int64_t>(output_.logProbs.size());
        output_.numSpeakers = static_cast<std::int64_t>(localSpeakers);
        // The output is moved out, so a SegmentationRun serves one run() only.
        return std::move(output_);
    }

private:
    // The key holds both the batch size and the window length, so batches of different sizes never
    // share a key.
    std::shared_ptr<MLMultiArray> pooled(std::int64_t windows) const {
        return processor_.memoryOptimizer->getPooledBuffer(
            "offline_segmentation_audio_" + std::to_string(windows) + "_" + std::to_string(window_), {windows, 1, window_},
            MLMultiArrayDataType::float32);
    }

    std::shared_ptr<platform::ml::MLFeatureProvider> predict(const std::shared_ptr<MLMultiArray>& input) const {
        // The model reads the batch under the input name "audio".
        const ZeroCopyDiarizerFeatureProvider features({{"audio", MLFeatureValue(input)}});
        prefetchToNeuralEngine(*input);
        return model_.prediction(features);
    }

    // One all-zero window; a failure is only logged because the real run does not depend on the
    // warm-up.
    void warmUp() {
        try {
            auto input = processor_.memoryOptimizer->getPooledBuffer("offline_segmentation_warmup_" + std::to_string(window_),
                                                                     {1, 1, window_}, MLMultiArrayDataType::float32);
            std::fill_n(input->data<float>(), window_, 0.0f);
            predict(input);
        } catch (const std::exception& error) {
            processor_.logger.debug(std::string("Segmentation warmup skipped due to error: ") + error.what());
        }
    }

    // The window starting at `start` into the buffer: the overlap with the previous window slides forward and
    // only the new samples are read; any other window is read whole. Past the end stays zero.
    void fill(std::int64_t start) {
        float* buffer = buffer_.data();
        // Sliding needs an overlap (step below window), an earlier fill, and a start exactly one
        // step after the previous one. Example: window 10, step 4, previous start 0, start 4:
        // samples 4..9 move to the front and only samples 10..13 are read.
        if (step_ < window_ && filled_ && previousStart_ + step_ == start) {
            const std::int64_t keep = window_ - step_;
            std::memmove(buffer, buffer + step_, static_cast<std::size_t>(keep) * sizeof(float));
            const std::int64_t from = start + keep;
            // No samples are read once the new part lies past the end; the tail is zero-filled
            // instead.
            const std::int64_t count = from >= total_ ? 0 : std::min(total_ - from, step_);
            if (count > 0) source_.copySamples(buffer + keep, from, count);
            std::fill(buffer + keep + count, buffer + window_, 0.0f);
        } else {
            // start is always below total_ here, so count is positive; a short final window is
            // padded with zeros.
            const std::int64_t count = std::min(total_ - start, window_);
            source_.copySamples(buffer, start, count);
            std::fill(buffer + count, buffer + window_, 0.0f);
        }
        filled_ = true;
        previousStart_ = start;
    }

    // Fills every row first, then runs the model, possibly in smaller parts if the model answers
    // fewer windows.
    void runBatch(const std::vector<std::int64_t>& starts) {
        const auto n = static_cast<std::int64_t>(starts.size());
        auto input = pooled(n);
        const auto prepareStart = Clock::now();
        // Rows are placed by the array's own stride rather than the window length, in case rows
        // are padded.
        const std::int64_t rowStride = input->strides().front();
        for (std::int64_t i = 0; i < n; ++i) {
            // Fills run in start order, so consecutive windows (also across batches, because
            // previousStart_ persists) take the sliding path.
            fill(starts[static_cast<std::size_t>(i)]);
            std::copy(buffer_.begin(), buffer_.end(), input->data<float>() + i * rowStride);
        }
        statistics_.prepareMilliseconds += platform::millisecondsSince(prepareStart);
        statistics_.windowsPrepared += n;

        // A model that answers fewer windows than it was given gets the rest again, in batches of the size it
        // answered (one by one for a two-dimensional output).
        std::int64_t done = 0, batch = n;
        while (done < n) {
            const std::int64_t m = std::min(batch, n - done);
            auto part = input;
            // The first full attempt uses the input as is. Otherwise rows done..done+m are copied
            // into a buffer of m rows. Example: n = 32 and the model answers 8, so three more
            // calls of 8 rows follow.
            if (done > 0 || m < n) {
                part = pooled(m);
                const std::int64_t partStride = part->strides().front();
                for (std::int64_t i = 0; i < m; ++i) {
                    const float* row = input->data<float>() + (done + i) * rowStride;
                    std::copy(row, row + window_, part->data<float>() + i * partStride);
                }
            }
            if (stop_.stop_requested()) throw platform::CancellationError();
            std::shared_ptr<platform::ml::MLFeatureProvider> output;
            {
                const SignpostInterval interval(processor_.signposter, "Segmentation Model Prediction");
                const auto predictionStart = Clock::now();
                output = predict(part);
                statistics_.predictionMilliseconds += platform::millisecondsSince(predictionStart);
            }
            // decode reports the model's batch size, which may exceed the rows sent, so it is
            // clamped to m.
            const std::int64_t answered = std::min(decode(*output, starts, done, m), m);
            // Zero answered windows would never advance done, so this throws instead of looping.
            if (answered < 1) {
                throw OfflineDiarizationError::processingFailed("Segmentation model answered no window of a batch of " +
                                                                std::to_string(m));
            }
            done += answered;
            // The batch size only shrinks, so later parts use the smallest size the model has
            // answered.
            batch = std::min(batch, answered);
        }
    }

    // Decodes the windows the output holds (at most m, for starts[offset...]); returns how many it holds.
    std::int64_t decode(const platform::ml::MLFeatureProvider& output, const std::vector<std::int64_t>& starts,
                        std::int64_t offset, std::int64_t m) {
        const auto array = pickOutput(output);
        const auto& shape = array->shape();
        std::int64_t batch = 1, frames = 0, classes = 0;
        // A three-dimensional output is [batch, frames, classes]; a two-dimensional one is a
        // single window [frames, classes], so windows then go one at a time.
        if (shape.size() == 3) {
            batch = shape[0];
            frames = shape[1];
            classes = shape[2];
        } else if (shape.size() == 2) {
            frames = shape[0];
            classes = shape[1];
        } else {
            throw OfflineDiarizationError::processingFailed("Unexpected segmentation output shape " +
                                                            platform::ml::shapeDescription(shape));
        }
        const auto& powerset = processor_.powerset;
        // A shortfall is only logged; the class index is clamped to the last powerset entry
        // further down.
        if (static_cast<std::int64_t>(powerset.size()) < classes) {
            processor_.logger.error("Segmentation model returned " + std::to_string(classes) + " classes but only " +
                                    std::to_string(powerset.size()) + " powerset entries available");
        }
        // Frame length is the window duration divided among the frames, e.g. 10.0 s over 500
        // frames gives 0.02 s; the last decode's values are the ones kept in output_.
        const double frameDuration = config_.segmentation.windowDurationSeconds / static_cast<double>(frames);
        output_.numFrames = frames;
        output_.frameDuration = frameDuration;
        const std::int64_t count = std::min(batch, m);
        // With a batch dimension of 0 nothing is decoded and runBatch then throws.
        if (count < 1) return batch;
        // Read by the array's element type and strides.
        const platform::ml::MLShapedArray<float> scores(*array);
        // Frames are indexed as contiguous row-major [window][frame][class] in the scalars.
        const float* values = scores.scalars().data();
        const auto onset = static_cast<double>(config_.segmentation.speechOnsetThreshold);
        for (std::int64_t i = 0; i < count; ++i) {
            // Start in seconds, e.g. sample 48000 at 16000 Hz gives 3.0 s.
            const double chunkOffset = static_cast<double>(starts[static_cast<std::size_t>(offset + i)]) /
                                       static_cast<double>(config_.segmentation.sampleRate);
            std::vector<std::vector<float>> logProbs(static_cast<std::size_t>(frames));
            std::vector<std::vector<float>> weights(static_cast<std::size_t>(frames), std::vector<float>(localSpeakers, 0.0f));
            for (std::int64_t f = 0; f < frames; ++f) {
                const float* x = values + (i * frames + f) * classes;
                // Argmax over classes; on a tie the lower class index wins.
                std::size_t best = 0;
                float bestScore = std::numeric_limits<float>::lowest();
                for (std::int64_t c = 0; c < classes; ++c) {
                    if (x[c] > bestScore) {
                        bestScore = x[c];
                        best = static_cast<std::size_t>(c);
                    }
                }
                // Log-softmax: each score minus the log-sum-exp, so p sums to 1. Example: scores
                // {0, ln 3} give normaliser ln 4 and p = {0.25, 0.75}.
                const float normaliser = VDSPOperations::logSumExp(std::span<const float>(x, static_cast<std::size_t>(classes)));
                auto& l = logProbs[static_cast<std::size_t>(f)];
                l.resize(static_cast<std::size_t>(classes));
                std::vector<double> p(static_cast<std::size_t>(classes));
                for (std::size_t c = 0; c < l.size(); ++c) {
                    l[c] = x[c] - normaliser;
                    p[c] = std::exp(static_cast<double>(l[c]));
                }
                for (std::size_t c = 0; c < std::min<std::size_t>(8, p.size()); ++c) statistics_.classProbabilitySum[c] += p[c];
                if (best < 8) ++statistics_.classHistogram[best];
                // Weights are hard: every speaker in the winning powerset entry gets 1 and the
                // rest stay 0, e.g. class 4 ({0, 1}) marks speakers 0 and 1.
                const std::size_t entry = std::min<std::size_t>(best, powerset.size() - 1);
                bool active = false;
                for (std::int64_t speaker : powerset[entry]) {
                    if (speaker >= 0 && speaker < static_cast<std::int64_t>(localSpeakers)) {
                        weights[static_cast<std::size_t>(f)][static_cast<std::size_t>(speaker)] = 1.0f;
                        active = true;
                    }
                }
                // Winning-probability statistics cover only frames whose winning class names at
                // least one speaker.
                if (active && entry < p.size()) {
                    ++statistics_.speechFrames;
                    const double w = p[entry];
                    statistics_.winningMinimum = std::min(statistics_.winningMinimum, w);
                    statistics_.winningMaximum = std::max(statistics_.winningMaximum, w);
                    for (std::size_t t = 0; t < winningThresholds.size(); ++t) statistics_.winningCounts[t] += w >= winningThresholds[t];
                    statistics_.emptyClassSum += p.empty() ? 0.0 : p[0];
                    statistics_.winningSum += w;
                }
                // Class 0 is the empty powerset entry, so speech probability is 1 - p[0]. Example:
                // p[0] = 0.3 gives 0.7, which is counted when the onset is 0.5.
                const double speech = p.empty() ? 1.0 : std::clamp(1.0 - p[0], 0.0, 1.0);
                statistics_.maskFrames += speech >= onset;
            }
            deliver(chunkOffset, frameDuration, std::move(logProbs), std::move(weights));
        }
        return batch;
    }

    void deliver(double chunkOffset, double frameDuration, std::vector<std::vector<float>> logProbs,
                 std::vector<std::vector<float>> weights) {
        // The three vectors grow together, so one index refers to the same window in each.
        output_.chunkOffsets.push_back(chunkOffset);
        output_.logProbs.push_back(std::move(logProbs));
        output_.speakerWeights.push_back(std::move(weights));
        const auto& chunkWeights = output_.speakerWeights.back();
        // Once the handler returns anything but proceed it is not called again in this run, while
        // output_ still collects every window.
        if (handler_ && wantsChunks_) {
            SegmentationChunk chunk{index_, chunkOffset, frameDuration, output_.logProbs.back(), chunkWeights};
            wantsChunks_ = handler_(chunk) == SegmentationChunkContinuation::proceed;
        }
        // Only the first window's per-speaker frame counts are logged, as a sample.
        if (index_ == 0) {
            std::vector<std::int64_t> counts(localSpeakers, 0);
            const float onset = config_.segmentation.speechOnsetThreshold;
            for (const auto& row : chunkWeights) {
                for (std::size_t s = 0; s < localSpeakers; ++s) counts[s] += row[s] >= onset;
            }
            processor_.logger.debug("Chunk 0 speaker frame counts: " + listNotation(counts));
        }
        ++index_;
    }

    void logStatistics() const {
        const auto& logger = processor_.logger;
        const auto& s = statistics_;
        std::int64_t histogramTotal = 0;
        for (auto count : s.classHistogram) histogramTotal += count;
        // Skipped when no frame reached the histogram, which avoids a division by zero.
        if (histogramTotal >= 1) {
            // Speech frames here are those whose argmax is not class 0.
            const std::int64_t speech = histogramTotal - s.classHistogram[0];
            logger.debug(platform::format("Segmentation histogram: speechFrames=%lld totalFrames=%lld speechRatio=%.3f "
                                          "avgNonSpeechProb=%.3f",
                                          speech, histogramTotal,
                                          static_cast<double>(speech) / static_cast<double>(histogramTotal),
                                          s.classProbabilitySum[0] / static_cast<double>(histogramTotal)));
        }
        // Frames per window are taken from the last decode, times the number of windows.
        const std::int64_t chunkFrames = static_cast<std::int64_t>(output_.logProbs.size()) * output_.numFrames;
        if (chunkFrames >= 1) {
            logger.debug(platform::format("Segmentation mask speech frames = %lld / %lld (ratio=%.3f, speechSeconds\u2248%.1fs)",
                                          s.maskFrames, chunkFrames,
                                          static_cast<double>(s.maskFrames) / static_cast<double>(chunkFrames),
                                          static_cast<double>(s.maskFrames) * output_.frameDuration));
        }
        if (s.speechFrames >= 1) {
            const auto v = static_cast<double>(s.speechFrames);
            logger.debug(platform::format("Winning speaker probability stats: count=%lld, avg=%.3f, min=%.3f, max=%.3f",
                                          s.speechFrames, s.winningSum / v, s.winningMinimum, s.winningMaximum));
            std::string distribution;
            for (std::size_t t = 0; t < winningThresholds.size(); ++t) {
                distribution += (t ? ", " : "") + platform::format("\u2265%.3f:%lld", winningThresholds[t], s.winningCounts[t]);
            }
            logger.debug("Winning probability distribution " + distribution);
            logger.debug(platform::format("Empty-class probability on speech frames: avg=%.3f", s.emptyClassSum / v));
        }
        // At least 1 keeps the per-window averages finite when nothing was prepared.
        const auto windows = static_cast<double>(std::max<std::int64_t>(1, s.windowsPrepared));
        const std::string timings = platform::format(
            "Segmentation timings: windows=%lld prepareTotal=%.2fms (perWindow=%.4fms) predictionTotal=%.2fms "
            "(perWindow=%.4fms)",
            s.windowsPrepared, s.prepareMilliseconds, s.prepareMilliseconds / windows, s.predictionMilliseconds,
            s.predictionMilliseconds / windows);
        logger.debug(timings);
        // The timings line also goes to the shared profiling logger.
        emitProfilingLine(timings, profilingLogger());
    }

    const OfflineSegmentationProcessor& processor_;
    const AudioSampleSource& source_;
    const platform::ml::MLModel& model_;
    const OfflineDiarizerConfig& config_;
    const OfflineSegmentationProcessor::ChunkHandler& handler_;
    std::stop_token stop_;
    // Fixed at construction; all window and read bounds are checked against it.
    const std::int64_t total_;
    std::int64_t window_ = 0;
    // Overwritten in run() before use.
    std::int64_t step_ = 1;
    std::int64_t next_ = 0;
    // Set when the next start would lie past the end, ending the gathering of starts.
    bool exhausted_ = false;
    std::vector<float> buffer_;
    // With filled_, lets fill() recognise a window exactly one step after the previous one.
    std::int64_t previousStart_ = 0;
    bool filled_ = false;
    // Zero-based window index handed to the chunk handler.
    std::int64_t index_ = 0;
    // Cleared once the handler declines further chunks.
    bool wantsChunks_ = true;
    SegmentationOutput output_;
    Statistics statistics_;
};

}  // namespace

// Eight powerset classes: none, each single speaker, each pair, and all three. Entry 0 being empty
// is what makes p[0] the non-speech probability in decode.
OfflineSegmentationProcessor::OfflineSegmentationProcessor()
    : logger("OfflineSegmentation"),
      signposter(diarizationSignposter()),
      memoryOptimizer(std::make_shared<ANEMemoryOptimizer>()),
      powerset({{}, {0}, {1}, {2}, {0, 1}, {0, 2}, {1, 2}, {0, 1, 2}}) {}

SegmentationOutput OfflineSegmentationProcessor::process(const AudioSampleSource& audioSource,
                                                         const platform::ml::MLModel& segmentationModel,
                                                         const OfflineDiarizerConfig& config,
                                                         const ChunkHandler& chunkHandler, std::stop_token stop) const {
    // A fresh run per call keeps all mutable state out of the processor, which is why process can
    // be const.
    return SegmentationRun(*this, audioSource, segmentationModel, config, chunkHandler, std::move(stop)).run();
}

}  // namespace dorive
