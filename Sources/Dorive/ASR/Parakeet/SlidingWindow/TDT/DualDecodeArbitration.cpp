/*
 * Picks one of three chunk layouts for long audio by decoding up to three probe chunks under each
 * layout, then decodes the remaining chunks with the chosen layout and merges everything. Layouts
 * A and B come from silence-aligned starts, and only B's chunks may carry a warmup prefix; layout
 * C comes from regular starts. A's first chunk is decoded once and kept. Each probe decodes under
 * B and C only where their starts differ from A's, and the token counts, mean confidences and
 * token agreement of C with A feed chooseLayout. Progress is reported as a fraction of A's chunk
 * count, cancellation is checked between decodes, and the runs are merged pairwise, sorted by
 * timestamp and stripped of seam duplicates.
 */
#include "Dorive/ASR/Parakeet/SlidingWindow/TDT/ChunkProcessor.hpp"

#include "Dorive/ASR/Parakeet/SlidingWindow/TDT/AsrManager.hpp"
#include "Dorive/ASR/Parakeet/SlidingWindow/TDT/EncoderFrameGrid.hpp"
#include "Dorive/Shared/ASRError.hpp"
#include "Dorive/Shared/CancellationCheck.hpp"
#include "Platform/Concurrency/CancellationError.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace dorive {

namespace {

// Every decode in the arbitration uses this window size in samples.
constexpr std::int64_t chunkWindow = 239360;
// This is the upper bound on a B chunk's warmup prefix, which is also limited by that chunk's
// start sample.
constexpr std::int64_t warmupCap = 8960;
// At most this many chunks after the first serve as probes.
constexpr std::size_t maxProbes = 3;
constexpr float cRatioThreshold = 1.15f;
constexpr float agreementThreshold = 0.75f;
constexpr float confidenceBand = 0.03f;
constexpr float bLowerRatio = 0.6f;
constexpr float bUpperRatio = 0.9f;
constexpr float bConfidenceMargin = 0.001f;

// A float as its shortest round-trip decimal, always with a fraction or exponent ("1.0", "0.85", "-inf").
std::string floatText(float value) {
    // Non-finite values are handled first, because to_chars prints them without a "." or "e" and
    // the suffix step below would turn "inf" into "inf.0".
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    char buffer[64];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, error == std::errc() ? end : buffer);
    // Integral values get a ".0" suffix, so 2.0f prints as "2" and becomes "2.0"; "1e+20" already
    // has an exponent and is left unchanged.
    if (text.find_first_of(".e") == std::string::npos) text += ".0";
    return text;
}

// Collects one layout's probe runs along with a total token count and confidence sum, so the mean
// is taken per token across all probes rather than per run.
struct Tally {
    std::vector<TokenRun> runs;
    int count = 0;
    float confidenceSum = 0;

    void add(TokenRun run) {
        count += static_cast<int>(run.size());
        for (const auto& token : run) confidenceSum += token.confidence;
        runs.push_back(std::move(run));
    }
    float meanConfidence() const {
        // With no tokens the mean is -infinity, so an empty B or C never passes its confidence
        // test against a nonempty A.
        return count >= 1 ? confidenceSum / static_cast<float>(count) : -std::numeric_limits<float>::infinity();
    }
};

}  // namespace

// The rules are tried in order. Example: countA 40, B/A 0.8, C/A 1.0, confA 0.90, confB 0.92. C
// fails the ratio test, B/A lies inside [0.6, 0.9], and 0.901 < 0.92, so the result is 'B'.
char ChunkProcessor::chooseLayout(int countA, float ratioBA, float ratioCA, float agreement, float confidenceA,
                                  float confidenceB, float confidenceC) {
    if (countA >= 1 && ratioCA >= cRatioThreshold && agreement >= agreementThreshold &&
        confidenceA - confidenceBand <= confidenceC && confidenceC <= confidenceA + confidenceBand) {
        return 'C';
    }
    if (countA >= 1 && ratioBA < bLowerRatio) return 'A';
    // This rule has no countA guard, so when A is empty (the caller then passes a ratio of 1.0)
    // the result is 'A'.
    if (ratioBA > bUpperRatio) return 'A';
    if (confidenceA + bConfidenceMargin < confidenceB) return 'B';
    return 'A';
}

TokenRun ChunkProcessor::decodeOneChunk(std::int64_t chunkStart, std::int64_t chunkSamples, std::int64_t warmupSamples,
                                        std::int64_t speechEnd, AsrManager& engine, int decoderLayers,
                                        int maxModelSamples, std::optional<Language> language, std::stop_token stop) const {
    const std::int64_t total = totalSamples;
    std::int64_t warmup = warmupSamples;
    // The body is the window minus the warmup, but never less than one encoder frame of samples.
    std::int64_t body = std::max(chunkSamples - warmup, encoderFrameSamples);
    bool finalExtension = false;
    const std::int64_t remaining = std::min(total, speechEnd) - chunkStart;
    if (chunkStart + body >= total && chunkStart >= 1 && remaining >= 1) {
        // The chunk that reaches the end is the last one even when borrowing covered audio shortens its window.
        finalExtension = true;
        // The shortfall is the unused window rounded down to whole frames. Warmup grows to it,
        // capped at the chunk start rounded down to frames. For example, with 1280-sample frames,
        // a window of 10000 and 6000 samples remaining, the shortfall is 4000 / 1280 * 1280 =
        // 3840.
        const std::int64_t shortfall = (chunkSamples - remaining) / encoderFrameSamples * encoderFrameSamples;
        if (shortfall >= 1) {
            warmup = std::max(warmup, std::min(shortfall, chunkStart / encoderFrameSamples * encoderFrameSamples));
            body = std::max(chunkSamples - warmup, encoderFrameSamples);
        }
    }
    const std::int64_t nominalEnd = chunkStart + body;
    const bool isLast = nominalEnd >= total || finalExtension;
    // The last chunk stops at the speech end or the total, whichever comes first; other chunks
    // stop at their nominal end.
    const std::int64_t end = isLast ? std::min(speechEnd, total) : nominalEnd;
    if (chunkStart >= std::min(nominalEnd, total) || chunkStart >= end) return {};

    // Reading starts warmup samples before the chunk, and this start in whole frames becomes the
    // global frame offset passed below.
    const std::int64_t readStart = chunkStart - warmup;
    std::vector<float> samples = read(readStart, end, static_cast<std::size_t>(maxModelSamples));
    TdtDecoderState state = TdtDecoderState::make(decoderLayers);
    state.reset();
    const auto count = static_cast<std::int64_t>(samples.size());
    if (count == 0) return {};
    // Short reads are zero-padded to the model's fixed input length, while the real sample count
    // and its frame count, rounded up, are passed separately.
    if (count < maxModelSamples) samples.resize(static_cast<std::size_t>(maxModelSamples), 0.0f);
    // The chunk start in whole frames is set only when a warmup is used; for example, a start of
    // 12800 with 1280-sample frames gives frame 10.
    const std::optional<int> emitAfter =
        warmup > 0 ? std::optional<int>(static_cast<int>(chunkStart / encoderFrameSamples)) : std::nullopt;
    const auto inference = engine.executeMLInferenceWithTimings(
        samples, static_cast<int>(count), static_cast<int>(std::ceil(static_cast<double>(count) / encoderFrameSamples)),
        state, 0, isLast, static_cast<int>(readStart / encoderFrameSamples), language, emitAfter,
        warmup > 0 ? std::optional<int>(0) : std::nullopt, stop);
    auto tokens = alignedTokenRun(inference.hypothesis, inference.encoderSequenceLength);
    // A hypothesis whose per-token lists differ in length fails alignment and raises here.
    if (!tokens) throw ASRError::processingFailed("Token, timestamp, and confidence arrays are misaligned");
    return std::move(*tokens);
}

ASRResult ChunkProcessor::processWithDualDecodeArbitration(AsrManager& engine,
                                                           const std::vector<std::shared_ptr<AsrManager>>& workers,
                                                           int decoderLayers, int maxModelSamples,
                                                           std::optional<AsrModelVersion>,
                                                           platform::Clock::Instant startTime,
                                                           const ProgressHandler& progressHandler,
                                                           std::optional<Language> language, std::stop_token stop) const {
    const AppLogger arbitrationLogger("ChunkProcessor");
    const std::int64_t stride = strideSamples(chunkWindow);
    const std::int64_t speechEnd = speechEndSamples();
    const auto layoutA = silenceAlignedChunkStarts(chunkWindow, stride, false);
    const auto layoutB = silenceAlignedChunkStarts(chunkWindow, stride, true);
    const auto layoutC = regularChunkStarts(stride);
    // Every decode goes to the first worker if there is one, otherwise to the engine, so chunks
    // are decoded one after another.
    AsrManager& decoder = workers.empty() ? engine : *workers.front();
    const auto decode = [&](std::int64_t start, std::int64_t warmup) {
        return decodeOneChunk(start, chunkWindow, warmup, speechEnd, decoder, decoderLayers, maxModelSamples, language, stop);
    };
    const auto report = [&](double fraction) {
        if (progressHandler) progressHandler(std::min(fraction, 1.0));
    };
    const auto countA = static_cast<double>(layoutA.size());

    std::vector<TokenRun> results;
    results.reserve(layoutA.size());
    if (!layoutA.empty()) {
        // The first chunk always comes from layout A and is kept whichever layout wins.
        results.push_back(decode(layoutA.front().start, 0));
        report(1.0 / countA);

        // With two A chunks there is one probe, and with a single chunk there are none.
        const std::size_t probes = std::min(maxProbes, layoutA.size() - 1);
        Tally a;
        Tally b;
        Tally c;
        if (probes > 0) checkCancellation(stop);
        for (std::size_t u = 1; u <= probes; ++u) {
            TokenRun runA = decode(layoutA[u].start, 0);
            // B reuses A's run when B has no chunk at this index, or when B's chunk starts at the
            // same sample without warmup, so identical chunks are not decoded twice.
            if (u >= layoutB.size()) {
                b.add(runA);
            } else {
                const std::int64_t warmupB = layoutB[u].useWarmupPrefix ? std::min(layoutB[u].start, warmupCap) : 0;
                b.add(warmupB == 0 && layoutB[u].start == layoutA[u].start ? runA : decode(layoutB[u].start, warmupB));
            }
            // C likewise reuses A's run when it has no chunk at this index or when its chunk
            // starts at the same sample.
            if (u >= layoutC.size() || layoutC[u].start == layoutA[u].start) {
                c.add(runA);
            } else {
                c.add(decode(layoutC[u].start, 0));
            }
            a.add(std::move(runA));
            if (u < probes) checkCancellation(stop);
        }

        const float confA = a.meanConfidence();
        const float confB = b.meanConfidence();
        const float confC = c.meanConfidence();
        // The ratios default to 1.0 when A produced no tokens, which leads chooseLayout to pick A.
        const float ratioBA = a.count >= 1 ? static_cast<float>(b.count) / static_cast<float>(a.count) : 1.0f;
        const float ratioCA = a.count >= 1 ? static_cast<float>(c.count) / static_cast<float>(a.count) : 1.0f;
        // The tolerance is overlapSeconds / 0.08 truncated, then halved in integer division; for
        // example, 2.0 gives 25 and then 12.
        const auto tolerance = static_cast<std::int64_t>(overlapSeconds / 0.08) / 2;
        int matched = 0;
        // Agreement counts A's probe tokens that have a token with the same id in the same probe's
        // C run, within the tolerance.
        for (std::size_t u = 0; u < a.runs.size(); ++u) {
            const TokenRun* runC = u < c.runs.size() ? &c.runs[u] : nullptr;
            for (const auto& token : a.runs[u]) {
                if (!runC) continue;
                const bool found = std::any_of(runC->begin(), runC->end(), [&](const ChunkToken& other) {
                    const std::int64_t gap = other.timestamp > token.timestamp ? other.timestamp - token.timestamp
                                                                               : token.timestamp - other.timestamp;
                    return other.token == token.token && gap <= tolerance;
                });
                matched += found ? 1 : 0;
            }
        }
        const float agreement = a.count >= 1 ? static_cast<float>(matched) / static_cast<float>(a.count) : 1.0f;

        const char choice = chooseLayout(a.count, ratioBA, ratioCA, agreement, confA, confB, confC);
        arbitrationLogger.debug("[dual-decode probe] A=(n=" + std::to_string(a.count) + ", conf=" + floatText(confA) +
                                ") B=(n=" + std::to_string(b.count) + ", conf=" + floatText(confB) +
                                ") C=(n=" + std::to_string(c.count) + ", conf=" + floatText(confC) +
                                ") B/A=" + floatText(ratioBA) + " C/A=" + floatText(ratioCA) +
                                " C-agree=" + floatText(agreement) + " -> " + std::string(1, choice));

        const Tally& chosen = choice == 'B' ? b : choice == 'C' ? c : a;
        // Only the chosen layout's probe runs follow the first chunk, and the other two tallies
        // are discarded.
        results.insert(results.end(), chosen.runs.begin(), chosen.runs.end());
        if (probes > 0) report(static_cast<double>(probes + 1) / countA);

        const auto& starts = choice == 'B' ? layoutB : choice == 'C' ? layoutC : layoutA;
        // Decoding resumes at the chosen layout's index probes + 1. Progress is measured against
        // A's count and report caps it at 1, since B or C may have more chunks.
        for (std::size_t p = probes + 1; p < starts.size(); ++p) {
            checkCancellation(stop);
            const std::int64_t warmup =
                choice == 'B' && starts[p].useWarmupPrefix ? std::min(starts[p].start, warmupCap) : 0;
            results.push_back(decode(starts[p].start, warmup));
            report(static_cast<double>(p + 1) / countA);
        }
    }

    const auto byTime = [](const ChunkToken& x, const ChunkToken& y) { return x.timestamp < y.timestamp; };
    TokenRun tokens;
    if (results.size() == 1) {
        tokens = std::move(results.front());
        std::stable_sort(tokens.begin(), tokens.end(), byTime);
    } else if (results.size() > 1) {
        const auto vocabulary = engine.vocabulary();
        const auto splice = spliceSafeTokenIds(*vocabulary);
        const auto caseIds = caseVariantCanonicalIds(*vocabulary);
        tokens = results.front();
        for (std::size_t i = 1; i < results.size(); ++i) tokens = mergeChunks(tokens, results[i], splice, caseIds);
        std::stable_sort(tokens.begin(), tokens.end(), byTime);
        tokens = collapseSeamWordDuplicates(tokens, *vocabulary);
    }

    // When layout A has no chunks, an empty token list is still assembled into a result.
    return assembleResult(engine, tokens, startTime);
}

}  // namespace dorive
