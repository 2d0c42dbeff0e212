// The embedding loop of whole-file diarization: consumes segmentation windows while segmentation still runs,
// batches their audio through FBank, embeds every active enough local speaker and attaches PLDA features.

#include "Dorive/Diarizer/Offline/Core/OfflineDiarizationError.hpp"
#include "Dorive/Diarizer/Offline/Extraction/OfflineEmbeddingExtractor.hpp"
#include "Dorive/Diarizer/Offline/Extraction/WeightInterpolation.hpp"
#include "Platform/Concurrency/ElapsedTime.hpp"
#include "Platform/Concurrency/CancellationError.hpp"
#include "Platform/Text/Format.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <numeric>

namespace dorive {

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

namespace {

// Both limits are read by processChunk. A frame counts as overlapped when at least two speakers
// are above activityThreshold, and a speaker's first and last active frames are the ones above it.
// A mask whose overlap-free weight sum is below minimumActiveShare of the window's frame count is
// dropped: for 589 frames the sum must reach 117.8.
constexpr float activityThreshold = 0.001f;  // a frame weight counts as active above this
constexpr float minimumActiveShare = 0.2f;   // of the window's frames

using Clock = std::chrono::steady_clock;

// Summed in float, starting from zero.
float sum(const std::vector<float>& values) { return std::accumulate(values.begin(), values.end(), 0.0f); }

// Loops over a's length only. Every caller passes two vectors of the same size.
float dot(const std::vector<float>& a, const std::vector<float>& b) {
    float total = 0;
    for (std::size_t i = 0; i < a.size(); ++i) total += a[i] * b[i];
    return total;
}

// One window waiting in the FBank batch. It holds what processChunk needs once the features come
// back. speakerWeights has one row per frame and one value per local speaker, moved out of the
// segmentation chunk.
struct ChunkBatchInfo {
    std::int64_t chunkIndex;
    double chunkOffsetSeconds;
    double frameDuration;
    std::vector<std::vector<float>> speakerWeights;
};

// One embedding waiting for PLDA. The embedding itself sits at the same index in
// pendingEmbeddings_, so the transform gets a plain list. endFrame is the last active frame
// (inclusive), while endTime is taken at endFrame + 1.
struct EmbeddingPending {
    std::int64_t chunkIndex;
    std::int64_t speakerIndex;
    std::int64_t startFrame;
    std::int64_t endFrame;
    std::vector<float> frameWeights;
    double startTime;
    double endTime;
};

// The last mask and embedding computed for one local speaker index. It is compared against the
// next window's mask under the maskSimilarity skip strategy.
struct CachedSpeakerEmbedding {
    std::vector<float> mask;
    std::vector<float> embedding;
};

// The working state of one call.
class EmbeddingRun {
public:
    // The PLDA batch is min(modelBatchLimit, embedding.batchSize) with a floor of 1: a limit of 32
    // and a batch size of 64 give 32, and a batch size of 0 gives 1. The FBank batch is the model
    // limit capped at 32. One window-sized scratch buffer is reused for every window, and the
    // source length is read once.
    EmbeddingRun(const OfflineEmbeddingExtractor& extractor, const AudioSampleSource& source, std::stop_token stop)
        : extractor_(extractor),
          config_(extractor.config),
          source_(source),
          stop_(std::move(stop)),
          embeddingBatch_(static_cast<std::size_t>(
              std::max<std::int64_t>(1, std::min(extractor.modelBatchLimit, config_.embedding.batchSize)))),
          windowBatch_(static_cast<std::size_t>(std::min<std::int64_t>(extractor.modelBatchLimit, 32))),
          windowSamples_(config_.samplesPerWindow()),
          buffer_(static_cast<std::size_t>(windowSamples_), 0.0f),
          totalSamples_(source.sampleCount()) {
        // Capacity guesses only; the vectors still grow as needed.
        results_.reserve(static_cast<std::size_t>(8 * std::max<std::int64_t>(1, config_.embedding.batchSize)));
        pending_.reserve(embeddingBatch_);
        pendingEmbeddings_.reserve(embeddingBatch_);
        fbankInputs_.reserve(windowBatch_);
        batchInfo_.reserve(windowBatch_);
    }

    // Runs once per call and moves its results out, so a run cannot be reused. A warmup failure is
    // only logged. receive waits until a chunk arrives, the stream ends, or a stop is requested.
    // The stop check comes before the end check, so a stop during the wait throws
    // CancellationError instead of returning partial results.
    std::vector<TimedEmbedding> run(platform::Channel<SegmentationChunk>& stream) {
        try {
            extractor_.performEmbeddingWarmup();
        } catch (const std::exception& error) {
            extractor_.logger.debug(std::string("Embedding warmup skipped due to error: ") + error.what());
        }
        for (;;) {
            auto chunk = stream.receive(stop_);
            if (stop_.stop_requested()) throw platform::CancellationError();
            if (!chunk) break;
            addWindow(*chunk);
        }
        // Order matters: the last partial FBank batch can add pending embeddings, so it must run
        // before the final PLDA flush.
        if (!fbankInputs_.empty()) runFbankBatch();
        if (!pending_.empty()) flush();
        logSummary();
        return std::move(results_);
    }

private:
    // Windows with no frames are ignored. A missing frame duration falls back to the window
    // duration over the frame count, e.g. 10 s / 589 frames ≈ 0.017 s. A non-finite offset falls
    // back to chunkIndex × window duration.
    void addWindow(SegmentationChunk& chunk) {
        const auto frames = static_cast<double>(chunk.speakerWeights.size());
        if (chunk.speakerWeights.empty()) return;
        const double frameDuration =
            chunk.frameDuration > 0 ? chunk.frameDuration : config_.segmentation.windowDurationSeconds / frames;
        const double offset = std::isfinite(chunk.chunkOffsetSeconds)
                                  ? chunk.chunkOffsetSeconds
                                  : config_.segmentation.windowDurationSeconds * static_cast<double>(chunk.chunkIndex);
        // Clamped before converting, so that an absurd offset cannot leave the 64-bit range.
        const double first = std::round(offset * static_cast<double>(config_.segmentation.sampleRate));
        // NaN maps to sample 0, and the start is kept within [0, totalSamples_]. Example: an
        // offset of 12.5 s at 16000 Hz gives sample 200000.
        const auto start = static_cast<std::int64_t>(std::clamp(std::isnan(first) ? 0.0 : first, 0.0,
                                                                static_cast<double>(totalSamples_)));
        // The real sample count is the window length or whatever remains. With a 160000-sample
        // window, 1000000 samples and a start at 900000, the end is 1000000 and 100000 samples are
        // real. A start at the very end gives zero samples, and the window is dropped.
        const std::int64_t end = std::min(totalSamples_, start + std::min(windowSamples_, totalSamples_ - start));
        if (end - start <= 0) return;
        // The buffer is cleared first, so samples beyond a short tail stay zero. prepareFbankInput
        // then copies only end − start samples into its zero-filled input.
        std::fill(buffer_.begin(), buffer_.end(), 0.0f);
        source_.copySamples(buffer_.data(), start, windowSamples_);
        fbankInputs_.push_back(extractor_.prepareFbankInput(buffer_.data(), end - start));
        ++windows_;
        // The weights are moved rather than copied, which is why chunk is taken by non-const
        // reference.
        batchInfo_.push_back({chunk.chunkIndex, offset, frameDuration, std::move(chunk.speakerWeights)});
        if (fbankInputs_.size() == windowBatch_) runFbankBatch();
    }

    // Results are paired with windows by position, so a count mismatch throws before anything is
    // processed. Windows are handled in arrival order, which keeps the results in window order.
    // With any skip strategy set, the cache is cleared after every batch, so reuse only happens
    // between windows of the same FBank batch, matched by local speaker index.
    void runFbankBatch() {
        const auto start = Clock::now();
        const auto features = extractor_.runFbankBatch(fbankInputs_);
        fbankMilliseconds_ += platform::millisecondsSince(start);
        ++fbankBatches_;
        if (features.size() != batchInfo_.size()) {
            throw OfflineDiarizationError::processingFailed("FBANK batch produced mismatched output count (" +
                                                            std::to_string(features.size()) + " vs " +
                                                            std::to_string(batchInfo_.size()) + ")");
        }
        for (std::size_t i = 0; i < batchInfo_.size(); ++i) processChunk(batchInfo_[i], features[i]);
        if (config_.embedding.skipStrategy.kind != OfflineDiarizerConfig::EmbeddingSkipStrategy::Kind::none) cache_.clear();
        fbankInputs_.clear();
        batchInfo_.clear();
    }

    // Row s of the [S, F] matrix is local speaker s's mask. Both layouts live in pooled buffers keyed by shape.
    std::vector<std::vector<float>> speakerMasks(const std::vector<std::vector<float>>& weights, std::int64_t frames,
                                                 std::int64_t speakers) {
        // The speaker count comes from the first row: values past that count in longer rows are
        // dropped, and shorter rows are padded with zeros. The pooled buffers are shared across
        // windows of the same shape, and every frames × speakers cell is rewritten each time.
        // Strides are read from each array because its rows may be padded. The transposed rows are
        // copied out, so the returned masks do not alias the pool.
        auto& pool = *extractor_.memoryOptimizer;
        const auto rowMajor = pool.getPooledBuffer(
            "offline_embedding_row_major_" + std::to_string(frames) + "_" + std::to_string(speakers), {frames, speakers},
            MLMultiArrayDataType::float32);
        const auto transposed = pool.getPooledBuffer(
            "offline_embedding_transposed_" + std::to_string(speakers) + "_" + std::to_string(frames), {speakers, frames},
            MLMultiArrayDataType::float32);
        float* rows = rowMajor->data<float>();
        float* columns = transposed->data<float>();
        const std::int64_t rowStride = rowMajor->strides().front();
        const std::int64_t columnStride = transposed->strides().front();
        for (std::int64_t f = 0; f < frames; ++f) {
            const auto& row = weights[static_cast<std::size_t>(f)];
            for (std::int64_t s = 0; s < speakers; ++s) {
                // A row shorter than the first counts its missing speakers as silent.
                rows[f * rowStride + s] = static_cast<std::size_t>(s) < row.size() ? row[static_cast<std::size_t>(s)] : 0.0f;
            }
        }
        for (std::int64_t f = 0; f < frames; ++f) {
            for (std::int64_t s = 0; s < speakers; ++s) columns[s * columnStride + f] = rows[f * rowStride + s];
        }
        std::vector<std::vector<float>> masks(static_cast<std::size_t>(speakers));
        for (std::int64_t s = 0; s < speakers; ++s) {
            masks[static_cast<std::size_t>(s)].assign(columns + s * columnStride, columns + s * columnStride + frames);
        }
        return masks;
    }

    // Resamples a mask to the model's weightFrameCount. A mask that already has that length is
    // returned as is. Interpolation coefficients are built once per source length and reused (e.g.
    // 293 → 589). A target below 1 yields an empty vector, which processChunk counts as an empty
    // mask.
    std::vector<float> frameWeightsFor(const std::vector<float>& chosen) {
        const std::int64_t target = extractor_.weightFrameCount;
        if (target < 1) return {};
        if (static_cast<std::int64_t>(chosen.size()) == target) return chosen;
        const auto frames = static_cast<std::int64_t>(chosen.size());
        auto found = interpolations_.find(frames);
        if (found == interpolations_.end()) {
            found = interpolations_.emplace(frames, WeightInterpolation::InterpolationCoefficients(frames, target)).first;
        }
        return found->second.interpolate(chosen);
    }

    // Cosine similarity between the new mask and the cached one; the embedding is reused when it
    // reaches the threshold. Example: [1,1,0] against [1,1,1] gives 2 / (√2·√3) ≈ 0.816, reused at
    // 0.8 but recomputed at 0.9. Different lengths, an empty mask or a zero norm allow reuse only
    // when the threshold is ≤ 0.
    bool reusable(const std::vector<float>& chosen, const CachedSpeakerEmbedding& cached) const {
        const float threshold = config_.embedding.skipStrategy.threshold;
        if (chosen.size() != cached.mask.size() || chosen.empty()) return threshold <= 0;
        const float similarity = dot(chosen, cached.mask);
        const float norms = std::sqrt(dot(chosen, chosen)) * std::sqrt(dot(cached.mask, cached.mask));
        return norms > 0 ? similarity / norms >= threshold : threshold <= 0;
    }

    // minimumFrames is ceil(minSegmentDurationSeconds / frameDuration), at least 1. For example,
    // 0.5 s / 0.017 s ≈ 29.4 gives 30. It decides whether the overlap-free mask has enough weight
    // to be used.
    void processChunk(const ChunkBatchInfo& info, const std::shared_ptr<MLMultiArray>& features) {
        const auto frames = static_cast<std::int64_t>(info.speakerWeights.size());
        const std::int64_t speakers = frames > 0 ? static_cast<std::int64_t>(info.speakerWeights.front().size()) : 0;
        if (frames == 0 || speakers == 0) return;
        float minimumFrames = 1;
        if (info.frameDuration > 0) {
            const double needed = std::ceil(config_.embedding.minSegmentDurationSeconds / info.frameDuration);
            minimumFrames = static_cast<float>(needed >= 1 ? needed : 1.0);
        }
        // Stays all false unless overlap is excluded, so in that case the clean mask equals the
        // full mask.
        std::vector<bool> overlapped(static_cast<std::size_t>(frames), false);
        if (config_.embedding.excludeOverlap) {
            for (std::int64_t f = 0; f < frames; ++f) {
                const auto& row = info.speakerWeights[static_cast<std::size_t>(f)];
                overlapped[static_cast<std::size_t>(f)] =
                    std::count_if(row.begin(), row.end(), [](float w) { return w > activityThreshold; }) >= 2;
            }
        }
        const auto masks = speakerMasks(info.speakerWeights, frames, speakers);
        const bool skipping = config_.embedding.skipStrategy.kind ==
                              OfflineDiarizerConfig::EmbeddingSkipStrategy::Kind::maskSimilarity;
        // Each local speaker passes up to four gates: positive total weight (the negated test also
        // rejects NaN), overlap-free weight of at least 20% of the frames, positive chosen weight,
        // and a non-empty resampled mask with positive sum. Each rejection counts as an empty mask
        // and produces no embedding. Note that the 20% gate uses the clean sum even when the full
        // mask would be used later.
        for (std::int64_t s = 0; s < speakers; ++s) {
            const auto maskStart = Clock::now();
            const auto& mask = masks[static_cast<std::size_t>(s)];
            const float full = sum(mask);
            if (!(full > 0)) {
                maskMilliseconds_ += platform::millisecondsSince(maskStart);
                ++emptyMasks_;
                continue;
            }
            std::vector<float> clean = mask;
            if (config_.embedding.excludeOverlap) {
                for (std::size_t f = 0; f < clean.size(); ++f) {
                    if (overlapped[f]) clean[f] = 0;
                }
            }
            const float cleanSum = sum(clean);
            if (cleanSum < minimumActiveShare * static_cast<float>(frames)) {
                maskMilliseconds_ += platform::millisecondsSince(maskStart);
                ++emptyMasks_;
                continue;
            }
            // If the clean mask has fewer than minimumFrames of weight, the full mask including
            // overlapped frames is used instead, and the fallback is counted.
            const bool keepClean = minimumFrames <= cleanSum;
            if (!keepClean) ++fallbackMasks_;
            const std::vector<float>& chosen = keepClean ? clean : mask;
            const float weight = keepClean ? cleanSum : full;
            maskMilliseconds_ += platform::millisecondsSince(maskStart);
            if (!(weight > 0)) {
                ++emptyMasks_;
                continue;
            }

            const auto resampleStart = Clock::now();
            const auto frameWeights = frameWeightsFor(chosen);
            resampleMilliseconds_ += platform::millisecondsSince(resampleStart);
            if (frameWeights.empty() || !(sum(frameWeights) > 0)) {
                ++emptyMasks_;
                continue;
            }

            // The cache stores the mask before resampling. A freshly computed embedding uses the
            // window's shared FBank features with this speaker's resampled weights.
            std::vector<float> embedding;
            const auto cached = cache_.find(s);
            if (skipping && cached != cache_.end() && reusable(chosen, cached->second)) {
                embedding = cached->second.embedding;
                ++reusedEmbeddings_;
            } else {
                const auto embeddingStart = Clock::now();
                embedding = extractor_.runEmbeddingModel(features, extractor_.prepareWeightsInput(frameWeights));
                embeddingMilliseconds_ += platform::millisecondsSince(embeddingStart);
                if (skipping) cache_[s] = {chosen, embedding};
            }

            // Finds the first and last frames above activityThreshold in the chosen mask. A mask
            // with positive sum but no frame above the threshold gets frame 0 for both.
            std::int64_t startFrame = 0, endFrame = 0;
            bool seen = false;
            for (std::int64_t f = 0; f < frames; ++f) {
                if (chosen[static_cast<std::size_t>(f)] > activityThreshold) {
                    if (!seen) startFrame = f;
                    endFrame = f;
                    seen = true;
                }
            }
            if (!seen) endFrame = startFrame;

            ++validMasks_;
            activeWeight_ += weight;
            pendingEmbeddings_.push_back(std::move(embedding));
            // Times are the window offset plus whole frames; the end is exclusive. Example: offset
            // 10 s, frame 0.017 s, active frames 100 to 199 give 11.7 s to 13.4 s.
            pending_.push_back({info.chunkIndex, s, startFrame, endFrame, chosen,
                                info.chunkOffsetSeconds + info.frameDuration * static_cast<double>(startFrame),
                                info.chunkOffsetSeconds + info.frameDuration * static_cast<double>(endFrame + 1)});
            // A flush can happen in the middle of a window; the order of results is unchanged.
            if (pending_.size() == embeddingBatch_) flush();
        }
        // Counts every speaker examined, rejected ones included. It is the divisor of the
        // per-evaluation mask timing.
        maskEvaluations_ += speakers;
    }

    // One transform call for all pending embeddings; the transform slices them by its own batch
    // limit. Results are appended in pending order, and the weights and embeddings are moved out
    // before the lists are cleared.
    void flush() {
        const auto start = Clock::now();
        auto rho = extractor_.pldaTransform.transform(pendingEmbeddings_, stop_);
        pldaMilliseconds_ += platform::millisecondsSince(start);
        ++pldaBatches_;
        if (rho.size() != pending_.size()) {
            throw OfflineDiarizationError::processingFailed("PldaRho batch size mismatch (expected " +
                                                            std::to_string(pending_.size()) + ", got " +
                                                            std::to_string(rho.size()) + ")");
        }
        for (std::size_t i = 0; i < pending_.size(); ++i) {
            auto& p = pending_[i];
            results_.push_back({p.chunkIndex, p.speakerIndex, p.startFrame, p.endFrame, std::move(p.frameWeights),
                                p.startTime, p.endTime, std::move(pendingEmbeddings_[i]), std::move(rho[i])});
        }
        pending_.clear();
        pendingEmbeddings_.clear();
    }

    // meanActiveFrames is the average weight sum of the kept masks. Timings are reported only
    // after at least one window, and each per-item average returns 0 for a zero count. The same
    // line also goes to standard error.
    void logSummary() const {
        const auto& logger = extractor_.logger;
        if (validMasks_ == 0) {
            logger.debug("Embedding extractor produced no valid speaker masks");
        } else {
            logger.debug("Embedding masks generated: " + std::to_string(results_.size()) + " (meanActiveFrames=" +
                         platform::format("%.2f", activeWeight_ / static_cast<double>(validMasks_)) +
                         ", fallbackMasks=" + std::to_string(fallbackMasks_) + ", emptyMasks=" +
                         std::to_string(emptyMasks_) + ")");
        }
        if (windows_ == 0) return;
        const auto per = [](double total, std::int64_t count) { return count < 1 ? 0.0 : total / static_cast<double>(count); };
        std::string line = platform::format(
            "Embedding timings: fbankTotal=%.2fms (perWindow=%.3fms), maskPrepTotal=%.2fms (perEval=%.3fms), "
            "resampleTotal=%.2fms (perValid=%.3fms), embeddingTotal=%.2fms (perValid=%.3fms), pldaTotal=%.2fms "
            "(perValid=%.3fms), batches(fbank=%lld, plda=%lld)",
            fbankMilliseconds_, per(fbankMilliseconds_, windows_), maskMilliseconds_, per(maskMilliseconds_, maskEvaluations_),
            resampleMilliseconds_, per(resampleMilliseconds_, validMasks_), embeddingMilliseconds_,
            per(embeddingMilliseconds_, validMasks_), pldaMilliseconds_, per(pldaMilliseconds_, validMasks_), fbankBatches_,
            pldaBatches_);
        if (reusedEmbeddings_ > 0) line += ", skipped=" + std::to_string(reusedEmbeddings_) + "/" + std::to_string(validMasks_);
        logger.debug(line);
        OfflineEmbeddingExtractor::emitProfileLog(line);
    }

    // References into the caller's objects; config_ refers to the extractor's config. All of them
    // must outlive the run.
    const OfflineEmbeddingExtractor& extractor_;
    const OfflineDiarizerConfig& config_;
    const AudioSampleSource& source_;
    std::stop_token stop_;
    const std::size_t embeddingBatch_;  // embeddings per PLDA call
    const std::size_t windowBatch_;     // windows per FBank batch prediction
    const std::int64_t windowSamples_;
    std::vector<float> buffer_;
    const std::int64_t totalSamples_;

    std::vector<TimedEmbedding> results_;
    std::vector<std::shared_ptr<MLMultiArray>> fbankInputs_;
    std::vector<ChunkBatchInfo> batchInfo_;
    std::vector<std::vector<float>> pendingEmbeddings_;
    std::vector<EmbeddingPending> pending_;
    std::map<std::int64_t, CachedSpeakerEmbedding> cache_;
    std::map<std::int64_t, WeightInterpolation::InterpolationCoefficients> interpolations_;

    std::int64_t windows_ = 0, maskEvaluations_ = 0, validMasks_ = 0, fallbackMasks_ = 0, emptyMasks_ = 0;
    std::int64_t reusedEmbeddings_ = 0, fbankBatches_ = 0, pldaBatches_ = 0;
    double activeWeight_ = 0;
    double fbankMilliseconds_ = 0, maskMilliseconds_ = 0, resampleMilliseconds_ = 0, embeddingMilliseconds_ = 0,
           pldaMilliseconds_ = 0;
};

}  // namespace

// A fresh run for each call, so caches, batches and counters never carry over between calls. The
// memory pool is still shared through the extractor.
std::vector<TimedEmbedding> OfflineEmbeddingExtractor::extractEmbeddings(const AudioSampleSource& audioSource,
                                                                         platform::Channel<SegmentationChunk>& segmentationStream,
                                                                         std::stop_token stop) const {
    return EmbeddingRun(*this, audioSource, std::move(stop)).run(segmentationStream);
}

}  // namespace dorive
