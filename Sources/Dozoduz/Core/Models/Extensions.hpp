#pragma once

#include "Dozoduz/Core/Models/TranscriptionResult.hpp"
#include "Dozoduz/Utilities/Outcome.hpp"
#include "Platform/Audio/PCMBuffer.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dozoduz {

// The comparison form of a text: lower case, hyphens as spaces, punctuation (Unicode P*) removed, runs of
// spaces as one, white space and line breaks trimmed from both ends.
std::string normalized(std::string_view text);

// The text without leading and trailing "<", "|" and ">".
std::string trimmingSpecialTokenCharacters(std::string_view text);

// True when a segment starts at the same time (float equality; NaN never matches) as the given one.
bool contains(const std::vector<TranscriptionSegment>& segments, const TranscriptionSegment& segment);

using TranscriptionResults = std::vector<std::shared_ptr<TranscriptionResult>>;
// Each success's list, and nothing for each failure, in order.
std::vector<std::optional<TranscriptionResults>> toOptionalArrays(const std::vector<Outcome<TranscriptionResults>>& outcomes);

// Appends frameCount frames of the source's first channel storage, from startingFrame, behind the
// destination's valid frames (fewer when the destination has less room). False, with a log line and the
// destination unchanged, for formats that differ, a source without those frames, buffers without float
// data, or counts out of range.
bool appendContents(platform::audio::PCMBuffer& destination, const platform::audio::PCMBuffer& source,
                    std::int64_t startingFrame, std::uint32_t frameCount);

// Seconds since 2001-01-01 00:00:00 UTC on the wall clock: the timings' absolute readings.
double absoluteTimeNow();
// The default description of a date: "2026-12-12 21:50:39 +0000".
std::string dateDescription(std::chrono::system_clock::time_point date);

// A desktop build never runs on a device simulator.
inline constexpr bool isRunningOnSimulator = false;

}  // namespace dozoduz
