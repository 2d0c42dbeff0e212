#pragma once

#include "Dozoduz/Core/Models/TranscriptionResult.hpp"

#include <any>
#include <map>
#include <optional>
#include <string>
#include <variant>

namespace dozoduz {

// The written file's location as a file URL string, or what went wrong.
struct WriteOutcome {
    std::optional<std::string> url;
    std::exception_ptr error;
    bool isSuccess() const { return url.has_value(); }
};

// Saves results as files in one output folder; writing never throws.
class ResultWriting {
public:
    virtual ~ResultWriting() = default;
    virtual const std::string& outputDir() const = 0;
    // Writes the result as <outputDir>/<file><extension>; options are accepted and not used.
    virtual WriteOutcome write(const TranscriptionResult& result, const std::string& to,
                               const std::optional<std::map<std::string, std::any>>& options = std::nullopt) = 0;

    // "HH:MM:SS<marker>mmm" (hours only when asked or not zero), every part truncated toward zero.
    static std::string formatTime(float seconds, bool alwaysIncludeHours, const std::string& decimalMarker);
    // One SubRip cue: index, times with hours and ",", the text, a blank line.
    static std::string formatSegment(std::int64_t index, float start, float end, const std::string& text);
    // One WebVTT cue: times with "." and hours only when there are any, the text, a blank line.
    static std::string formatTiming(float start, float end, const std::string& text);

protected:
    // The file's location (relative folders resolved against the current directory) and its URL string.
    std::filesystem::path location(const std::string& name, const std::string& extension) const;
    static std::string fileURL(const std::filesystem::path& path);
};

class WriteJSON : public ResultWriting {
public:
    explicit WriteJSON(std::string outputDir) : outputDir_(std::move(outputDir)) {}
    const std::string& outputDir() const override { return outputDir_; }
    WriteOutcome write(const TranscriptionResult& result, const std::string& to,
                       const std::optional<std::map<std::string, std::any>>& options = std::nullopt) override;

private:
    std::string outputDir_;
};

class WriteSRT : public ResultWriting {
public:
    explicit WriteSRT(std::string outputDir) : outputDir_(std::move(outputDir)) {}
    const std::string& outputDir() const override { return outputDir_; }
    WriteOutcome write(const TranscriptionResult& result, const std::string& to,
                       const std::optional<std::map<std::string, std::any>>& options = std::nullopt) override;

private:
    std::string outputDir_;
};

class WriteVTT : public ResultWriting {
public:
    explicit WriteVTT(std::string outputDir) : outputDir_(std::move(outputDir)) {}
    const std::string& outputDir() const override { return outputDir_; }
    WriteOutcome write(const TranscriptionResult& result, const std::string& to,
                       const std::optional<std::map<std::string, std::any>>& options = std::nullopt) override;

private:
    std::string outputDir_;
};

}  // namespace dozoduz
