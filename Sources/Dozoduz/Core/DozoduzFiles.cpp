// Transcribing audio files: loaded whole, or streamed in chunks cut at pauses.
#include "Dozoduz/Core/Dozoduz.hpp"

#include "Dozoduz/Core/Models/Constants.hpp"
#include "Platform/Concurrency/ElapsedTime.hpp"
#include "Dozoduz/Utilities/Logging.hpp"
#include "Dozoduz/Utilities/WhisperError.hpp"
#include "Platform/Concurrency/ThreadPool.hpp"
#include "Platform/Text/Format.hpp"

#include <algorithm>
#include <chrono>

namespace dozoduz {

namespace {

using SteadyClock = std::chrono::steady_clock;

std::string seconds(double value) { return platform::format("%g", value); }

bool isIncremental(const AudioInputOptions& options) {
    return options.audioLoadingMode.kind() == AudioInputOptions::AudioLoadingMode::Kind::incremental;
}

}  // namespace

void Dozoduz::reportTranscriptionState(TranscriptionState state) const {
    if (const auto callback = transcriptionStateCallback()) callback(state);
}

TranscriptionResults Dozoduz::transcribeAudioPath(const std::string& audioPath,
                                                  const std::optional<AudioInputOptions>& audioInputOptions,
                                                  const std::optional<DecodingOptions>& decodeOptions,
                                                  TranscriptionCallback callback) {
    // When no options are passed, the instance's own audio input options decide between streaming
    // the file and loading it whole.
    const AudioInputOptions input = audioInputOptions.value_or(this->audioInputOptions());
    const auto start = SteadyClock::now();
    if (isIncremental(input)) {
        // Called on both success and failure, so the timing and memory log are recorded even when
        // streaming throws; in this mode audioLoading covers transcription as well, not loading
        // alone.
        const auto recordTime = [&] {
            const double elapsed = platform::secondsSince(start);
            modifyCurrentTimings([&](TranscriptionTimings& t) { t.audioLoading = elapsed; });
            Logging::debug("Audio streaming and transcription time: " + seconds(elapsed));
            Logging::logCurrentMemoryUsage("Audio Streaming");
        };
        try {
            // The stream is built from the chunk duration and the maximum number of buffered
            // chunks in the options, plus this pipeline's window length and detector.
            auto stream = AudioProcessor::loadFileIncrementally(
                audioPath, input.channelMode, input.audioLoadingMode.chunkDurationSeconds(),
                input.audioLoadingMode.maxBufferedChunks(), windowLength(), detectorOrDefault());
            // Passing true makes transcribeFileStream report transcribing and finished itself, so
            // this branch never reports convertingAudio.
            auto results = transcribeFileStream(stream, decodeOptions, std::move(callback), true);
            recordTime();
            return results;
        } catch (...) {
            recordTime();
            throw;
        }
    }

    reportTranscriptionState(TranscriptionState::convertingAudio);
    std::vector<float> samples;
    // Samples are loaded into a local vector before transcription so that the recorded elapsed
    // time covers loading and conversion only.
    try {
        samples = AudioProcessor::loadAudioAsFloatArray(audioPath, input.channelMode, 0.0, std::nullopt);
    } catch (...) {
        const double elapsed = platform::secondsSince(start);
        modifyCurrentTimings([&](TranscriptionTimings& t) { t.audioLoading = elapsed; });
        Logging::debug("Audio loading and convert time: " + seconds(elapsed));
        Logging::logCurrentMemoryUsage("Audio Loading and Convert");
        throw;
    }
    const double elapsed = platform::secondsSince(start);
    modifyCurrentTimings([&](TranscriptionTimings& t) { t.audioLoading = elapsed; });
    Logging::debug("Audio loading and convert time: " + seconds(elapsed));
    Logging::logCurrentMemoryUsage("Audio Loading and Convert");

    reportTranscriptionState(TranscriptionState::transcribing);
    // finished is reported whether transcription succeeds or throws.
    try {
        auto results = transcribeAudioArray(samples, decodeOptions, std::move(callback), nullptr);
        reportTranscriptionState(TranscriptionState::finished);
        return results;
    } catch (...) {
        reportTranscriptionState(TranscriptionState::finished);
        throw;
    }
}

TranscriptionResults Dozoduz::transcribeFileStream(IncrementalFileChunkStream& audioStream,
                                                   const std::optional<DecodingOptions>& decodeOptions,
                                                   TranscriptionCallback callback, bool emitStateCallbacks) {
    // Rejected before any state is reported or any chunk is read, so a stream given with clip
    // timestamps is left untouched.
    if (decodeOptions && !decodeOptions->clipTimestamps.empty()) {
        throw WhisperError::transcriptionFailed(
            "clipTimestamps is not supported with AudioLoadingMode.incremental. Use .fullFile, or transcribe the desired "
            "range as a separate call.");
    }
    if (emitStateCallbacks) reportTranscriptionState(TranscriptionState::transcribing);
    TranscriptionResults collected;
    try {
        // Chunks are pulled until next() returns an empty value; results from earlier chunks stay
        // in collected until the loop ends.
        while (auto chunk = audioStream.next()) {
            // seekOffsetIndex is treated as the chunk's first sample within the file: it is added
            // to sample seeks directly and, divided by sampleRate, to times in seconds.
            const std::int64_t offset = chunk->audioChunk.seekOffsetIndex;
            TranscriptionResults results;
            try {
                // callback is passed by name rather than moved, because the same callback serves
                // every chunk.
                results = transcribeAudioArray(chunk->audioChunk.audioSamples, offset, decodeOptions, callback, nullptr);
            } catch (...) {
                // The chunk's completion signal is still sent, when set, before a transcription
                // error propagates.
                if (chunk->completionSignal) chunk->completionSignal();
                throw;
            }
            for (const auto& result : results) {
                result->modifySegments([&](std::vector<TranscriptionSegment>& segments) {
                    for (auto& segment : segments) {
                        // With a sampleRate of 16000, an offset of 480000 samples shifts every
                        // time by 30 seconds; seek stays in samples while start, end and word
                        // times are in seconds.
                        const float moved = static_cast<float>(offset) / static_cast<float>(sampleRate);
                        segment.seek += offset;
                        segment.start += moved;
                        segment.end += moved;
                        if (segment.words) {
                            for (auto& word : *segment.words) {
                                word.start += moved;
                                word.end += moved;
                            }
                        }
                    }
                });
                // A result without a seek time is treated as 0, so it ends up at the chunk's start
                // time in the file.
                result->setSeekTime(static_cast<float>(offset) / static_cast<float>(sampleRate) + result->seekTime().value_or(0.0f));
                collected.push_back(result);
            }
            // Sent only after the chunk's results have been shifted and collected.
            if (chunk->completionSignal) chunk->completionSignal();
        }
    } catch (...) {
        if (emitStateCallbacks) reportTranscriptionState(TranscriptionState::finished);
        throw;
    }
    // Orders results by their file-absolute seek time; stable_sort keeps equal seek times in chunk
    // order.
    std::stable_sort(collected.begin(), collected.end(), [](const auto& a, const auto& b) {
        return a->seekTime().value_or(0.0f) < b->seekTime().value_or(0.0f);
    });
    if (emitStateCallbacks) reportTranscriptionState(TranscriptionState::finished);
    return collected;
}

Dozoduz::Outcomes Dozoduz::transcribeWithResultsAudioPaths(const std::vector<std::string>& audioPaths,
                                                           const std::optional<AudioInputOptions>& audioInputOptions,
                                                           const std::optional<DecodingOptions>& decodeOptions,
                                                           TranscriptionCallback callback) {
    using Result = Outcome<TranscriptionResults>;
    const AudioInputOptions input = audioInputOptions.value_or(this->audioInputOptions());
    // Full-file mode loads every path first, transcribes only the loads that succeeded, then lays
    // the outcomes back out in path order.
    if (!isIncremental(input)) {
        reportTranscriptionState(TranscriptionState::convertingAudio);
        const auto start = SteadyClock::now();
        const auto loaded = audioProcessor()->loadAudioAt(audioPaths, input.channelMode);
        const double elapsed = platform::secondsSince(start);
        modifyCurrentTimings([&](TranscriptionTimings& t) { t.audioLoading = elapsed; });
        Logging::debug("Total Audio Loading and Converting Time: " + seconds(elapsed));
        reportTranscriptionState(TranscriptionState::transcribing);
        std::vector<std::vector<float>> arrays;
        // Only successful loads are transcribed, so transcribed indices do not match path indices
        // when a load fails.
        for (const auto& outcome : loaded) {
            if (outcome.isSuccess()) arrays.push_back(outcome.get());
        }
        const auto transcribed = transcribeWithResultsAudioArrays(arrays, decodeOptions, std::move(callback));
        Outcomes answer;
        std::size_t next = 0;
        // Each successful load takes the next transcribed outcome in turn; for loads [ok, fail,
        // ok] the answer is transcribed[0], the load error, then transcribed[1]. If there are
        // fewer outcomes than successes, the failure names the path's position.
        for (const auto& outcome : loaded) {
            if (!outcome.isSuccess()) {
                answer.push_back(Result::failure(outcome.error()));
            } else if (next < transcribed.size()) {
                answer.push_back(transcribed[next++]);
            } else {
                answer.push_back(Result::failure(std::make_exception_ptr(
                    WhisperError::transcriptionFailed("No transcription outcome for " + std::to_string(answer.size())))));
            }
        }
        reportTranscriptionState(TranscriptionState::finished);
        return answer;
    }

    reportTranscriptionState(TranscriptionState::transcribing);
    const auto start = SteadyClock::now();
    const std::int64_t workers = decodeOptions ? decodeOptions->concurrentWorkerCount : 0;
    // A positive concurrentWorkerCount caps the batch size, otherwise all paths form one batch;
    // with 5 paths and 2 workers the batches hold 2, 2 and 1. The minimum of 1 keeps the step from
    // being zero.
    const std::size_t batchSize = workers > 0 ? static_cast<std::size_t>(workers) : std::max<std::size_t>(audioPaths.size(), 1);
    // Each task locks this weak pointer; if the object is not owned by a shared_ptr,
    // weak_from_this is empty and every task records a deallocation failure.
    const std::weak_ptr<Dozoduz> weak = weak_from_this();
    Outcomes all;
    for (std::size_t batchStart = 0; batchStart < audioPaths.size(); batchStart += batchSize) {
        const std::size_t count = std::min(batchSize, audioPaths.size() - batchStart);
        // Each task writes only its own slot j; the dereference below relies on parallelFor having
        // run every task before it returns.
        std::vector<std::optional<Result>> batch(count);
        platform::parallelFor(
            count,
            [&](std::size_t j) {
                const auto pipeline = weak.lock();
                if (!pipeline) {
                    batch[j] = Result::failure(
                        std::make_exception_ptr(WhisperError::transcriptionFailed("Dozoduz instance was deallocated")));
                    return;
                }
                // An exception from opening or transcribing one file becomes that file's outcome,
                // leaving the other files in the batch unaffected.
                batch[j] = Result::capturing([&] {
                    auto stream = AudioProcessor::loadFileIncrementally(
                        audioPaths[batchStart + j], input.channelMode, input.audioLoadingMode.chunkDurationSeconds(),
                        input.audioLoadingMode.maxBufferedChunks(), pipeline->windowLength(), pipeline->detectorOrDefault());
                    // false suppresses per-file state callbacks; this method reports transcribing
                    // and finished once for the whole list.
                    return pipeline->transcribeFileStream(stream, decodeOptions, callback, false);
                });
            },
            count);
        for (auto& outcome : batch) all.push_back(std::move(*outcome));
    }
    const double elapsed = platform::secondsSince(start);
    // In streaming mode the total time is stored as audioProcessing, not audioLoading.
    modifyCurrentTimings([&](TranscriptionTimings& t) { t.audioProcessing = elapsed; });
    Logging::debug("Total Audio Streaming and Transcription Time: " + seconds(elapsed));
    reportTranscriptionState(TranscriptionState::finished);
    return all;
}

std::vector<std::optional<TranscriptionResults>> Dozoduz::transcribeAudioPaths(const std::vector<std::string>& audioPaths,
                                                                               const std::optional<AudioInputOptions>& audioInputOptions,
                                                                               const std::optional<DecodingOptions>& decodeOptions,
                                                                               TranscriptionCallback callback) {
    // Does the same work as transcribeWithResultsAudioPaths, with each outcome converted by
    // toOptionalArrays.
    return toOptionalArrays(transcribeWithResultsAudioPaths(audioPaths, audioInputOptions, decodeOptions, std::move(callback)));
}

}  // namespace dozoduz
