#pragma once

#include "Dorive/ASR/Parakeet/SlidingWindow/TDT/AsrModelVersion.hpp"
#include "Dorive/ASR/Shared/ASRResult.hpp"
#include "Dorive/ASR/Shared/Vocabulary.hpp"
#include "Dorive/Shared/AppLogger.hpp"
#include "Dorive/Shared/AudioSampleSource.hpp"
#include "Dorive/Shared/TokenLanguageFilter.hpp"
#include "Platform/Concurrency/Clock.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace dorive {

class AsrManager;

// One decoded token on the recording's timeline: vocabulary id, encoder frame (0.08 s) counted from the start of
// the recording, confidence and length in frames (0 when the decoder gave none).
struct ChunkToken {
    std::int64_t token = 0;
    std::int64_t timestamp = 0;
    float confidence = 0;
    std::int64_t duration = 0;
    bool operator==(const ChunkToken&) const = default;
};

// Tokens in decoding order.
using TokenRun = std::vector<ChunkToken>;
// Ids in front of which a run may be cut without splitting a word.
using SpliceSafeIds = std::unordered_set<int>;
// Id to the canonical id of its letter-case group.
using CaseVariantIds = std::unordered_map<int, int>;

// One long recording as the chunk processor sees it, and the operations that transcribe it in overlapping
// chunks: the layout of the chunks, the run over a pool of engines, the merge at the seams, the repair of holes
// at the seams, and dual-decode arbitration. Immutable; every run keeps its own state.
//
// Positions and lengths are sample indices of 16 kHz mono audio; chunk starts lie on the encoder-frame grid of
// 1,280 samples.
struct ChunkProcessor {
    std::shared_ptr<const AudioSampleSource> sampleSource;
    std::int64_t totalSamples = 0;
    AppLogger logger{"ChunkProcessor"};
    double overlapSeconds = 2.0;     // wanted overlap of consecutive chunks; must be finite
    std::int64_t melContextSamples = 1280;  // preceding audio a chunk gets as spectrogram context
    std::int64_t noMelWarmupPrefixFrames = 0;  // warm-up prefix frames without mel context (v3 only)

    struct ChunkStartDecision {
        std::int64_t start = 0;
        bool useWarmupPrefix = false;
        bool operator==(const ChunkStartDecision&) const = default;
    };

    struct Layout {
        std::int64_t chunkSamples = 0;
        std::int64_t strideSamples = 0;
        std::int64_t melContextSamples = 0;
        std::int64_t warmupPrefixSamples = 0;
        bool operator==(const Layout&) const = default;
    };

    using ProgressHandler = std::function<void(double)>;

    // ---- layout ----
    Layout chunkLayout(bool melChunkContext, std::optional<AsrModelVersion> modelVersion) const;
    // The chunk length minus the overlap (at most half the chunk), on the frame grid, at least one frame.
    std::int64_t strideSamples(std::int64_t forChunkSamples) const;
    // 0, S, 2S, ... below the recording's end.
    std::vector<ChunkStartDecision> regularChunkStarts(std::int64_t strideSamples) const;
    // Starts near the multiples of the stride, moved onto the quietest frame nearby when it is quiet enough.
    // Throws what the sample source throws.
    std::vector<ChunkStartDecision> silenceAlignedChunkStarts(std::int64_t chunkSamples, std::int64_t strideSamples,
                                                              bool canUseWarmupPrefix) const;
    // Where the last speech-level audio ends (the whole length when nothing reaches the level).
    std::int64_t speechEndSamples() const;
    // Speech-level audio within 0.2 s after the position, or the recording ends first.
    bool shouldUseWarmupPrefix(std::int64_t at) const;
    float boundaryEnergyScore(std::int64_t centeredAt, std::int64_t halfWindowSamples) const;

    // ---- the chunked run ----
    // Transcribes the whole recording with `engine` and its worker clones (at most one chunk per engine at a time)
    // and builds the result. Errors of the source, of any chunk and of the repair end the run; the stop token
    // cancels it (platform::CancellationError).
    ASRResult process(AsrManager& engine, platform::Clock::Instant startTime, const ProgressHandler& progressHandler,
                      std::optional<Language> language, std::stop_token stop = {}) const;

    // ---- seams ----
    // Joins a run with the one that follows it, keeping the left chunk's tokens where the two agree.
    TokenRun mergeChunks(const TokenRun& left, const TokenRun& right, const std::optional<SpliceSafeIds>& spliceSafeTokenIds,
                         const std::optional<CaseVariantIds>& caseVariantIds) const;
    // Drops one of two neighbouring words that differ only in letter case and start close together.
    TokenRun collapseSeamWordDuplicates(const TokenRun& tokens, const Vocabulary& vocabulary) const;
    // None for an empty vocabulary.
    static std::optional<SpliceSafeIds> spliceSafeTokenIds(const Vocabulary& vocabulary);
    static std::optional<CaseVariantIds> caseVariantCanonicalIds(const Vocabulary& vocabulary);
    static TokenRun enforceMonotonicTimestamps(TokenRun tokens);

    // ---- seam-gap repair ----
    TokenRun repairSeamGaps(const TokenRun& tokens, AsrManager& engine, int decoderLayers, int maxModelSamples,
                            double minGapSeconds, float speechRmsThreshold,
                            const std::optional<SpliceSafeIds>& spliceSafeTokenIds, const Vocabulary& vocabulary,
                            std::optional<Language> language, std::stop_token stop = {}) const;
    // 0.3 times the 75th percentile of the non-silent frames' RMS, within [0.0005, 0.008]; 0.008 for silence.
    float adaptiveSpeechRmsThreshold() const;
    double speechLikeSeconds(std::int64_t from, std::int64_t to, float threshold) const;

    // ---- dual-decode arbitration ----
    // Decodes the first chunks under three layouts, keeps the best layout and decodes the rest with it, one chunk
    // at a time on the first worker.
    ASRResult processWithDualDecodeArbitration(AsrManager& engine, const std::vector<std::shared_ptr<AsrManager>>& workers,
                                               int decoderLayers, int maxModelSamples,
                                               std::optional<AsrModelVersion> modelVersion,
                                               platform::Clock::Instant startTime,
                                               const ProgressHandler& progressHandler, std::optional<Language> language,
                                               std::stop_token stop = {}) const;
    // The layout the probe statistics pick: 'C' for clearly more tokens that agree with A at like confidence,
    // else 'A' when B's count is off (below 0.6 or above 0.9 of A's), else 'B' when it is surer, else 'A'.
    static char chooseLayout(int countA, float ratioBA, float ratioCA, float agreement, float confidenceA,
                             float confidenceB, float confidenceC);
    // One chunk of the arbitration (its final chunk borrowing covered audio to fill the window).
    TokenRun decodeOneChunk(std::int64_t chunkStart, std::int64_t chunkSamples, std::int64_t warmupSamples,
                            std::int64_t speechEndSamples, AsrManager& engine, int decoderLayers, int maxModelSamples,
                            std::optional<Language> language, std::stop_token stop = {}) const;

private:
    // The samples of [start, end) clipped to the recording, in a zero-filled buffer of the range's length (with
    // room for `capacity` samples, so padding it later does not move it).
    std::vector<float> read(std::int64_t start, std::int64_t end, std::size_t capacity = 0) const;
    float meanSquareEnergy(std::int64_t start, std::int64_t end) const;
    std::vector<std::shared_ptr<AsrManager>> makeWorkerPool(AsrManager& engine, int count) const;
    // The result of a finished run: text, timings and confidence built by the engine, the whole recording's length.
    ASRResult assembleResult(AsrManager& engine, const TokenRun& tokens, platform::Clock::Instant startTime) const;
};

// The run of one decoded window: the hypothesis' four lists position by position (durations of another length
// count as 0); empty without tokens or encoder frames; none when ids, timestamps and confidences differ in length.
struct TdtHypothesis;
std::optional<TokenRun> alignedTokenRun(const TdtHypothesis& hypothesis, int encoderSequenceLength);

}  // namespace dorive
