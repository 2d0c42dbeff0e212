#pragma once

#include "Quendel/Core/PostProcessing/ContextMark.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace platform {
class Clock;
}
namespace platform::desktop {
class Pasteboard;
}

namespace quendel {

// Watches the screenshot folder and the clipboard between the start and the end of one dictation, and turns
// each new screenshot or movie file and each newly copied text into a mark stamped with the seconds since the
// start. One session lives as long as the application model.
class CaptureSession {
public:
    struct Options {
        bool watchesScreenshots = true;
        bool watchesClipboard = false;
        bool operator==(const Options&) const = default;
    };
    using MarkHandler = std::function<void(const ContextMark&)>;

    static constexpr double pollInterval = 0.15;
    static const std::set<std::string>& imageExtensions();
    static const std::set<std::string>& movieExtensions();

    // nullptr: the system clock, the desktop's clipboard.
    explicit CaptureSession(std::shared_ptr<platform::Clock> clock = nullptr,
                            std::shared_ptr<platform::desktop::Pasteboard> pasteboard = nullptr);
    ~CaptureSession();
    CaptureSession(const CaptureSession&) = delete;
    CaptureSession& operator=(const CaptureSession&) = delete;

    // Where screenshots are saved: $XDG_PICTURES_DIR/Screenshots, else ~/Pictures/Screenshots, else ~/Desktop.
    static std::filesystem::path systemScreenshotFolder();

    void begin(const Options& options);
    // The dictation's marks sorted by offset; watching stops. Once it returns, no poll of this dictation is
    // running and no further mark is reported.
    std::vector<ContextMark> end();
    // Moves the newest screenshot of the running dictation to the Trash; its file, or nothing.
    std::optional<std::filesystem::path> deleteLatestScreenshot();

    // The marks found so far, in the order found.
    std::vector<ContextMark> marks() const;
    // Told of every new mark, in the order found, on the polling thread or on the thread calling end(). It
    // must not wait for the thread that calls end().
    void setOnNewMark(MarkHandler handler);

    // The full paths of the screenshot and movie files directly in the folder (hidden files left out); empty
    // when it cannot be listed.
    static std::set<std::string> captureFiles(const std::filesystem::path& folder);

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace quendel
