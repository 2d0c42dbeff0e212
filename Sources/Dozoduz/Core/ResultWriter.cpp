/*
 * Writes a transcription result as a JSON, SRT or WebVTT file in the output directory and reports
 * the written file's URL. Each writer builds its whole text first and then writes it atomically.
 * Any exception inside is caught and returned in the outcome rather than thrown. SRT and VTT share
 * one cue walk and the same time formatting, and differ in numbering, hour display and decimal
 * mark.
 */
#include "Dozoduz/Core/ResultWriter.hpp"

#include "Platform/Files/Files.hpp"
#include "Platform/Text/Format.hpp"
#include "Platform/Text/PercentEncoding.hpp"

#include <cmath>
#include <functional>

namespace dozoduz {

namespace {

// A cue per word where a segment has word timings, else a cue for the segment.
void forEachCue(const TranscriptionResult& result, const std::function<void(float, float, const std::string&)>& cue) {
    // segments() returns a copy, so the walk sees one snapshot even while workers change the
    // result.
    for (const auto& segment : result.segments()) {
        // An empty word list falls back to the segment cue, the same as an absent one.
        if (segment.words && !segment.words->empty()) {
            for (const auto& word : *segment.words) cue(word.start, word.end, word.word);
        } else {
            cue(segment.start, segment.end, segment.text);
        }
    }
}

// Success gives the URL and no exception; any throw gives no URL and the caught exception.
WriteOutcome attempt(const std::function<std::string()> body) {
    try {
        return {body(), nullptr};
    } catch (...) {
        return {std::nullopt, std::current_exception()};
    }
}

int truncated(float value) { return static_cast<int>(value); }

}  // namespace

std::string ResultWriting::formatTime(float seconds, bool alwaysIncludeHours, const std::string& decimalMarker) {
    const int hours = truncated(seconds / 3600.0f);
    const int minutes = truncated(std::fmod(seconds, 3600.0f) / 60.0f);
    const int wholeSeconds = truncated(std::fmod(seconds, 60.0f));
    // Example: 3725.5 s gives 1 h, 2 min, 5 s and 500 ms, written as "01:02:05,500" with a comma
    // marker. 65.25 s without forced hours gives "01:05.250".
    const int milliseconds = truncated((seconds - std::floor(seconds)) * 1000.0f);
    if (alwaysIncludeHours || hours > 0) {
        // The marker is spliced into the format string, so it must not contain a percent sign.
        return platform::format("%02d:%02d:%02d" + decimalMarker + "%03d", hours, minutes, wholeSeconds, milliseconds);
    }
    return platform::format("%02d:%02d" + decimalMarker + "%03d", minutes, wholeSeconds, milliseconds);
}

std::string ResultWriting::formatSegment(std::int64_t index, float start, float end, const std::string& text) {
    return std::to_string(index) + "\n" + formatTime(start, true, ",") + " --> " + formatTime(end, true, ",") + "\n" + text + "\n\n";
}

std::string ResultWriting::formatTiming(float start, float end, const std::string& text) {
    return formatTime(start, false, ".") + " --> " + formatTime(end, false, ".") + "\n" + text + "\n\n";
}

std::filesystem::path ResultWriting::location(const std::string& name, const std::string& extension) const {
    // A relative output directory resolves against the current working directory.
    return std::filesystem::absolute(std::filesystem::path(outputDir()) / (name + extension));
}

std::string ResultWriting::fileURL(const std::filesystem::path& path) {
    return "file://" + platform::text::percentEncodePath(path.string());
}

WriteOutcome WriteJSON::write(const TranscriptionResult& result, const std::string& to,
                              const std::optional<std::map<std::string, std::any>>&) {
    return attempt([&] {
        const auto path = location(to, ".json");
        Json json;
        to_json(json, result);  // refuses non-finite numbers before anything is written
        // Atomic as well: a failed write must not leave a truncated document behind.
        platform::files::writeAtomically(path, json.dump(2));
        return fileURL(path);
    });
}

WriteOutcome WriteSRT::write(const TranscriptionResult& result, const std::string& to,
                             const std::optional<std::map<std::string, std::any>>&) {
    return attempt([&] {
        const auto path = location(to, ".srt");
        std::string content;
        // Numbering starts at 1 and counts cues, so a segment with word timings takes one number
        // per word.
        std::int64_t index = 1;
        forEachCue(result, [&](float start, float end, const std::string& text) { content += formatSegment(index++, start, end, text); });
        platform::files::writeAtomically(path, content);
        return fileURL(path);
    });
}

WriteOutcome WriteVTT::write(const TranscriptionResult& result, const std::string& to,
                             const std::optional<std::map<std::string, std::any>>&) {
    return attempt([&] {
        const auto path = location(to, ".vtt");
        std::string content = "WEBVTT\n\n";
        forEachCue(result, [&](float start, float end, const std::string& text) { content += formatTiming(start, end, text); });
        platform::files::writeAtomically(path, content);
        return fileURL(path);
    });
}

}  // namespace dozoduz
