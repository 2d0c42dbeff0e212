#pragma once

#include "Dozoduz/Core/Models/TranscriptionResult.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Joining the results of a chunked transcription, moving segments in time, and comparing word lists.
namespace dozoduz::TranscriptionUtilities {

// One result from several: texts joined with a space (an absent entry counts as empty) or the confirmed
// words concatenated; segments renumbered r + s; the first language ("en" without one); timings merged
// field by field (earliest starts, largest load times, sums of the work). Never fails.
std::shared_ptr<TranscriptionResult> mergeTranscriptionResults(
    const std::vector<std::shared_ptr<TranscriptionResult>>& results,
    const std::optional<std::vector<WordTiming>>& confirmedWords = std::nullopt);
TranscriptionTimings mergeTimings(const std::vector<TranscriptionTimings>& timings);

// One line per segment: its text, or "[start --> end] text" with times in "%.2f".
std::vector<std::string> formatSegments(const std::vector<TranscriptionSegment>& segments, bool withTimestamps = false);

// The segment (and its words) moved later by seekTime seconds; seek by seekTime x 16000 truncated. A time
// that is not finite, or a seek that would overflow, throws WhisperError (segmentingFailed).
TranscriptionSegment updateSegmentTimings(TranscriptionSegment segment, float seekTime);
// The same by a sample offset: seek by the offset, times by offset / 16000.
TranscriptionSegment updateSegmentTimings(TranscriptionSegment segment, std::int64_t seekOffsetIndex);

// The entries of `second` at the leading positions where both lists hold the same normalised word.
std::vector<WordTiming> findLongestCommonPrefix(const std::vector<WordTiming>& first, const std::vector<WordTiming>& second);
// `second` after that common prefix.
std::vector<WordTiming> findLongestDifferentSuffix(const std::vector<WordTiming>& first, const std::vector<WordTiming>& second);

}  // namespace dozoduz::TranscriptionUtilities
