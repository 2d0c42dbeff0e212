/*
 * Transcribes one audio array of 16 kHz samples window by window. run prepares a single set of
 * decoder inputs, then slides a window through each seek clip from its start. Each window's
 * samples are padded or trimmed, turned into log-mel features and encoded. decodeWithFallback then
 * decodes text, retrying at the schedule's next temperature while the result asks for fallback.
 * The segment seeker turns the tokens into segments and the next seek, optionally refined by word
 * timestamps. The shared decoder inputs are reset after every window and every rejected attempt,
 * and stage times accumulate in timings_.
 */
#include "Dozoduz/Core/TranscribeTask.hpp"

#include "Dozoduz/Core/Models/Constants.hpp"
#include "Dozoduz/Core/Text/TokenSampler.hpp"
#include "Platform/Concurrency/ElapsedTime.hpp"
#include "Dozoduz/Core/Models/Extensions.hpp"
#include "Dozoduz/Utilities/Logging.hpp"
#include "Dozoduz/Utilities/WhisperError.hpp"
#include "Platform/Concurrency/CancellationError.hpp"
#include "Platform/ML/Float16.hpp"
#include "Platform/System/CheckedArithmetic.hpp"
#include "Platform/Text/Format.hpp"
#include "Platform/Text/Unicode.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace dozoduz {

namespace {

// Samples per second of every audio array here; every conversion between seconds and sample
// positions uses it.
constexpr std::int64_t sampleRate = 16000;
// One timestamp token (0.02 s): the least a window moves the seek, so that a window whose decisive timestamp
// is <|0.00|> (or a non-positive maxWindowSeek) cannot pin the loop on the same window.
constexpr std::int64_t minimumSeekStep = 320;

// Punctuation sets handed to addWordTimestamps as the leading and the trailing marks.
const std::string prependPunctuations = "\"'\u201c\u00a1\u00bf([{-";
const std::string appendPunctuations = "\"'.\u3002,\uff0c!\uff01?\uff1f:\uff1a\u201d)]}\u3001";

using SteadyClock = std::chrono::steady_clock;

// Called between pipeline stages, so a stop request ends the run with CancellationError.
void checkCancellation(const std::stop_token& stop) {
    if (stop.stop_requested()) throw platform::CancellationError();
}

// Truncates toward zero; a value that is not finite or out of the 64-bit range is refused rather than
// converted with undefined behaviour.
std::int64_t truncatedSamples(float value, const char* what) {
    // 9.2e18 sits just under 2^63 (about 9.22e18), so every value that passes converts.
    if (!std::isfinite(value) || value >= 9.2e18f || value <= -9.2e18f) {
        throw WhisperError::transcriptionFailed(std::string(what) + " is not a usable sample position");
    }
    return static_cast<std::int64_t>(value);
}

// Finds the shortest %g text, from 1 to 9 significant digits, that parses back to the same
// half-precision bits. It appends ".0" when the text has no point, exponent or inf/nan letters.
// For example, 0.2 gives "0.2" and 1 gives "1.0".
std::string halfDescription(float value) {
    const platform::ml::Float16 half(value);
    for (int precision = 1; precision <= 9; ++precision) {
        std::string text = platform::format("%." + std::to_string(precision) + "g", static_cast<double>(value));
        if (platform::ml::Float16(std::strtof(text.c_str(), nullptr)).bits != half.bits) continue;
        if (text.find_first_of(".einf") == std::string::npos) text += ".0";
        return text;
    }
    return platform::format("%g", static_cast<double>(value));
}

// Opens a signpost interval on construction and closes it on destruction; copying is disabled so
// each interval ends once.
class SignpostInterval {
public:
    explicit SignpostInterval(const char* name)
        : name_(name), state_(Logging::beginSignpost(name, Logging::TranscribeTask::signposter())) {}
    ~SignpostInterval() { Logging::endSignpost(name_, state_, Logging::TranscribeTask::signposter()); }
    SignpostInterval(const SignpostInterval&) = delete;
    SignpostInterval& operator=(const SignpostInterval&) = delete;

private:
    const char* name_;
    platform::SignpostIntervalState state_;
};

}  // namespace

// A null progress is replaced by a new one with a total of 0, and a null audio processor by a
// default AudioProcessor. The other components are stored as given.
TranscribeTask::TranscribeTask(TranscriptionTimings currentTimings, std::shared_ptr<platform::Progress> progress,
                               std::shared_ptr<AudioProcessing> audioProcessor, std::shared_ptr<AudioEncoding> audioEncoder,
                               std::shared_ptr<FeatureExtracting> featureExtractor,
                               std::shared_ptr<SegmentSeeking> segmentSeeker, std::shared_ptr<TextDecoding> textDecoder,
                               std::shared_ptr<const WhisperTokenizer> tokenizer)
    : timings_(currentTimings),
      progress_(progress ? std::move(progress) : platform::Progress::make(0)),
      audioEncoder_(std::move(audioEncoder)),
      featureExtractor_(std::move(featureExtractor)),
      segmentSeeker_(std::move(segmentSeeker)),
      textDecoder_(std::move(textDecoder)),
      audioProcessor_(audioProcessor ? std::move(audioProcessor) : std::make_shared<AudioProcessor>()),
      tokenizer_(std::move(tokenizer)) {}

// Per-window hooks that run calls with the window's seek and size. The preprocess hook does
// nothing, and the postprocess hook returns the segments unchanged.
void TranscribeTask::windowPreprocess(const AudioProcessorOutputType&, std::int64_t, std::int64_t) {}

std::vector<TranscriptionSegment> TranscribeTask::windowPostProcess(std::int64_t, std::int64_t,
                                                                    std::vector<TranscriptionSegment> originalSegments) {
    return originalSegments;
}

// Lists each prompt token's string in quotes; an id the tokenizer cannot convert shows as an empty
// pair of quotes.
std::string TranscribeTask::promptTexts(const DecodingInputsType& inputs) const {
    std::string out = "[";
    bool first = true;
    for (const auto token : inputs.initialPrompt()) {
        if (!first) out += ", ";
        first = false;
        // Appended piece by piece: GCC 12 misreads a chain of temporaries here as overlapping copies.
        out += '"';
        out += tokenizer_->convertIdToToken(token).value_or("");
        out += '"';
    }
    return out + "]";
}

// Only windows that yield segments add to the result and to the progress. Cancellation is checked
// between stages and also passed into the feature, encoder and decoder calls.
std::shared_ptr<TranscriptionResult> TranscribeTask::run(const std::vector<float>& audioArray,
                                                         const std::optional<DecodingOptions>& decodeOptions,
                                                         TranscriptionCallback callback, std::stop_token stop) {
    SignpostInterval interval("TranscribeAudio");
    // Keeps the earlier of the start carried in with currentTimings and now.
    timings_.pipelineStart = std::min(timings_.pipelineStart, absoluteTimeNow());
    Logging::debug("Starting pipeline at: " + dateDescription(std::chrono::system_clock::now()));

    DecodingOptions options = decodeOptions.value_or(DecodingOptions());
    // verbose always follows the logging state, whatever the caller set.
    options.verbose = Logging::loggingEnabled();

    std::optional<std::string> detectedLanguage;
    std::vector<TranscriptionSegment> allSegments;
    std::vector<std::int64_t> allTokens;

    const auto sampleCount = static_cast<std::int64_t>(audioArray.size());
    const double firstClip =
        decodeOptions && !decodeOptions->clipTimestamps.empty() ? decodeOptions->clipTimestamps.front() : 0.0;
    // Audio before the first clip timestamp is not counted: 48000 samples with a first clip at 1.0
    // s give 2.0 s.
    timings_.inputAudioSeconds = static_cast<double>(sampleCount) / static_cast<double>(sampleRate) - firstClip;

    const auto initStart = SteadyClock::now();
    auto decoderInputs = textDecoder_->prepareDecoderInputs({tokenizer_->specialTokens().startOfTranscriptToken});
    timings_.decodingInit = platform::secondsSince(initStart);
    Logging::debug("Decoder init time: " + platform::format("%g", timings_.decodingInit));
    // Prefilled once here; decodeWithFallback may rebuild the prompt on each attempt after
    // detecting the language.
    if (options.usePrefillPrompt) decoderInputs = textDecoder_->prefillDecoderInputs(decoderInputs, options);
    Logging::debug("Prefill prompt: " + promptTexts(*decoderInputs));

    const auto clips = options.prepareSeekClips(sampleCount);
    std::string clipText = "[";
    std::int64_t total = 0;
    for (std::size_t i = 0; i < clips.size(); ++i) {
        // A slice that starts outside the samples has no meaning; refuse it before any window is cut.
        if (clips[i].start < 0 || clips[i].start > sampleCount) {
            throw WhisperError::transcriptionFailed("Clip starts outside the audio: " + std::to_string(clips[i].start));
        }
        clipText += (i ? ", (" : "(") + std::to_string(clips[i].start) + ", " + std::to_string(clips[i].end) + ")";
        // The total counts each clip's length, and a clip that ends before its start counts 0. For
        // example, clips (0, 32000) and (48000, 40000) total 32000. The sum uses checked addition.
        total = platform::checkedAdd(total, std::max<std::int64_t>(0, clips[i].end - clips[i].start));
    }
    Logging::debug("Decoding seek clips: " + clipText + "]");
    progress_->setTotalUnitCount(total);

    const auto loopStart = SteadyClock::now();
    const auto& specials = tokenizer_->specialTokens();
    for (const auto& clip : clips) {
        std::int64_t seek = clip.start;
        // This is the progress already completed before this clip; the clip's own progress is
        // added to it.
        const std::int64_t progressBase = progress_->completedUnitCount();
        if (!std::isfinite(options.windowClipTime) || options.windowClipTime < 0) {
            throw WhisperError::transcriptionFailed("windowClipTime must be a finite number of seconds, 0 or more");
        }
        const std::int64_t clipMargin =
            truncatedSamples(options.windowClipTime * static_cast<float>(sampleRate), "The clip margin");
        const std::int64_t windowLength = featureExtractor_->windowSamples().value_or(Constants::defaultWindowSamples);

        while (seek < clip.end - clipMargin) {
            // The window ends at the audio's end, the model's window length or the clip's end,
            // whichever comes first.
            const std::int64_t size = std::min({sampleCount - seek, windowLength, clip.end - seek});
            const std::int64_t windowEnd = seek + size;
            const float seekSeconds = static_cast<float>(seek) / static_cast<float>(sampleRate);
            const float endSeconds = static_cast<float>(windowEnd) / static_cast<float>(sampleRate);
            Logging::debug("Decoding Seek: " + std::to_string(seek) + " (" + platform::format("%.2f", seekSeconds) + "s)");
            Logging::debug("Decoding Window Size: " + std::to_string(size) + " (" +
                           platform::format("%.2f", endSeconds - seekSeconds) + "s)");

            auto stageStart = SteadyClock::now();
            const std::vector<float> windowSamples(audioArray.begin() + seek, audioArray.begin() + windowEnd);
            // The copy is padded or trimmed to exactly windowLength samples from offset 0.
            const auto audioInput = audioProcessor_->padOrTrim(windowSamples, 0, windowLength);
            if (!audioInput) throw WhisperError::transcriptionFailed("Audio samples are nil");
            windowPreprocess(*audioInput, seek, size);
            timings_.audioProcessing += platform::secondsSince(stageStart);
            timings_.totalAudioProcessingRuns += 1;
            checkCancellation(stop);

            stageStart = SteadyClock::now();
            const auto features = featureExtractor_->logMelSpectrogram(*audioInput, stop);
            if (!features) throw WhisperError::transcriptionFailed("Mel output is nil");
            timings_.logmels += platform::secondsSince(stageStart);
            timings_.totalLogmelRuns += 1;
            checkCancellation(stop);

            stageStart = SteadyClock::now();
            const auto encoded = audioEncoder_->encodeFeatures(*features, stop);
            if (!encoded) throw WhisperError::transcriptionFailed("Encoder output is nil");
            timings_.encoding += platform::secondsSince(stageStart);
            timings_.totalEncodingRuns += 1;

            Logging::info("Decoding " + platform::format("%.2f", seekSeconds) + "s - " +
                          platform::format("%.2f", endSeconds) + "s");

            const double windowDifference = timings_.totalDecodingWindows - timings_.totalDecodingFallbacks;
            // windowId is the windows decoded minus totalDecodingFallbacks, or 0 when that
            // difference is not finite.
            const std::int64_t windowId = std::isfinite(windowDifference) ? static_cast<std::int64_t>(windowDifference) : 0;
            TranscriptionCallback windowCallback;
            if (callback) {
                windowCallback = [callback, windowId](const TranscriptionProgress& progress) {
                    TranscriptionProgress copy = progress;
                    copy.windowId = windowId;
                    return callback(copy);
                };
            } else {
                // Without a caller callback, a no-op answering nullopt is passed. decodeText
                // therefore still builds a progress report each step but never stops early.
                windowCallback = [](const TranscriptionProgress&) -> std::optional<bool> { return std::nullopt; };
            }
            checkCancellation(stop);

            // decodeWithFallback may replace decoderInputs with a re-prefilled set and may set
            // detectedLanguage.
            const auto decoded = decodeWithFallback(*encoded, options, decoderInputs, detectedLanguage, windowCallback, stop);

            const auto windowingStart = SteadyClock::now();
            auto [seekPoint, segments] =
                segmentSeeker_->findSeekPointAndSegments(decoded, options, static_cast<std::int64_t>(allSegments.size()), seek,
                                                         size, sampleRate, specials.timeTokenBegin, specials.specialTokenBegin,
                                                         *tokenizer_);
            // The seek never moves back, whatever seek point the seeker returns.
            std::int64_t nextSeek = std::max(seekPoint, seek);

            // Word timing runs only when it is asked for and the decoded cache carries alignment
            // weights. Segments whose start is not below their end are dropped. The seek is pushed
            // to the last kept end, so an end at 12.5 s gives sample 200000. A null seeker result
            // leaves the window with no segments.
            if (options.wordTimestamps && decoded.cache && decoded.cache->alignmentWeights) {
                const auto wordStart = SteadyClock::now();
                const auto timed = segmentSeeker_->addWordTimestamps(
                    segments.value_or(std::vector<TranscriptionSegment>{}), *decoded.cache->alignmentWeights, *tokenizer_,
                    seek, size, prependPunctuations, appendPunctuations,
                    static_cast<float>(static_cast<double>(seek) / static_cast<double>(sampleRate)), options, timings_);
                timings_.decodingWordTimestamps += platform::secondsSince(wordStart);
                timings_.totalTimestampAlignmentRuns += 1;
                if (timed) {
                    std::vector<TranscriptionSegment> kept;
                    for (const auto& segment : *timed) {
                        if (segment.start < segment.end) kept.push_back(segment);
                    }
                    if (!kept.empty()) {
                        nextSeek = std::max(nextSeek, truncatedSamples(kept.back().end * static_cast<float>(sampleRate),
                                                                       "A segment end"));
                    }
                    segments = std::move(kept);
                } else {
                    segments.reset();
                }
                if (options.verbose) {
                    Logging::debug("Word timestamps:");
                    for (const auto& segment : segments.value_or(std::vector<TranscriptionSegment>{})) {
                        for (const auto& word : segment.words.value_or(std::vector<WordTiming>{})) {
                            Logging::debug(platform::format("[%.3g -> %.3g] prob: %g, word: %s",
                                                            static_cast<double>(word.start),
                                                            static_cast<double>(word.end),
                                                            static_cast<double>(word.probability), word.word));
                        }
                    }
                }
            }

            if (options.maxWindowSeek) nextSeek = std::min(nextSeek, platform::checkedAdd(seek, *options.maxWindowSeek));
            // The cap is applied before the floor, so the floor wins: with a maxWindowSeek of 0
            // the next seek is still seek + 320.
            nextSeek = std::max(nextSeek, platform::checkedAdd(seek, minimumSeekStep));

            // Only windows with segments reach the hook, the discovery callback, the windowing
            // time, totalDecodingWindows and the progress. For clip (16000, 80000) with a base of
            // 0 and nextSeek 48000, progress becomes 32000.
            if (segments) {
                auto windowSegments = windowPostProcess(seek, size, std::move(*segments));
                if (options.verbose) {
                    Logging::debug("Segments for window:");
                    for (const auto& segment : windowSegments) {
                        Logging::debug("[" + platform::format("%.2f", static_cast<double>(segment.start)) + " --> " +
                                       platform::format("%.2f", static_cast<double>(segment.end)) + "] " + segment.text);
                    }
                }
                if (segmentDiscoveryCallback_) segmentDiscoveryCallback_(windowSegments);
                for (auto& segment : windowSegments) {
                    allTokens.insert(allTokens.end(), segment.tokens.begin(), segment.tokens.end());
                    allSegments.push_back(std::move(segment));
                }
                timings_.decodingWindowing += platform::secondsSince(windowingStart);
                timings_.totalDecodingWindows += 1;
                progress_->setCompletedUnitCount(progressBase + std::min(nextSeek, clip.end) - clip.start);
            }
            // Also after a silent window: the next window must not see this window's masks and cache.
            decoderInputs->reset(Constants::maxTokenContext);
            seek = nextSeek;
        }
    }

    // Progress ends at its total even when the last windows yielded no segments.
    progress_->setCompletedUnitCount(progress_->totalUnitCount());
    timings_.decodingLoop = platform::secondsSince(loopStart);
    timings_.fullPipeline = absoluteTimeNow() - timings_.pipelineStart;
    return finalizeTranscriptionResult(allTokens, std::move(allSegments), detectedLanguage, timings_);
}

// Builds one temperature for the first attempt plus one per fallback, each computed and rounded in
// half precision. The count must lie from 0 to 65504, the largest finite half value. Temperature 0
// with increment 0.2 and count 5 gives six entries, the second being the half nearest 0.2.
std::vector<float> TranscribeTask::temperatureSchedule(const DecodingOptions& options) {
    if (options.temperatureFallbackCount < 0 ||
        options.temperatureFallbackCount >= std::numeric_limits<std::int64_t>::max() ||
        options.temperatureFallbackCount > 65504) {
        throw WhisperError::decodingFailed("Invalid temperatureFallbackCount " +
                                           std::to_string(options.temperatureFallbackCount));
    }
    const float start = platform::ml::Float16(options.temperature).floatValue();
    const float increment = platform::ml::Float16(options.temperatureIncrementOnFallback).floatValue();
    std::vector<float> schedule;
    for (std::int64_t i = 0; i <= options.temperatureFallbackCount; ++i) {
        const float index = platform::ml::Float16(static_cast<float>(i)).floatValue();
        const float step = platform::ml::Float16(increment * index).floatValue();
        schedule.push_back(platform::ml::Float16(start + step).floatValue());
    }
    return schedule;
}

std::string TranscribeTask::describeTemperatures(const std::vector<float>& temperatures) {
    std::string out = "[";
    for (std::size_t i = 0; i < temperatures.size(); ++i) out += (i ? ", " : "") + halfDescription(temperatures[i]);
    return out + "]";
}

// Tries the schedule's temperatures in order with a fresh greedy sampler each time, keeping the
// latest result. The first result not asking for fallback ends the loop. If every attempt asks for
// fallback, the last result is returned.
DecodingResult TranscribeTask::decodeWithFallback(const AudioEncoderOutputType& encoderSegment,
                                                  const DecodingOptions& decodingOptions,
                                                  std::shared_ptr<DecodingInputsType>& decoderInputs,
                                                  std::optional<std::string>& detectedLanguage,
                                                  const TranscriptionCallback& callback, std::stop_token stop) {
    SignpostInterval interval("Decode");
    const auto schedule = temperatureSchedule(decodingOptions);
    Logging::debug("Decoding with temperatures " + describeTemperatures(schedule));

    std::optional<DecodingResult> accepted;
    for (std::size_t i = 0; i < schedule.size(); ++i) {
        const float temperature = schedule[i];
        Logging::info("Decoding Temperature: " + halfDescription(temperature));
        const auto attemptStart = SteadyClock::now();
        GreedyTokenSampler sampler(platform::ml::Float16(temperature), tokenizer_->specialTokens().endToken, decodingOptions);
        DecodingOptions attemptOptions = decodingOptions;

        // Language detection runs on every attempt when the model is multilingual, no language was
        // given and detection is on. Any failure other than cancellation is logged and leaves the
        // language unset. The outcome overwrites detectedLanguage and, with usePrefillPrompt,
        // rebuilds the prompt.
        if (textDecoder_->isModelMultilingual() && !decodingOptions.language && decodingOptions.detectLanguage) {
            std::optional<DecodingResult> detection;
            try {
                detection = textDecoder_->detectLanguage(encoderSegment, decoderInputs, sampler, decodingOptions,
                                                         temperature, stop);
            } catch (const platform::CancellationError&) {
                throw;
            } catch (const std::exception& error) {
                Logging::debug(std::string("Language detection failed: ") + error.what());
            }
            attemptOptions.language = detection ? std::optional<std::string>(detection->language) : std::nullopt;
            detectedLanguage = attemptOptions.language;
            if (decodingOptions.usePrefillPrompt) {
                decoderInputs = textDecoder_->prefillDecoderInputs(decoderInputs, attemptOptions);
            }
            Logging::debug("Prefill prompt updated to: " + promptTexts(*decoderInputs));
            if (detection && detection->timings) {
                // Only the detection's prediction and sampling times are added to the totals.
                timings_.decodingPredictions += detection->timings->decodingPredictions;
                timings_.decodingSampling += detection->timings->decodingSampling;
            }
        }

        auto result = textDecoder_->decodeText(encoderSegment, decoderInputs, sampler, attemptOptions, callback, stop);
        // The window's own language is used only while detectedLanguage is still unset by any
        // earlier window or attempt.
        if (!detectedLanguage) detectedLanguage = result.language;
        if (result.timings) {
            const auto& t = *result.timings;
            // Keeping the minimum means an attempt that never completed step 0 leaves
            // firstTokenTime unchanged.
            timings_.firstTokenTime = std::min(timings_.firstTokenTime, t.firstTokenTime);
            timings_.decodingPredictions += t.decodingPredictions;
            timings_.decodingFiltering += t.decodingFiltering;
            timings_.decodingSampling += t.decodingSampling;
            timings_.decodingKvCaching += t.decodingKvCaching;
            timings_.decodingNonPrediction += t.decodingNonPrediction;
            timings_.totalDecodingLoops += t.totalDecodingLoops;
            timings_.totalKVUpdateRuns += t.totalKVUpdateRuns;
        }
        const bool rejected = result.fallback && result.fallback->needsFallback;
        const std::string reason = result.fallback ? result.fallback->fallbackReason : std::string();
        accepted = std::move(result);
        if (!rejected) break;
        timings_.decodingFallback += platform::secondsSince(attemptStart);
        // totalDecodingFallbacks is set to the index of the rejected attempt; run subtracts it
        // from totalDecodingWindows to stamp window ids.
        timings_.totalDecodingFallbacks = static_cast<double>(i);
        // The inputs are reset so the next attempt does not start on this attempt's cache and
        // masks.
        decoderInputs->reset(Constants::maxTokenContext);
        Logging::info("Fallback #" + std::to_string(i + 1) + " (" + reason + ")");
    }
    if (!accepted) throw WhisperError::decodingFailed("Decoding failed");
    return std::move(*accepted);
}

std::shared_ptr<TranscriptionResult> TranscribeTask::finalizeTranscriptionResult(const std::vector<std::int64_t>& tokens,
                                                                                 std::vector<TranscriptionSegment> segments,
                                                                                 const std::optional<std::string>& language,
                                                                                 const TranscriptionTimings& timings) const {
    std::vector<std::int64_t> textTokens;
    const auto specialBegin = tokenizer_->specialTokens().specialTokenBegin;
    std::copy_if(tokens.begin(), tokens.end(), std::back_inserter(textTokens), [&](std::int64_t t) { return t < specialBegin; });
    // Special tokens are dropped before decoding, and horizontal whitespace is trimmed from the
    // joined text; a missing language becomes the default code.
    const std::string text = platform::text::trimmedHorizontalWhitespace(tokenizer_->decode(textTokens));
    return std::make_shared<TranscriptionResult>(text, std::move(segments), language.value_or(Constants::defaultLanguageCode),
                                                 timings, std::nullopt);
}

}  // namespace dozoduz
