/*
 * Splits 16 kHz sample arrays into chunks of at most maxChunkLength, cutting in the middle of the
 * longest silence the detector finds in the second half of each window, and shifts transcription
 * results back to whole-file times. chunkAll walks the seek clips from the decoding options, and
 * its chunk offsets are indices into the input array. updateSeekOffsetsForResults pairs each
 * result list with the chunk at the same index.
 */
#include "Dozoduz/Core/Audio/VADAudioChunker.hpp"

#include "Dozoduz/Utilities/Logging.hpp"
#include "Dozoduz/Utilities/WhisperError.hpp"
#include "Platform/System/CheckedArithmetic.hpp"
#include "Platform/Text/Format.hpp"

#include <algorithm>

namespace dozoduz {

VADAudioChunker::VADAudioChunker(std::int64_t windowPadding, std::shared_ptr<const VoiceActivityDetector> vad)
    : windowPadding(windowPadding), vad(vad ? std::move(vad) : std::make_shared<EnergyVAD>(16000, 1600, 0, 0.02f)) {}

std::vector<AudioChunk> VADAudioChunker::chunkAll(std::span<const float> audioArray, std::int64_t maxChunkLength,
                                                  const std::optional<DecodingOptions>& decodeOptions) const {
    const auto n = static_cast<std::int64_t>(audioArray.size());
    // An array that fits, including an empty one, becomes one chunk at offset 0, and the decoding
    // options are not consulted.
    if (maxChunkLength >= n) return {AudioChunk{0, std::vector<float>(audioArray.begin(), audioArray.end())}};

    const DecodingOptions options = decodeOptions.value_or(DecodingOptions());
    std::vector<AudioChunk> chunks;
    auto samples = [&](std::int64_t from, std::int64_t to) {
        return std::vector<float>(audioArray.begin() + from, audioArray.begin() + to);
    };
    for (const SeekClip& clip : options.prepareSeekClips(n)) {
        // A subtraction that overflows, or a clip with no more than windowPadding after its start,
        // is skipped. Example: a clip from 0 to 20000 with padding 16000 leaves a limit of 4000.
        const auto clipLimit = platform::subtractExactly<std::int64_t>(clip.end, windowPadding);
        if (!clipLimit || clip.start >= *clipLimit) continue;
        // A clip must start inside the audio; one that runs past its end stops there.
        if (clip.start < 0 || clip.start >= n) throw WhisperError::audioProcessingFailed("startIndex is outside the buffer size");
        const std::int64_t clipEnd = std::min(clip.end, n);
        const std::int64_t limit = clipEnd - windowPadding;
        std::int64_t start = clip.start;
        // A remainder that is shorter than windowPadding after a cut gets no chunk of its own.
        while (start < limit) {
            if (start >= n) throw WhisperError::audioProcessingFailed("startIndex is outside the buffer size");
            std::int64_t end = 0;
            if (start + maxChunkLength >= clipEnd) {
                end = clipEnd;
            } else {
                const std::int64_t windowEnd = std::min(start + maxChunkLength, n);
                end = windowEnd;
                // Only the second half of the window is searched. Example: from 0 with 480000, the
                // detector sees 240000–480000, and a silence over frames 10–30 cuts at 240000 + 20
                // frame lengths.
                const std::int64_t mid = start + (windowEnd - start) / 2;
                if (mid < windowEnd) {
                    const std::vector<bool> voiced = vad->voiceActivity(audioArray.subspan(std::size_t(mid), std::size_t(windowEnd - mid)));
                    if (const auto silence = vad->findLongestSilence(voiced)) {
                        const std::int64_t middleFrame = silence->startIndex + (silence->endIndex - silence->startIndex) / 2;
                        end = mid + middleFrame * vad->frameLengthSamples;
                    }
                }
            }
            // A cut that makes no progress ends this clip.
            if (end <= start) break;
            end = std::min(end, clipEnd);
            Logging::debug(platform::format("Found chunk from %.2f to %.2f", static_cast<float>(start) / 16000.0f,
                                            static_cast<float>(end) / 16000.0f));
            chunks.push_back(AudioChunk{start, samples(start, end)});
            start = end;
        }
    }
    return chunks;
}

std::vector<std::shared_ptr<TranscriptionResult>> AudioChunking::updateSeekOffsetsForResults(
    const std::vector<Outcome<std::vector<std::shared_ptr<TranscriptionResult>>>>& chunkedResults,
    const std::vector<AudioChunk>& audioChunks) {
    std::vector<std::shared_ptr<TranscriptionResult>> updated;
    for (std::size_t i = 0; i < chunkedResults.size(); ++i) {
        const auto& outcome = chunkedResults[i];
        if (!outcome.isSuccess()) {
            std::string text;
            try {
                // The error is rethrown only to read its message; the chunk is logged and left out
                // of the results.
                std::rethrow_exception(outcome.error());
            } catch (const WhisperError& error) {
                text = error.message();
            } catch (const std::exception& error) {
                text = error.what();
            } catch (...) {
                text = "unknown error";
            }
            Logging::debug("Error transcribing chunk " + std::to_string(i) + ": " + text);
            continue;
        }
        if (i >= audioChunks.size()) {
            throw WhisperError::transcriptionFailed("Chunk " + std::to_string(i) + " has results but no audio chunk");
        }
        // Example: a chunk at 480000 shifts times by 30.0 s and seek by 480000 samples.
        const float offsetSeconds = static_cast<float>(audioChunks[i].seekOffsetIndex) / 16000.0f;
        const auto offsetSamples = static_cast<std::int64_t>(offsetSeconds * 16000.0f);
        for (const auto& result : outcome.get()) {
            // The segments are changed in place, so the returned pointers are the same result
            // objects, now holding file-wide times.
            result->modifySegments([&](std::vector<TranscriptionSegment>& segments) {
                for (TranscriptionSegment& segment : segments) {
                    segment.seek += offsetSamples;
                    segment.start += offsetSeconds;
                    segment.end += offsetSeconds;
                    if (segment.words) {
                        for (WordTiming& word : *segment.words) {
                            word.start += offsetSeconds;
                            word.end += offsetSeconds;
                        }
                    }
                }
            });
            result->setSeekTime(offsetSeconds);
            updated.push_back(result);
        }
    }
    return updated;
}

}  // namespace dozoduz
