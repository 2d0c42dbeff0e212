// The token loop of one window: the forced prompt, then one sampled token per model call until the end
// token, a limit or a stop request; then the finalised, cut result with its quality verdict.
#include "Dozoduz/Core/TextDecoder.hpp"

#include "Dozoduz/Core/Models/Constants.hpp"
#include "Dozoduz/Core/Text/TokenSampler.hpp"
#include "Dozoduz/Core/Models/Extensions.hpp"
#include "Dozoduz/Utilities/Logging.hpp"
#include "Dozoduz/Utilities/TextUtilities.hpp"
#include "Dozoduz/Utilities/WhisperError.hpp"
#include "Platform/Concurrency/ThreadPool.hpp"
#include "Platform/System/Uuid.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <limits>
#include <numeric>

namespace dozoduz {

namespace {

using Clock = std::chrono::steady_clock;

double secondsBetween(Clock::time_point start, Clock::time_point end) {
    return std::chrono::duration<double>(end - start).count();
}

// A token's text for the debug lines; not decoded at all while debug logging is off.
std::string tokenText(const WhisperTokenizer& tokenizer, std::int64_t token) {
    return Logging::loggingEnabled(Logging::LogLevel::debug) ? tokenizer.decode({token}) : std::string();
}

// Plain mean; an empty list gives 0 / 0, which is NaN. The loop's own list never is empty, because
// it starts with one entry per prompt token.
float averageOf(const std::vector<float>& values) {
    const float sum = std::accumulate(values.begin(), values.end(), 0.0f);
    return sum / static_cast<float>(values.size());
}

// Per-window sums in seconds, plus counts kept as doubles to match TranscriptionTimings.
// firstTokenTime stays at the double maximum when step 0 never completes, so the caller's minimum
// over attempts is left unchanged by that window.
struct LoopTimings {
    double predictions = 0, filtering = 0, sampling = 0, kvCaching = 0, nonPrediction = 0, loop = 0;
    double loops = 0, kvUpdates = 0;
    double firstTokenTime = std::numeric_limits<double>::max();

    TranscriptionTimings record() const {
        TranscriptionTimings timings;
        timings.firstTokenTime = firstTokenTime;
        timings.decodingPredictions = predictions;
        timings.decodingFiltering = filtering;
        timings.decodingSampling = sampling;
        timings.decodingKvCaching = kvCaching;
        timings.decodingNonPrediction = nonPrediction;
        timings.decodingLoop = loop;
        timings.totalDecodingLoops = loops;
        timings.totalKVUpdateRuns = kvUpdates;
        return timings;
    }
};

}  // namespace

// Runs one window. Each step feeds one token and the cache position to the model, filters and
// samples the logits, and keeps the sample once the prompt is consumed. It then writes the step's
// cache updates at position t. The loop ends on a completed sample, the token limit, a too-low
// first log-probability or an early-stop request.
DecodingResult TextDecoder::decodeText(const AudioEncoderOutputType& from, std::shared_ptr<DecodingInputsType> using_,
                                       TokenSampling& sampler, const DecodingOptions& options, TranscriptionCallback callback,
                                       std::stop_token stop) {
    const auto tokenizer = tokenizer_;
    if (!tokenizer) throw WhisperError::tokenizerUnavailable("Tokenizer is unavailable");
    const std::vector<std::int64_t> initialPrompt = using_->initialPrompt();
    // The prompt's last token seeds nextToken, so an empty prompt is refused here.
    if (initialPrompt.empty()) throw WhisperError::prepareDecoderInputsFailed("Initial prompt must not be empty");
    const auto& special = tokenizer->specialTokens();
    const auto promptLength = static_cast<std::int64_t>(initialPrompt.size());

    const auto filters = createLogitsFilters(options, promptLength, *tokenizer);
    const std::int64_t tokenLimit = Constants::maxTokenContext - 1;
    const std::int64_t loopCount =
        options.sampleLength > tokenLimit ? tokenLimit
                                          : std::clamp<std::int64_t>(promptLength + options.sampleLength - 1, 0, tokenLimit);
    Logging::debug("Running main loop for a maximum of " + std::to_string(loopCount) + " iterations");

    const auto windowId = platform::Uuid::random().bytes();
    const auto earlyStop = earlyStopActor_;
    // The flag is keyed by a fresh random id, so progress tasks still queued from an earlier
    // window set only their own key. The flag is removed after the loop.
    earlyStop->set(false, windowId);
    // The progress tasks hold what they touch; they may run after this call has returned.
    const auto sharedCallback = callback ? std::make_shared<const TranscriptionCallback>(std::move(callback)) : nullptr;

    std::vector<std::int64_t> currentTokens = initialPrompt;
    // Each prompt entry carries log-probability 0, so the token and log-probability lists stay the
    // same length.
    std::vector<float> currentLogProbs(initialPrompt.size(), 0.0f);
    std::int64_t nextToken = initialPrompt.back();
    bool firstTokenTooLow = false;
    bool wroteAlignment = false;
    LoopTimings sums;

    for (std::int64_t t = 0; t < loopCount; ++t) {
        const auto stepStart = Clock::now();
        if (t < promptLength) {
            const auto forced = currentTokens[static_cast<std::size_t>(t)];
            // At the last prompt step, the sample is fed instead when both the forced entry and
            // the previous step's sample are timestamps. That sample is also written into
            // currentTokens. At earlier prompt steps, the sample left in nextToken is overwritten
            // by the forced entry.
            if (t == promptLength - 1 && forced >= special.timeTokenBegin && nextToken >= special.timeTokenBegin) {
                // The model's own timestamp replaces the forced zero timestamp.
                currentTokens[static_cast<std::size_t>(t)] = nextToken;
                Logging::debug("Skipping prompt tokenIndex: " + std::to_string(t) + ", token: " + std::to_string(nextToken) +
                               ", text: " + tokenText(*tokenizer, nextToken));
            } else {
                nextToken = forced;
                Logging::debug("Forcing prompt tokenIndex: " + std::to_string(t) + ", token: " + std::to_string(forced) +
                               ", text: " + tokenText(*tokenizer, forced));
            }
        }
        const auto inputs = std::dynamic_pointer_cast<DecodingInputs>(using_);
        if (!inputs) throw WhisperError::prepareDecoderInputsFailed("DecodingInputsType must be DecodingInputs");
        (*inputs->inputIds())[0] = static_cast<double>(nextToken);
        (*inputs->cacheLength())[0] = static_cast<double>(t);
        if (t < 4) debugCaches(*inputs, t);

        const auto predictionStart = Clock::now();
        auto encoderOutput = multiArrayOf(&from);
        if (!encoderOutput) throw WhisperError::prepareDecoderInputsFailed("Input must be MLMultiArray");
        const auto output = predictLogits(TextDecoderMLMultiArrayInputType(inputs->inputIds(), inputs->cacheLength(),
                                                                           inputs->keyCache(), inputs->valueCache(),
                                                                           inputs->kvCacheUpdateMask(), encoderOutput,
                                                                           inputs->decoderKeyPaddingMask()),
                                          stop);
        const auto* decoded = dynamic_cast<const TextDecoderMLMultiArrayOutputType*>(output.get());
        if (!decoded || !decoded->logits) throw WhisperError::decodingLogitsFailed("Unable to decode logits");
        const auto predictionEnd = Clock::now();
        const double prediction = secondsBetween(predictionStart, predictionEnd);

        auto logits = decoded->logits;
        // Filters run in order, each on the previous one's output, and all see the tokens kept so
        // far.
        for (const auto& filter : filters) logits = filter->filterLogits(logits, currentTokens);
        const auto filteringEnd = Clock::now();
        const double filtering = secondsBetween(predictionEnd, filteringEnd);

        // Only the last token and log-probability of the sampler's result are read.
        const auto sampled = sampler.update(currentTokens, *logits, currentLogProbs);
        nextToken = sampled.tokens.back();
        const float logProb = sampled.logProbs.back();
        Logging::debug("Predicted next tokenIndex: " + std::to_string(t + 1) + ", token: " + std::to_string(nextToken) +
                       ", text: " + tokenText(*tokenizer, nextToken));
        const auto samplingEnd = Clock::now();
        const double sampling = secondsBetween(filteringEnd, samplingEnd);

        const bool atFirstSample = t == promptLength - 1;
        // This flag is reassigned every step, so after the loop it is true only when the loop
        // broke at the first kept sample. The completed check likewise ignores completion reported
        // while the prompt is still being fed.
        firstTokenTooLow = atFirstSample && options.firstTokenLogProbThreshold && logProb < *options.firstTokenLogProbThreshold;
        const bool completed = sampled.completed && t >= promptLength - 1;
        const bool tooLong = static_cast<std::int64_t>(currentTokens.size()) >= tokenLimit;
        // On a break the sample is not appended and no cache update runs, so kvCaching and
        // kvUpdates get nothing for this step.
        if (firstTokenTooLow || completed || tooLong) {
            sums.predictions += prediction;
            sums.filtering += filtering;
            sums.sampling += sampling;
            sums.nonPrediction += secondsBetween(predictionEnd, samplingEnd);
            sums.loop += secondsBetween(stepStart, samplingEnd);
            sums.loops += 1;
            break;
        }
        // Samples taken while the prompt is still being fed are not kept.
        if (t >= promptLength - 1) {
            currentTokens.push_back(nextToken);
            currentLogProbs.push_back(logProb);
        }

        if (!decoded->cache || !decoded->cache->keyCache || !decoded->cache->valueCache) {
            throw WhisperError::decodingLogitsFailed("Unable to decode logits");
        }
        const auto& updates = *decoded->cache;
        updateKVCache(*inputs->keyCache(), *updates.keyCache, *inputs->valueCache(), *updates.valueCache, t);
        (*inputs->decoderKeyPaddingMask())[t + 1] = 0;
        (*inputs->kvCacheUpdateMask())[t] = 0;
        (*inputs->kvCacheUpdateMask())[t + 1] = 1;
        // Alignment weights are optional per step; wroteAlignment decides whether the result hands
        // any out.
        if (updates.alignmentWeights) {
            updateAlignmentWeights(*inputs->alignmentWeights(), *updates.alignmentWeights, t);
            wroteAlignment = true;
        }
        const auto cachingEnd = Clock::now();
        const double kvCaching = secondsBetween(samplingEnd, cachingEnd);

        // The progress report exists only for the callback: without one nothing reads it, so it is not built.
        if (sharedCallback) {
            // sums does not yet include this step, so the snapshot adds it for the report.
            LoopTimings snapshot = sums;
            snapshot.predictions += prediction;
            snapshot.filtering += filtering;
            snapshot.sampling += sampling;
            snapshot.kvCaching += kvCaching;
            snapshot.kvUpdates += 1;
            TranscriptionProgress progress;
            progress.timings = snapshot.record();
            if (options.skipSpecialTokens) {
                std::vector<std::int64_t> textTokens;
                std::copy_if(currentTokens.begin(), currentTokens.end(), std::back_inserter(textTokens),
                             [&](std::int64_t token) { return token < special.specialTokenBegin; });
                progress.text = tokenizer->decode(textTokens);
            } else {
                progress.text = tokenizer->decode(currentTokens);
            }
            progress.tokens = currentTokens;
            progress.avgLogprob = averageOf(currentLogProbs);
            progress.compressionRatio = TextUtilities::compressionRatio(currentTokens);
            // A false answer stops the window only when it was given for a step at or after the
            // first kept sample. A null answer never stops it. The task runs on the shared pool,
            // so the stop may first be seen at a later step's flag check.
            const bool honoured = t >= promptLength - 1;
            platform::ThreadPool::shared().submit([sharedCallback, earlyStop, windowId, honoured, progress = std::move(progress)] {
                const auto answer = (*sharedCallback)(progress);
                if (answer == false && honoured) {
                    Logging::debug("Early stopping");
                    earlyStop->set(true, windowId);
                }
            });
        }

        const auto stepEnd = Clock::now();
        if (t == 0) {
            Logging::debug("Found first token at: " + dateDescription(std::chrono::system_clock::now()));
            // Stores an absolute time, not a duration, and only when step 0 runs to its end.
            sums.firstTokenTime = absoluteTimeNow();
        }
        // The flag is read once per step, after that step's report was submitted. The step's times
        // are still counted before the break.
        const bool stopRequested = earlyStop->get(windowId);
        sums.predictions += prediction;
        sums.filtering += filtering;
        sums.sampling += sampling;
        sums.kvCaching += kvCaching;
        sums.kvUpdates += 1;
        sums.nonPrediction += secondsBetween(predictionEnd, stepEnd);
        sums.loop += secondsBetween(stepStart, stepEnd);
        sums.loops += 1;
        if (stopRequested) break;
    }

    // A missing flag is only logged; the result is still built.
    if (!earlyStop->remove(windowId)) {
        Logging::error("Early stop flag not found for window: " + platform::Uuid(windowId).uuidString());
    }

    std::optional<DecodingCache> cache;
    const auto finalInputs = std::dynamic_pointer_cast<DecodingInputs>(using_);
    const auto finalised = sampler.finalize(currentTokens, currentLogProbs);

    // From the first start of transcript to the first end token after it, both included (an absent end
    // token: to the last token). The previous-text prompt before it is dropped.
    const auto& all = finalised.tokens;
    const auto startIt = std::find(all.begin(), all.end(), special.startOfTranscriptToken);
    const std::size_t start = startIt == all.end() ? 0 : static_cast<std::size_t>(startIt - all.begin());
    // For [prev, a, b, sot, lang, x, end, y], start is 3 and end is 7, which gives [sot, lang, x,
    // end]. The log-probabilities are cut with the same bounds.
    const auto endIt = std::find(all.begin() + static_cast<std::ptrdiff_t>(start), all.end(), special.endToken);
    const std::size_t end = endIt == all.end() ? all.size() : static_cast<std::size_t>(endIt - all.begin()) + 1;
    const std::vector<std::int64_t> tokens(all.begin() + static_cast<std::ptrdiff_t>(start),
                                           all.begin() + static_cast<std::ptrdiff_t>(end));
    const std::vector<float> logProbs(finalised.logProbs.begin() + static_cast<std::ptrdiff_t>(start),
                                      finalised.logProbs.begin() + static_cast<std::ptrdiff_t>(end));

    if (finalInputs) {
        cache = DecodingCache{finalInputs->keyCache(), finalInputs->valueCache(), nullptr};
        if (wroteAlignment) {
            // Token k of the cut list sits at cache position k + start: the rows handed out start there, so
            // that word timings read each token's own row.
            const auto& weights = finalInputs->alignmentWeights();
            // With start at 3, the view begins at row 3 of the full array and has 3 fewer rows. It
            // points into the same data and keeps its strides.
            if (start == 0) {
                cache->alignmentWeights = weights;
            } else {
                auto shape = weights->shape();
                shape[0] -= static_cast<std::int64_t>(start);
                auto* first = static_cast<std::uint16_t*>(weights->dataPointer()) +
                              static_cast<std::int64_t>(start) * weights->strides()[0];
                cache->alignmentWeights = platform::ml::MLMultiArray::wrapping(first, shape, weights->dataType(),
                                                                               weights->strides(), weights);
            }
        }
    }

    DecodingResult result;
    result.tokens = tokens;
    result.avgLogProb = averageOf(logProbs);
    // Each token gets its own single-entry map pairing it with its log-probability.
    for (std::size_t i = 0; i < tokens.size(); ++i) result.tokenLogProbs.push_back({{tokens[i], logProbs[i]}});
    std::vector<std::int64_t> textTokens;
    std::copy_if(tokens.begin(), tokens.end(), std::back_inserter(textTokens),
                 [&](std::int64_t token) { return token < special.specialTokenBegin; });
    // The ratio here counts text tokens only, while the progress reports use every current token.
    result.compressionRatio = TextUtilities::compressionRatio(textTokens);
    if (const auto* greedy = dynamic_cast<const GreedyTokenSampler*>(&sampler)) {
        // The half-precision temperature is rounded to three decimals: 0.2 stored as half reads
        // 0.19995117 and is reported as 0.2.
        result.temperature = std::round(greedy->temperature.floatValue() * 1000.0f) / 1000.0f;
    } else {
        result.temperature = options.temperature;
    }
    // A given language is reported with probability 0. Otherwise the first language token in the
    // cut list decides, with its log-probability. If none is found, the default code is used.
    if (options.language) {
        result.language = *options.language;
        result.languageProbs = {{*options.language, 0.0f}};
    } else {
        const auto& languageTokens = tokenizer->allLanguageTokens();
        const auto found = std::find_if(tokens.begin(), tokens.end(), [&](std::int64_t token) { return languageTokens.contains(token); });
        if (found != tokens.end()) {
            result.language = languageOfToken(*tokenizer, *found);
            result.languageProbs = {{result.language, logProbs[static_cast<std::size_t>(found - tokens.begin())]}};
        } else {
            result.language = Constants::defaultLanguageCode;
            result.languageProbs = {{Constants::defaultLanguageCode, 0.0f}};
        }
    }
    result.text = tokenizer->decode(tokens);
    Logging::debug("Completed window: " + result.text);
    // noSpeechProb is always 0 here, and the fallback verdict below receives that 0.
    result.noSpeechProb = 0;
    result.cache = std::move(cache);
    result.timings = sums.record();
    // The verdict combines the options with the first-token flag and the window's measures;
    // decodeWithFallback retries while it asks for fallback.
    result.fallback = DecodingFallback::make(options, firstTokenTooLow, result.noSpeechProb, result.compressionRatio,
                                             result.avgLogProb);
    return result;
}

}  // namespace dozoduz
