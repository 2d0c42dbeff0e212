/*
 * Small helpers for the models: comparison forms of text, segment lookup by start time, flattening
 * outcomes, appending audio frames and wall-clock readings. None keeps state between calls, and
 * only appendContents changes an argument.
 */
#include "Dozoduz/Core/Models/Extensions.hpp"

#include "Dozoduz/Core/Models/Constants.hpp"
#include "Dozoduz/Utilities/Logging.hpp"
#include "Platform/System/CheckedArithmetic.hpp"
#include "Platform/Text/Unicode.hpp"

#include <algorithm>
#include <cstring>
#include <ctime>

namespace dozoduz {

// Example: "Well - Done!" is lowered, its hyphen becomes a space, giving three spaces in a row;
// they collapse to one and "!" is dropped, leaving "well done".
std::string normalized(std::string_view text) {
    std::u32string kept;
    for (char32_t c : platform::text::codePoints(platform::text::lowercased(text))) {
        // Done before the punctuation test, which would otherwise drop the hyphen and join the two
        // words.
        if (c == U'-') c = U' ';
        if (platform::text::isPunctuation(c)) continue;
        // One space for every run of spaces.
        if (c == U' ' && !kept.empty() && kept.back() == U' ') continue;
        kept.push_back(c);
    }
    // Only the plain space is collapsed; one space left at either end by the loop is removed by
    // the trim.
    return platform::text::trimmed(platform::text::fromCodePoints(std::vector<char32_t>(kept.begin(), kept.end())));
}

std::string trimmingSpecialTokenCharacters(std::string_view text) {
    const std::vector<char32_t> points = platform::text::codePoints(text);
    const auto& special = Constants::specialTokenCharacters();
    // The cursors meet rather than cross, so "<|en|>" gives "en" and a text made only of special
    // characters gives an empty string.
    std::size_t begin = 0;
    std::size_t end = points.size();
    while (begin < end && special.count(points[begin])) ++begin;
    while (end > begin && special.count(points[end - 1])) --end;
    return platform::text::fromCodePoints(std::vector<char32_t>(points.begin() + static_cast<std::ptrdiff_t>(begin),
                                                                points.begin() + static_cast<std::ptrdiff_t>(end)));
}

bool contains(const std::vector<TranscriptionSegment>& segments, const TranscriptionSegment& segment) {
    // Only start times are compared; a segment with other text but the same start counts as
    // contained.
    return std::any_of(segments.begin(), segments.end(), [&](const TranscriptionSegment& s) { return s.start == segment.start; });
}

std::vector<std::optional<TranscriptionResults>> toOptionalArrays(const std::vector<Outcome<TranscriptionResults>>& outcomes) {
    std::vector<std::optional<TranscriptionResults>> out;
    out.reserve(outcomes.size());
    for (const auto& outcome : outcomes) {
        if (outcome.isSuccess()) {
            out.emplace_back(outcome.get());
        } else {
            out.emplace_back(std::nullopt);
        }
    }
    return out;
}

bool appendContents(platform::audio::PCMBuffer& destination, const platform::audio::PCMBuffer& source,
                    std::int64_t startingFrame, std::uint32_t frameCount) {
    // Each check returns before anything is written, so a false result leaves the destination's
    // length and samples as they were.
    if (!(destination.format() == source.format())) {
        Logging::debug("Format mismatch");
        return false;
    }
    // The sum is overflow-checked rather than wrapped. Example: start 100 and count 50 need a
    // source of at least 150 frames.
    const auto sourceEnd = platform::addExactly<std::int64_t>(startingFrame, frameCount);
    if (startingFrame < 0 || !sourceEnd || *sourceEnd > source.frameLength()) {
        Logging::error("Insufficient audio in buffer");
        return false;
    }
    if (!destination.hasFloatChannelData() || !source.hasFloatChannelData() || destination.frameCapacity() < destination.frameLength()) {
        Logging::error("Failed to access float channel data");
        return false;
    }
    // Widened to 64 bits so length plus count cannot wrap. Example: capacity 1000, length 900 and
    // count 200 lower the count to 100, and the call still returns true.
    if (static_cast<std::uint64_t>(destination.frameCapacity()) < std::uint64_t(destination.frameLength()) + frameCount) {
        Logging::debug("Insufficient space in buffer, reducing frame count to fit");
        frameCount = destination.frameCapacity() - destination.frameLength();
    }
    // Only the first channel's storage travels: every channel of an interleaved buffer, the first of a
    // de-interleaved one.
    const std::size_t stride = destination.format().interleaved ? destination.format().channelCount : 1;
    const float* from = source.floatChannel(0);
    float* to = destination.floatChannel(0);
    if (frameCount > 0 && from && to) {
        // Offsets scale by the stride, so in an interleaved stereo buffer frame n begins at float
        // 2n.
        std::memcpy(to + std::size_t(destination.frameLength()) * stride, from + std::size_t(startingFrame) * stride,
                    std::size_t(frameCount) * stride * sizeof(float));
    }
    destination.setFrameLength(destination.frameLength() + frameCount);
    return true;
}

double absoluteTimeNow() {
    const double unix = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    // The constant is the gap in seconds between the Unix epoch and 2001-01-01 UTC.
    return unix - 978307200.0;
}

std::string dateDescription(std::chrono::system_clock::time_point date) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(date);
    std::tm parts{};
    // UTC fields, matching the fixed "+0000" suffix; the result is 25 characters, within the
    // 40-byte buffer.
    gmtime_r(&seconds, &parts);
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S +0000", &parts);
    return text;
}

}  // namespace dozoduz
