/*
 * Transcribes a recording in overlapping chunks spread over a pool of engines and joins their
 * token runs. process lays out the chunk starts and reads each chunk's audio with its context or
 * warm-up prefix. It then starts a decode on an idle worker through ChunkGroup, which runs each
 * decode on its own thread and hands the results back through one queue. When no worker is idle,
 * the loop waits for a completion, stores its tokens under the chunk's index and frees that
 * worker. Once every chunk is done, the runs are merged left to right, made monotonic, cleared of
 * seam duplicates and, when enabled, seam-repaired before assembleResult builds the ASRResult.
 */
#include "Dorive/ASR/Parakeet/SlidingWindow/TDT/ChunkProcessor.hpp"

#include "Dorive/ASR/Parakeet/SlidingWindow/TDT/AsrManager.hpp"
#include "Dorive/ASR/Parakeet/SlidingWindow/TDT/EncoderFrameGrid.hpp"
#include "Dorive/Shared/ASRConstants.hpp"
#include "Dorive/Shared/ASRError.hpp"
#include "Dorive/Shared/CancellationCheck.hpp"
#include "Platform/Concurrency/CancellationError.hpp"
#include "Platform/Concurrency/Channel.hpp"

#include <algorithm>
#include <deque>
#include <exception>
#include <thread>

namespace dorive {

namespace {

constexpr int maxModelSamples = ASRConstants::maxModelSamples;

// What one chunk's decode gives back: its tokens, or the error that ended it.
struct TaskResult {
    // Chunk index, so tokens are stored in chunk order whatever order the chunks complete in.
    std::size_t index = 0;
    TokenRun tokens;
    // The worker that ran the chunk, returned to the idle queue on completion.
    std::size_t workerIndex = 0;
    // Set in place of tokens when the work threw.
    std::exception_ptr error;
};

// The chunk decodes in flight: each on a thread of its own, reporting to one completion queue. Leaving the
// scope (normally or by an error) cancels what still runs and waits for it.
class ChunkGroup {
public:
    // link_ forwards a stop of the parent token to the group's own source. source_ is declared
    // first, so it already exists when the callback runs, which std::stop_callback does at once if
    // the parent has already stopped.
    explicit ChunkGroup(std::stop_token parent)
        : link_(parent, [this] { source_.request_stop(); }) {}
    // Requests stop for all chunk work and joins every thread before completions_ is destroyed;
    // threads_ is declared last, so even without clear() it would be destroyed first.
    ~ChunkGroup() {
        source_.request_stop();
        threads_.clear();  // joins
    }
    ChunkGroup(const ChunkGroup&) = delete;
    ChunkGroup& operator=(const ChunkGroup&) = delete;

    std::stop_token token() const { return source_.get_token(); }

    template <class Work>
    void start(std::size_t index, std::size_t workerIndex, Work work) {
        // Each thread catches anything the work throws and sends one TaskResult either way, so
        // each start is answered by one next().
        threads_.emplace_back([this, index, workerIndex, work = std::move(work)]() mutable {
            TaskResult result{index, {}, workerIndex, nullptr};
            try {
                result.tokens = work();
            } catch (...) {
                result.error = std::current_exception();
            }
            completions_.send(std::move(result));
        });
    }

    // Blocks until some thread has sent a result.
    TaskResult next() { return *completions_.receive(); }

    void cancel() { source_.request_stop(); }

private:
    std::stop_source source_;
    std::stop_callback<std::function<void()>> link_;
    platform::Channel<TaskResult> completions_;
    std::vector<std::jthread> threads_;
};

}  // namespace

std::optional<TokenRun> alignedTokenRun(const TdtHypothesis& hypothesis, int encoderSequenceLength) {
    TokenRun tokens;
    // No tokens or no encoder frames give an empty run; this is checked before the lengths are
    // compared.
    if (hypothesis.ySequence.empty() || encoderSequenceLength == 0) return tokens;
    const std::size_t n = hypothesis.ySequence.size();
    if (hypothesis.timestamps.size() != n || hypothesis.tokenConfidences.size() != n) return std::nullopt;
    // Durations are used only when there is one per token; otherwise each token gets 0.
    const bool durations = hypothesis.tokenDurations.size() == n;
    tokens.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        tokens.push_back({hypothesis.ySequence[i], hypothesis.timestamps[i], hypothesis.tokenConfidences[i],
                          durations ? hypothesis.tokenDurations[i] : 0});
    }
    return tokens;
}

std::vector<std::shared_ptr<AsrManager>> ChunkProcessor::makeWorkerPool(AsrManager& engine, int count) const {
    if (count < 1) return {};
    // The calling engine leads the pool without being owned by it.
    std::vector<std::shared_ptr<AsrManager>> workers{std::shared_ptr<AsrManager>(std::shared_ptr<AsrManager>(), &engine)};
    if (count == 1) return workers;
    for (int i = 1; i < count; ++i) {
        auto clone = engine.makeWorkerClone();
        // One failed clone discards the whole pool, and process then falls back to the engine
        // alone.
        if (!clone) return {};
        workers.push_back(std::move(clone));
    }
    logger.debug("ChunkProcessor using worker pool of size " + std::to_string(workers.size()));
    return workers;
}

ASRResult ChunkProcessor::assembleResult(AsrManager& engine, const TokenRun& tokens,
                                         platform::Clock::Instant startTime) const {
    std::vector<int> ids;
    std::vector<int> timestamps;
    std::vector<float> confidences;
    std::vector<int> durations;
    for (const auto& token : tokens) {
        // Fields are narrowed to int for the engine's assembler.
        ids.push_back(static_cast<int>(token.token));
        timestamps.push_back(static_cast<int>(token.timestamp));
        confidences.push_back(token.confidence);
        durations.push_back(static_cast<int>(token.duration));
    }
    const double processingTime = std::chrono::duration<double>(engine.clock()->now() - startTime).count();
    // The audio length is the whole recording's sample count over the sample rate, not the span
    // the chunks covered.
    return engine.assembleResult(ids, timestamps, confidences, durations,
                                 static_cast<double>(totalSamples) / engine.config().sampleRate, processingTime);
}

ASRResult ChunkProcessor::process(AsrManager& engine, platform::Clock::Instant startTime,
                                  const ProgressHandler& progressHandler, std::optional<Language> language,
                                  std::stop_token stop) const {
    auto workers = makeWorkerPool(engine, std::max(engine.parallelChunkConcurrency(), 1));
    if (workers.empty()) workers = {std::shared_ptr<AsrManager>(std::shared_ptr<AsrManager>(), &engine)};
    const std::optional<AsrModelVersion> modelVersion = engine.modelVersion();
    const bool useMel = engine.melChunkContext();
    // The tdtCtc110m model gets a one-layer decoder state, and every other version gets two.
    const int decoderLayers = modelVersion == AsrModelVersion::tdtCtc110m ? 1 : 2;

    // v3 without mel context can take the arbitration path, which runs its own chunking.
    if (engine.dualDecodeArbitration() && !useMel && modelVersion == AsrModelVersion::v3) {
        return processWithDualDecodeArbitration(engine, workers, decoderLayers, maxModelSamples, modelVersion, startTime,
                                                progressHandler, language, stop);
    }

    const Layout layout = chunkLayout(useMel, modelVersion);
    // Silence-aligned starts are used for v3 without mel context or when the layout has a warm-up
    // prefix; otherwise the starts are plain multiples of the stride.
    const bool aligned = (!useMel && modelVersion == AsrModelVersion::v3) || layout.warmupPrefixSamples >= 1;
    const auto decisions = aligned ? silenceAlignedChunkStarts(layout.chunkSamples, layout.strideSamples,
                                                               layout.warmupPrefixSamples > 0)
                                   : regularChunkStarts(layout.strideSamples);
    const bool trimming = modelVersion == AsrModelVersion::v3 || modelVersion == AsrModelVersion::tdtJa;
    // For v3 and tdtJa the last chunk stops where speech ends; other models read to the
    // recording's end.
    const std::int64_t speechEnd = trimming ? speechEndSamples() : totalSamples;

    std::vector<std::optional<TokenRun>> results;
    std::deque<std::size_t> idle;
    for (std::size_t w = 0; w < workers.size(); ++w) idle.push_back(w);
    std::size_t inFlight = 0;
    // group is declared after workers, so its destructor joins every thread before the engines the
    // tasks point to are released.
    ChunkGroup group(stop);

    // Waits for one completion, stores its tokens in the chunk's slot and returns the worker to
    // the idle queue; an error cancels the other chunks and is rethrown.
    const auto collectNextResult = [&] {
        if (inFlight < 1) return;
        TaskResult result = group.next();
        --inFlight;
        if (result.error) {
            group.cancel();
            std::rethrow_exception(result.error);  // the group waits for the others as it goes
        }
        results[result.index] = std::move(result.tokens);
        idle.push_back(result.workerIndex);
    };

    std::size_t chunkIndex = 0;
    // The start decisions must hold at least one entry.
    ChunkStartDecision decision = decisions.front();
    std::int64_t chunkStart = decision.start;
    while (chunkStart < totalSamples) {
        checkCancellation(stop);
        // A warm-up prefix applies only to chunks after the first whose decision asks for it, and
        // it never reaches before sample 0.
        std::int64_t prefix = chunkIndex > 0 && decision.useWarmupPrefix ? std::min(chunkStart, layout.warmupPrefixSamples) : 0;
        bool finalExtension = false;
        if (trimming) {
            const std::int64_t reach = chunkStart + std::max(layout.chunkSamples - prefix, encoderFrameSamples);
            const std::int64_t remaining = std::min(totalSamples, speechEnd) - chunkStart;
            if (reach >= totalSamples && chunkStart >= 1 && remaining >= 1) {
                // The chunk that reaches the end borrows covered audio before its start to fill the window; it is
                // the last one even when its shortened window now ends before the recording does.
                finalExtension = true;
                // spare is the room the remaining speech leaves in the window, floored to the
                // frame grid and capped by the audio before the start. For example, chunkSamples
                // 160,000 with 100,000 remaining gives 58,880 (46 frames). Unless a larger prefix
                // is already set, the window becomes 101,120 samples and still holds the rest.
                const std::int64_t spare = floorToEncoderFrame(layout.chunkSamples - remaining);
                if (spare >= 1) prefix = std::max(prefix, std::min(spare, floorToEncoderFrame(chunkStart)));
            }
        }
        const std::int64_t chunkEnd = chunkStart + std::max(layout.chunkSamples - prefix, encoderFrameSamples);
        const std::int64_t endClamped = std::min(chunkEnd, totalSamples);
        // These breaks end the loop when the window or the trimmed read would be empty, as when
        // speech ends before chunkStart.
        if (chunkStart >= endClamped) break;
        const bool isLastChunk = chunkEnd >= totalSamples || finalExtension;
        const std::int64_t readEnd = isLastChunk && trimming ? std::min(speechEnd, endClamped) : endClamped;
        if (chunkStart >= readEnd) break;

        // Audio read before chunkStart: the prefix if there is one, else the layout's mel context
        // for chunks after the first.
        const std::int64_t left = prefix > 0 ? prefix : chunkIndex > 0 ? layout.melContextSamples : 0;
        const std::int64_t readStart = chunkStart - left;
        std::vector<float> samples = read(readStart, readEnd, maxModelSamples);
        // With a prefix, no context is declared; the chunk start's frame index goes to the engine
        // as emitAfter, and the frame offset is taken from the first sample read.
        const std::int64_t contextSamples = prefix > 0 ? 0 : chunkIndex > 0 ? layout.melContextSamples : 0;
        const std::int64_t sampleOffset = prefix > 0 ? readStart : chunkStart;
        const std::optional<int> emitAfter =
            prefix > 0 ? std::optional<int>(static_cast<int>(chunkStart / encoderFrameSamples)) : std::nullopt;

        // Waits for a worker when all are busy, so at most one chunk per engine is in flight.
        if (idle.empty()) collectNextResult();
        const std::size_t w = idle.front();
        idle.pop_front();
        // The slot for this chunk exists before its task starts, so collectNextResult can store
        // into results[index].
        results.emplace_back();
        AsrManager* worker = workers[w].get();
        // Each task gets the group's token, so cancelling the group or the caller's token reaches
        // the inference.
        const std::stop_token chunkStop = group.token();
        group.start(chunkIndex, w, [worker, samples = std::move(samples), contextSamples, sampleOffset, isLastChunk,
                                    emitAfter, decoderLayers, language, chunkStop]() mutable {
            // Every chunk decodes from a fresh decoder state, so nothing carries across chunks.
            TdtDecoderState state(decoderLayers);
            state.reset();
            const auto count = static_cast<std::int64_t>(samples.size());
            // Short reads are zero-padded to the model's fixed input length, which read reserved;
            // count, the unpadded length, is still what gets passed on.
            if (count < maxModelSamples) samples.resize(maxModelSamples, 0.0f);
            const auto actualAudioFrames =
                static_cast<int>((count - contextSamples + encoderFrameSamples - 1) / encoderFrameSamples);
            const auto inference = worker->executeMLInferenceWithTimings(
                samples, static_cast<int>(count), actualAudioFrames, state,
                static_cast<int>(contextSamples / encoderFrameSamples), isLastChunk,
                static_cast<int>(sampleOffset / encoderFrameSamples), language, emitAfter,
                emitAfter ? std::optional<int>(0) : std::nullopt, chunkStop);
            auto tokens = alignedTokenRun(inference.hypothesis, inference.encoderSequenceLength);
            if (!tokens) throw ASRError::processingFailed("Token, timestamp, and confidence arrays are misaligned");
            return std::move(*tokens);
        });
        ++inFlight;
        ++chunkIndex;

        if (progressHandler && !isLastChunk) {
            // Progress is the fraction of the recording the dispatched windows reach; the last
            // chunk reports nothing here.
            progressHandler(std::clamp(static_cast<double>(endClamped) / static_cast<double>(totalSamples), 0.0, 1.0));
        }
        if (isLastChunk) break;
        // Past the planned decisions, starts advance one stride at a time with no warm-up prefix.
        if (chunkIndex < decisions.size()) {
            decision = decisions[chunkIndex];
            chunkStart = decision.start;
        } else {
            chunkStart += layout.strideSamples;
            decision = {chunkStart, false};
        }
        // If every worker is busy, waits for a completion before the next chunk's audio is read.
        if (idle.empty() && inFlight > 0) collectNextResult();
    }
    // Drains the chunks still running, checking for cancellation between completions.
    while (inFlight > 0) {
        checkCancellation(stop);
        collectNextResult();
    }

    std::vector<TokenRun> lists;
    for (auto& slot : results) {
        if (slot) lists.push_back(std::move(*slot));
    }
    TokenRun tokens;
    // A single chunk needs no merge, only monotonic timestamps.
    if (lists.size() == 1) {
        tokens = enforceMonotonicTimestamps(std::move(lists.front()));
    } else if (lists.size() > 1) {
        const auto vocabulary = engine.vocabulary();
        const auto splice = spliceSafeTokenIds(*vocabulary);
        const auto caseIds = caseVariantCanonicalIds(*vocabulary);
        TokenRun merged = lists.front();
        // Folds the chunks left to right, so each new chunk is merged against everything joined so
        // far.
        for (std::size_t i = 1; i < lists.size(); ++i) merged = mergeChunks(merged, lists[i], splice, caseIds);
        merged = collapseSeamWordDuplicates(enforceMonotonicTimestamps(std::move(merged)), *vocabulary);
        // Seam-gap repair runs on the first worker, which is the engine itself, and only with at
        // least two tokens and when the engine enables it.
        if (merged.size() >= 2 && engine.seamGapRepair()) {
            tokens = repairSeamGaps(merged, *workers.front(), decoderLayers, maxModelSamples,
                                    engine.seamGapRepairMinGapSeconds(), adaptiveSpeechRmsThreshold(),
                                    spliceSafeTokenIds(*vocabulary), *vocabulary, language, stop);
        } else {
            tokens = std::move(merged);
        }
    }

    // With no chunks, the empty run still goes through assembleResult.
    return assembleResult(engine, tokens, startTime);
}

}  // namespace dorive
