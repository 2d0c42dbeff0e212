/*
 * Splits one decoded window's tokens into timed segments at pairs of adjacent timestamp tokens,
 * and returns the sample offset where the next window starts. A window judged silent yields no
 * segments and a full-window advance. Otherwise, segment times are the window's start offset plus
 * 0.02 s per timestamp step, and token log-probabilities are sliced by the same indices as the
 * tokens.
 */
#include "Dozoduz/Core/Text/SegmentSeeker.hpp"

#include <algorithm>
#include <cmath>

namespace dozoduz {

namespace {

// Token timeToken + k stands for k x 0.02 s from the window's start.
constexpr float secondsPerTimeToken = 0.02f;

// When skipping is on, ids at or above specialTokenBegin are dropped before decoding.
std::string segmentText(const std::vector<std::int64_t>& tokens, bool skipSpecialTokens, const WhisperTokenizer& tokenizer) {
    if (!skipSpecialTokens) return tokenizer.decode(tokens);
    const auto begin = tokenizer.specialTokens().specialTokenBegin;
    std::vector<std::int64_t> text;
    std::copy_if(tokens.begin(), tokens.end(), std::back_inserter(text), [&](std::int64_t t) { return t < begin; });
    return tokenizer.decode(text);
}

}  // namespace

std::pair<std::int64_t, std::optional<std::vector<TranscriptionSegment>>> SegmentSeeker::findSeekPointAndSegments(
    const DecodingResult& decodingResult, const DecodingOptions& options, std::int64_t allSegmentsCount,
    std::int64_t currentSeek, std::int64_t segmentSize, std::int64_t sampleRate, std::int64_t timeToken, std::int64_t,
    const WhisperTokenizer& tokenizer) {
    // Above the no-speech threshold, the window is skipped unless avgLogProb beats
    // logProbThreshold; with no logProbThreshold set, it is always skipped.
    if (options.noSpeechThreshold && decodingResult.noSpeechProb > *options.noSpeechThreshold) {
        const bool confident = options.logProbThreshold && decodingResult.avgLogProb > *options.logProbThreshold;
        if (!confident) return {currentSeek + segmentSize, std::nullopt};
    }

    const auto& tokens = decodingResult.tokens;
    const auto count = tokens.size();
    std::vector<bool> isTimestamp(count);
    for (std::size_t i = 0; i < count; ++i) isTimestamp[i] = tokens[i] >= timeToken;
    // If the last three tokens are non-timestamp, timestamp, non-timestamp, the final segment
    // closes on that one timestamp. If all three are non-timestamps, text ran past the last
    // timestamp.
    const bool singleTimestampEnding = count >= 3 && !isTimestamp[count - 3] && isTimestamp[count - 2] && !isTimestamp[count - 1];
    const bool noTimestampEnding = count >= 3 && !isTimestamp[count - 3] && !isTimestamp[count - 2] && !isTimestamp[count - 1];

    // A boundary index i sits where tokens i - 1 and i are both timestamps: the first closes one
    // slice and the second opens the next. Example: [<0.00>, a, <1.00>, <1.00>, b, <2.00>, end]
    // gives 3, and the single-timestamp ending adds 6, so the slices are [0, 3) and [3, 6).
    std::vector<std::size_t> sliceEnds;
    for (std::size_t i = 1; i < count; ++i) {
        if (isTimestamp[i - 1] && isTimestamp[i]) sliceEnds.push_back(i);
    }

    const float timeOffset = static_cast<float>(currentSeek) / static_cast<float>(sampleRate);
    const auto makeSegment = [&](std::int64_t id, float start, float end, std::vector<std::int64_t> sliceTokens,
                                 std::vector<std::map<std::int64_t, float>> sliceLogProbs) {
        TranscriptionSegment segment;
        segment.id = id;
        segment.seek = currentSeek;
        segment.start = start;
        segment.end = end;
        segment.text = segmentText(sliceTokens, options.skipSpecialTokens, tokenizer);
        segment.tokens = std::move(sliceTokens);
        segment.tokenLogProbs = std::move(sliceLogProbs);
        segment.temperature = decodingResult.temperature;
        segment.avgLogprob = decodingResult.avgLogProb;
        segment.compressionRatio = decodingResult.compressionRatio;
        segment.noSpeechProb = decodingResult.noSpeechProb;
        return segment;
    };

    if (sliceEnds.empty()) {
        std::optional<std::int64_t> lastTimestamp;
        for (const auto token : tokens) {
            // The test is strictly above timeToken, so a timestamp at 0 s never sets the duration.
            if (token > timeToken) lastTimestamp = token;
        }
        const float duration = lastTimestamp ? static_cast<float>(*lastTimestamp - timeToken) * secondsPerTimeToken
                                             : static_cast<float>(segmentSize) / static_cast<float>(sampleRate);
        std::vector<TranscriptionSegment> segments{
            makeSegment(allSegmentsCount, timeOffset, timeOffset + duration, tokens, decodingResult.tokenLogProbs)};
        return {currentSeek + segmentSize, std::move(segments)};
    }

    if (singleTimestampEnding) {
        const auto lastTimestamp = std::find(isTimestamp.rbegin(), isTimestamp.rend(), true);
        // rend minus the found reverse iterator is the last timestamp's index plus one, so the
        // slice includes it.
        sliceEnds.push_back(static_cast<std::size_t>(isTimestamp.rend() - lastTimestamp));
    } else if (noTimestampEnding) {
        sliceEnds.push_back(count);
    }

    std::vector<TranscriptionSegment> segments;
    std::size_t sliceStart = 0;
    for (const auto sliceEnd : sliceEnds) {
        const std::vector<std::int64_t> slice(tokens.begin() + static_cast<std::ptrdiff_t>(sliceStart),
                                              tokens.begin() + static_cast<std::ptrdiff_t>(sliceEnd));
        std::vector<std::map<std::int64_t, float>> sliceLogProbs;
        // Log-probabilities follow the token indices and stop where that list ends.
        for (std::size_t i = sliceStart; i < sliceEnd && i < decodingResult.tokenLogProbs.size(); ++i) {
            sliceLogProbs.push_back(decodingResult.tokenLogProbs[i]);
        }
        std::vector<std::int64_t> stamps;
        std::copy_if(slice.begin(), slice.end(), std::back_inserter(stamps), [&](std::int64_t t) { return t >= timeToken; });
        // A slice with no timestamp both starts and ends at the window offset.
        const float start = stamps.empty() ? timeOffset : timeOffset + static_cast<float>(stamps.front() - timeToken) * secondsPerTimeToken;
        const float end = stamps.empty() ? timeOffset : timeOffset + static_cast<float>(stamps.back() - timeToken) * secondsPerTimeToken;
        // Segment ids continue from allSegmentsCount.
        segments.push_back(makeSegment(allSegmentsCount + static_cast<std::int64_t>(segments.size()), start, end, slice,
                                       std::move(sliceLogProbs)));
        sliceStart = sliceEnd;
    }

    std::int64_t seek = currentSeek + segmentSize;
    if (!noTimestampEnding) {
        // Seek lands on the final timestamp, truncated to whole samples: in the example above,
        // tokens[5] = <2.00> advances 100 x 0.02 s x sampleRate. Tokens after the last boundary
        // belong to no segment.
        const auto index = singleTimestampEnding ? sliceEnds.back() - 1 : sliceEnds.back();
        const float advance = static_cast<float>(tokens[index] - timeToken) * secondsPerTimeToken * static_cast<float>(sampleRate);
        seek = currentSeek + static_cast<std::int64_t>(advance);
    }
    return {seek, std::move(segments)};
}

}  // namespace dozoduz
