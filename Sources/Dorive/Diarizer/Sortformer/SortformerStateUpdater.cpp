/*
 * Advances a caller-owned streaming state one chunk at a time. streamingUpdate reads the model's
 * predictions, which are laid out as cache rows, then FIFO rows, then chunk rows. It refreshes the
 * FIFO's predictions, appends the chunk core to the FIFO, and spills the oldest FIFO frames into
 * the speaker cache, folding silent ones into a running mean embedding. Once the cache outgrows
 * spkcacheLen, compressSpkcache rebuilds it. It scores every (frame, speaker) pair, disables and
 * boosts scores, keeps the best spkcacheLen pairs grouped per speaker, and fills unused slots with
 * the mean silence embedding. The updater holds only its configuration, so calls must come in
 * chunk order on the same state.
 */
#include "Dorive/Diarizer/Sortformer/SortformerStateUpdater.hpp"

#include "Dorive/Diarizer/Sortformer/SortformerError.hpp"
#include "Platform/System/CheckedArithmetic.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <string>

namespace dorive {

namespace {

constexpr std::int64_t n = SortformerConfig::numSpeakers;
constexpr std::int64_t dims = SortformerConfig::preEncoderDims;
// Marks a pair that must never be chosen. Comparisons against this value decide exclusion later.
constexpr float excludedScore = -std::numeric_limits<float>::infinity();
constexpr float positiveInfinity = std::numeric_limits<float>::infinity();
constexpr float ln2 = std::numbers::ln2_v<float>;

// Callers pass only non-negative values; a negative one would wrap.
std::size_t at(std::int64_t value) {
    return static_cast<std::size_t>(value);
}

// Rows [from, to) of a frame-major array with `width` values per row.
std::vector<float> rowsBetween(std::span<const float> values, std::int64_t from, std::int64_t to, std::int64_t width) {
    // No bounds check: each caller verifies the sizes first.
    return {values.begin() + from * width, values.begin() + to * width};
}

SortformerError insufficientPreds(const std::string& what, std::int64_t needed, std::size_t given) {
    return SortformerError(SortformerError::Kind::insufficientPredsLength,
                           "Not enough predictions for " + what + " in streaming update: " + std::to_string(needed) +
                               " > " + std::to_string(given));
}

// A list of at most `capacity` entries kept in descending score order. A new entry goes after the entries of
// equal score, and enters a full list only when strictly above its last entry.
template <class Entry>
class BestEntries {
public:
    explicit BestEntries(std::size_t capacity) : capacity_(capacity) { entries_.reserve(capacity); }

    void offer(const Entry& entry) {
        if (capacity_ == 0) return;
        if (entries_.size() == capacity_) {
            // A full list takes a newcomer only when its score is strictly higher than the last
            // entry's. A tie, or a NaN score, is turned away.
            if (!(entry.score > entries_.back().score)) return;
            entries_.pop_back();
        }
        // upper_bound with this comparator finds the first entry with a strictly lower score. So
        // [5, 3, 3] offered 3 becomes [5, 3, 3, 3], and earlier offers keep priority among ties.
        const auto place = std::upper_bound(entries_.begin(), entries_.end(), entry.score,
                                            [](float score, const Entry& e) { return score > e.score; });
        entries_.insert(place, entry);
    }
    const std::vector<Entry>& entries() const { return entries_; }

private:
    std::size_t capacity_;
    std::vector<Entry> entries_;
};

std::int64_t truncated(float value) {
    // Rejects infinities, NaN, and magnitudes near the int64 limit, where the cast below would be
    // undefined. Anything else is truncated toward zero, so 13.6 gives 13.
    if (!std::isfinite(value) || std::abs(value) >= 9.2e18f) {
        throw SortformerError::configurationError("the speaker-cache boost rates give no finite quota");
    }
    return static_cast<std::int64_t>(value);
}

}  // namespace

SortformerStateUpdater::SortformerStateUpdater(const SortformerConfig& config)
    : logger_("SortformerStateUpdater"), config_(config) {
    config_.validate();
}

std::vector<float> SortformerStateUpdater::applySigmoid(std::span<const float> values) {
    std::vector<float> out(values.size());
    // The logistic function applied elementwise: 0 maps to 0.5 and large negatives approach 0.
    for (std::size_t i = 0; i < values.size(); ++i) out[i] = 1.0f / (1.0f + std::exp(-values[i]));
    return out;
}

StreamingUpdateResult SortformerStateUpdater::streamingUpdate(SortformerStreamingState& state,
                                                              std::span<const float> chunk,
                                                              std::span<const float> preds, std::int64_t leftContext,
                                                              std::int64_t rightContext) const {
    // A state whose silence profile no longer has dims values is treated as cleaned up.
    if (state.meanSilenceEmbedding.size() != at(dims)) {
        throw SortformerError::invalidState("the streaming state was cleaned up; create a new one before updating");
    }
    if (leftContext < 0 || rightContext < 0) {
        throw SortformerError::invalidState("chunk contexts cannot be negative (left " + std::to_string(leftContext) +
                                            ", right " + std::to_string(rightContext) + ")");
    }
    // These are the lengths before this update. They fix where the cache, FIFO and chunk rows
    // start within preds.
    const std::int64_t c = state.spkcacheLength;
    const std::int64_t phi = state.fifoLength;
    const auto predCount = static_cast<std::int64_t>(preds.size());

    // 1. The model's fresh view of the FIFO frames replaces the older one.
    if (phi > 0) {
        const std::int64_t needed = n * (c + phi);
        if (predCount < needed) throw insufficientPreds("FIFO", needed, preds.size());
        // Rows [c, c + phi) are the model's current view of the FIFO frames.
        state.fifoPreds = rowsBetween(preds, c, c + phi, n);
    }

    // 2. The chunk's core embeddings.
    const auto g = static_cast<std::int64_t>(chunk.size()) / dims;
    const std::int64_t core = g - leftContext - rightContext;
    if (core < 0) {  // the chunk is shorter than its two contexts
        throw SortformerError(SortformerError::Kind::insufficientChunkLength,
                              "Not enough chunk embeddings for streaming update: " +
                                  std::to_string((leftContext + rightContext) * dims) + " > " +
                                  std::to_string(chunk.size()));
    }
    const auto coreEmbeddings = chunk.subspan(at(leftContext * dims), at(core * dims));

    // 3. The chunk's own probabilities.
    const std::int64_t b = c + phi + leftContext;
    if (predCount < n * (b + core + rightContext)) {
        // The error message names the tentative rows when only they are short, and the chunk rows
        // otherwise.
        if (predCount >= n * (b + core)) throw insufficientPreds("tentative predictions", n * (b + core + rightContext), preds.size());
        throw insufficientPreds("chunk", n * (b + core), preds.size());
    }
    std::vector<float> confirmed = rowsBetween(preds, b, b + core, n);
    std::vector<float> tentative = rowsBetween(preds, b + core, b + core + rightContext, n);

    // 4. The core enters the FIFO.
    state.fifo.insert(state.fifo.end(), coreEmbeddings.begin(), coreEmbeddings.end());
    state.fifoLength += core;
    // fifoPreds can be absent only if nothing has set it yet; the confirmed rows then start it.
    if (state.fifoPreds) {
        state.fifoPreds->insert(state.fifoPreds->end(), confirmed.begin(), confirmed.end());
    } else {
        state.fifoPreds = confirmed;
    }

    // 5. An over-full FIFO spills its oldest frames into the speaker cache.
    if (state.fifoLength > config_.fifoLen) {
        // Pops at least spkcacheUpdatePeriod frames and at least the overflow, but never more than
        // the FIFO holds. For example, with fifoLen 40, a length of 46 and a period of 30, max(30,
        // 6) = 30 frames go and 16 stay.
        const std::int64_t p =
            std::min(state.fifoLength, std::max(config_.spkcacheUpdatePeriod, state.fifoLength - config_.fifoLen));
        if (state.fifo.size() < at(p * dims) || state.fifoPreds->size() < at(p * n)) {
            throw SortformerError::invalidState("the FIFO holds fewer values than its length says");
        }
        // These are copies, because the erase below would invalidate the ranges they come from.
        const std::vector<float> poppedEmbeddings(state.fifo.begin(), state.fifo.begin() + p * dims);
        const std::vector<float> poppedPreds(state.fifoPreds->begin(), state.fifoPreds->begin() + p * n);
        // The silence profile learns from the popped frames before they move into the cache.
        updateSilenceProfile(state, poppedEmbeddings, poppedPreds, p);
        state.fifo.erase(state.fifo.begin(), state.fifo.begin() + p * dims);
        state.fifoPreds->erase(state.fifoPreds->begin(), state.fifoPreds->begin() + p * n);
        state.fifoLength -= p;

        state.spkcache.insert(state.spkcache.end(), poppedEmbeddings.begin(), poppedEmbeddings.end());
        state.spkcacheLength += p;
        // Before the first compression the cache keeps no predictions. They are taken from the
        // model's output when first needed.
        if (state.spkcachePreds) state.spkcachePreds->insert(state.spkcachePreds->end(), poppedPreds.begin(), poppedPreds.end());
        if (state.spkcacheLength > config_.spkcacheLen) {
            if (!state.spkcachePreds) {
                // First compression: the model's current view of the old cache frames, then the popped ones.
                std::vector<float> cachePreds = rowsBetween(preds, 0, c, n);
                cachePreds.insert(cachePreds.end(), poppedPreds.begin(), poppedPreds.end());
                state.spkcachePreds = std::move(cachePreds);
            }
            compressSpkcache(state);
        }
    }
    return StreamingUpdateResult(std::move(confirmed), std::move(tentative), n);
}

void SortformerStateUpdater::updateSilenceProfile(SortformerStreamingState& state, std::span<const float> embs,
                                                  std::span<const float> preds, std::int64_t frameCount) const {
    if (state.meanSilenceEmbedding.size() < at(dims)) {
        throw SortformerError::invalidState("the streaming state has no silence profile; create a new one");
    }
    for (std::int64_t i = 0; i < frameCount; ++i) {
        // A frame is silent when its speakers' probabilities sum below silenceThreshold. Missing
        // values add nothing, and a NaN sum never counts as silent.
        float sum = 0;
        for (std::int64_t s = 0; s < n; ++s) {
            const std::int64_t index = i * n + s;
            if (index < static_cast<std::int64_t>(preds.size())) sum += preds[at(index)];
        }
        if (!(sum < config_.silenceThreshold)) continue;
        const auto count = static_cast<float>(state.silenceFrameCount);
        for (std::int64_t d = 0; d < dims; ++d) {
            const std::int64_t index = i * dims + d;
            // Stops early if the embeddings hold fewer values than frameCount rows.
            if (index >= static_cast<std::int64_t>(embs.size())) break;
            float& mean = state.meanSilenceEmbedding[at(d)];
            // An incremental mean that keeps no history. For example, count 3, mean 0.2 and a new
            // value 0.6 give (0.6 + 0.6) / 4 = 0.3.
            mean = (mean * count + embs[at(index)]) / (count + 1.0f);
        }
        state.silenceFrameCount += 1;
    }
}

std::vector<float> SortformerStateUpdater::getLogPredScores(std::span<const float> preds, std::int64_t frameCount) const {
    const float theta = config_.predScoreThreshold;
    const auto count = at(frameCount * n);
    std::vector<float> a(count);
    std::vector<float> b(count);
    for (std::size_t i = 0; i < count; ++i) {
        const float p = preds[i];
        // a is log p with p floored at theta. b is log(1 − p) with p clamped to [0, 1 − theta], so
        // neither logarithm reaches log 0.
        a[i] = std::log(std::max(p, theta));
        b[i] = std::log(1.0f + -std::min(std::max(p, 0.0f), 1.0f - theta));
    }
    std::vector<float> scores(count);
    for (std::int64_t f = 0; f < frameCount; ++f) {
        float sumB = 0;
        for (std::int64_t s = 0; s < n; ++s) sumB += b[at(f * n + s)];
        for (std::int64_t s = 0; s < n; ++s) {
            const auto i = at(f * n + s);
            // This equals log p_s plus the sum of log(1 − p) over the other speakers, plus ln 2. A
            // speaker at 0.8 with the others at 0 scores log 0.8 + ln 2 ≈ 0.47, and one at 0.5
            // scores 0.
            scores[i] = a[i] - b[i] + sumB + ln2;
        }
    }
    return scores;
}

void SortformerStateUpdater::disableLowScores(std::span<const float> preds, std::vector<float>& scores,
                                              std::int64_t frameCount, std::int64_t minPosScores) const {
    // Counts each speaker's confidently positive frames over all frames before any score is
    // changed, so the second pass cannot alter the counts.
    std::int64_t positive[n] = {};
    for (std::int64_t f = 0; f < frameCount; ++f) {
        for (std::int64_t s = 0; s < n; ++s) {
            const auto i = at(f * n + s);
            if (preds[i] > 0.5f && scores[i] > 0.0f) positive[s] += 1;
        }
    }
    for (std::int64_t f = 0; f < frameCount; ++f) {
        for (std::int64_t s = 0; s < n; ++s) {
            const auto i = at(f * n + s);
            // A NaN probability also fails this test and is excluded.
            if (!(preds[i] > 0.5f)) {
                scores[i] = excludedScore;  // the speaker is not speaking
            } else if (scores[i] <= 0.0f && positive[s] >= minPosScores) {
                scores[i] = excludedScore;  // enough clearly positive frames: drop the doubtful ones
            }
        }
    }
}

void SortformerStateUpdater::boostTopKScores(std::vector<float>& scores, std::int64_t frameCount, std::int64_t k,
                                             float scaleFactor) const {
    if (k < 1) return;
    struct Entry {
        float score;
        std::int64_t frame;
    };
    // A scale of 2 adds 2 ln 2 and a scale of 1 adds ln 2. Repeated calls stack on frames that
    // rank high in each.
    const float boost = scaleFactor * ln2;
    for (std::int64_t s = 0; s < n; ++s) {
        BestEntries<Entry> best(at(k));
        for (std::int64_t f = 0; f < frameCount; ++f) {
            const float score = scores[at(f * n + s)];
            // Frames are offered in time order, so among equal scores the earlier frame is
            // boosted.
            if (score != excludedScore) best.offer({score, f});
        }
        for (const auto& entry : best.entries()) scores[at(entry.frame * n + s)] += boost;
    }
}

SortformerStateUpdater::TopK SortformerStateUpdater::getTopKIndices(std::span<const float> scores,
                                                                    std::int64_t frameCount, std::int64_t k) const {
    TopK result;
    if (k < 1) return result;
    const std::int64_t t = frameCount;
    // Pairs are flattened speaker-major as s × t + f, so sorting the flat indices groups by
    // speaker and then by time.
    const std::int64_t pairs = t * n;
    if (static_cast<std::int64_t>(scores.size()) < pairs) {
        throw SortformerError::invalidState("fewer cache scores than frames x speakers");
    }
    // Keeps every real flat index below maxIndex, so the maxIndex sentinel cannot collide with a
    // chosen pair.
    if (pairs > SortformerConfig::maxIndex) {
        throw SortformerError::configurationError("a speaker cache of " + std::to_string(t) +
                                                  " frames ranks more (frame, speaker) pairs than the index limit " +
                                                  std::to_string(SortformerConfig::maxIndex));
    }
    struct Entry {
        float score;
        std::int64_t flat;
    };
    const std::int64_t m = std::min(pairs, k);
    BestEntries<Entry> best(at(m));
    for (std::int64_t s = 0; s < n; ++s) {
        for (std::int64_t f = 0; f < t; ++f) best.offer({scores[at(f * n + s)], s * t + f});
    }
    // Slots beyond the pairs available, and pairs whose score is excluded, hold the sentinel.
    // Sorting sends them to the end, where they become disabled slots.
    std::vector<std::int64_t> entries(at(k), SortformerConfig::maxIndex);
    for (std::size_t j = 0; j < best.entries().size(); ++j) {
        const auto& entry = best.entries()[j];
        entries[j] = entry.score == excludedScore ? SortformerConfig::maxIndex : entry.flat;
    }
    std::sort(entries.begin(), entries.end());
    const std::int64_t silence = config_.spkcacheSilFramesPerSpk;
    result.indices.resize(at(k));
    result.isDisabled.resize(at(k));
    for (std::size_t j = 0; j < entries.size(); ++j) {
        bool disabled = entries[j] == SortformerConfig::maxIndex;
        // For example, with t = 10, flat index 13 is speaker 1, frame 3.
        std::int64_t frame = disabled ? 0 : entries[j] % t;
        // The last `silence` frames of each speaker are the padding rows that compressSpkcache
        // appends with infinite scores.
        if (!disabled && frame >= t - silence) disabled = true;  // a padding frame reserved for silence
        result.isDisabled[j] = disabled;
        result.indices[j] = disabled ? 0 : frame;
    }
    return result;
}

void SortformerStateUpdater::compressSpkcache(SortformerStreamingState& state) const {
    if (!state.spkcachePreds) return;
    const std::int64_t f = state.spkcacheLength;
    const std::int64_t k = config_.spkcacheLen;
    const std::int64_t silence = config_.spkcacheSilFramesPerSpk;
    // All three sizes are checked before any index arithmetic on the cache.
    if (state.spkcachePreds->size() != at(f * n) || state.spkcache.size() != at(f * dims) ||
        state.meanSilenceEmbedding.size() != at(dims)) {
        throw SortformerError::invalidState("the speaker cache's sizes disagree with its length");
    }

    // 1. Each speaker's quota of cache rows and the shares of it that get boosted.
    const auto quota = static_cast<float>(k / n - silence);
    const std::int64_t strong = truncated(quota * config_.strongBoostRate);
    const std::int64_t weak = truncated(quota * config_.weakBoostRate);
    const std::int64_t minPos = truncated(quota * config_.minPosScoresRate);

    // 2-4. Scores, doubtful frames disabled, the newest frames favoured.
    std::vector<float> scores = getLogPredScores(*state.spkcachePreds, f);
    disableLowScores(*state.spkcachePreds, scores, f, minPos);
    // Rows from k onward are the frames added since the cache last held k rows, the newest ones.
    // Excluded scores stay at minus infinity.
    for (std::int64_t frame = k; frame < f; ++frame) {
        for (std::int64_t s = 0; s < n; ++s) scores[at(frame * n + s)] += config_.scoresBoostLatest;
    }
    // 5. Each speaker's best frames rise further.
    if (f >= 1) {
        // The strong boost runs first; the weak pass then ranks the already boosted scores.
        if (strong >= 1) boostTopKScores(scores, f, std::min(strong, f), 2.0f);
        if (weak >= 1) boostTopKScores(scores, f, std::min(weak, f), 1.0f);
    }
    // 6-7. Padding frames that always win keep silence rows in every speaker's block.
    scores.insert(scores.end(), at(silence * n), positiveInfinity);
    const TopK chosen = getTopKIndices(scores, f + silence, k);

    // 8-9. The new cache: one block per speaker, its kept frames in time order followed by silence rows.
    std::vector<float> cache;
    std::vector<float> cachePreds;
    cache.reserve(std::max(state.spkcache.capacity(), at(k * dims)));
    cachePreds.reserve(at(k * n));
    // Row indices refer to the old cache, which is read in full before it is replaced.
    for (std::size_t j = 0; j < chosen.indices.size(); ++j) {
        if (chosen.isDisabled[j]) {
            cache.insert(cache.end(), state.meanSilenceEmbedding.begin(), state.meanSilenceEmbedding.end());
            // Silence rows carry zero probability for every speaker.
            cachePreds.insert(cachePreds.end(), at(n), 0.0f);
        } else {
            const std::int64_t row = chosen.indices[j];
            cache.insert(cache.end(), state.spkcache.begin() + row * dims, state.spkcache.begin() + (row + 1) * dims);
            cachePreds.insert(cachePreds.end(), state.spkcachePreds->begin() + row * n,
                              state.spkcachePreds->begin() + (row + 1) * n);
        }
    }
    state.spkcache = std::move(cache);
    // The cache always ends with exactly k rows. From now on spkcachePreds is present, so later
    // pops extend it directly.
    state.spkcacheLength = k;
    state.spkcachePreds = std::move(cachePreds);
}

}  // namespace dorive
