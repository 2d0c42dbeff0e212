/*
 * Watches the screenshot folder and the clipboard between begin() and end(), turning each new
 * capture file and each clipboard change with non-blank text into a ContextMark stamped with its
 * seconds since begin. A repeating clock timer calls State::poll, and end() runs one last poll
 * itself; both share State under its lock, while the timer callback holds State only weakly. Marks
 * gather in State, can be read, trimmed by deleting the latest screenshot, or reported to the
 * new-mark handler, and end() hands them back sorted by offset.
 */
#include "Quendel/Core/Capture/CaptureSession.hpp"

#include "Platform/Concurrency/Clock.hpp"
#include "Platform/Desktop/Pasteboard.hpp"
#include "Platform/Files/Files.hpp"
#include "Platform/Text/Unicode.hpp"
#include "Quendel/Core/Support/Log.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>

namespace quendel {

// Kept in a shared_ptr so the timer callback can hold a weak reference and stop polling once the
// session is gone.
struct CaptureSession::State {
    std::shared_ptr<platform::Clock> clock;
    std::shared_ptr<platform::desktop::Pasteboard> pasteboard;

    mutable std::mutex lock;  // guards everything below except timer
    std::condition_variable pollsDone;
    // Set by begin and cleared by end; a poll that finds it empty does nothing.
    std::optional<platform::Clock::Instant> started;
    std::set<std::string> seenFiles;
    std::vector<ContextMark> marks;
    std::filesystem::path folder;
    Options options;
    // The clipboard change count last claimed; a poll takes a change only if this still equals the
    // count it read.
    long pasteboardCount = 0;
    MarkHandler onNewMark;
    // Counts the polls between their start and their Finish; end() waits for this to reach zero.
    int pollsRunning = 0;

    std::shared_ptr<platform::Clock::Timer> timer;  // main thread only

    // One look at the folder and the clipboard. Polls may overlap (a timer tick and the last poll of end());
    // every file and every clipboard change is claimed under the lock, so each becomes one mark only.
    void poll() {
        platform::Clock::Instant since;
        std::filesystem::path watched;
        Options watching;
        std::set<std::string> seen;
        long count = 0;
        MarkHandler report;
        {
            // Everything a poll needs is copied out here, so listing the folder and reading the
            // clipboard run without the lock.
            std::lock_guard guard(lock);
            if (!started) return;
            ++pollsRunning;
            since = *started;
            watched = folder;
            watching = options;
            seen = seenFiles;
            count = pasteboardCount;
            report = onNewMark;
        }
        // Undoes the increment on every exit after this point, early returns and exceptions alike,
        // and wakes end().
        struct Finish {
            State& state;
            ~Finish() {
                std::lock_guard guard(state.lock);
                --state.pollsRunning;
                state.pollsDone.notify_all();
            }
        } finish{*this};

        // One offset for every mark of this poll: seconds since begin, so a file found 2.5 seconds
        // in gets 2.5.
        const double offset = std::chrono::duration<double>(clock->now() - since).count();
        std::vector<ContextMark> found;
        if (watching.watchesScreenshots) {
            for (const std::string& path : captureFiles(watched)) {
                if (seen.count(path)) continue;
                std::lock_guard guard(lock);
                // The insert under the lock is the claim: of two overlapping polls, only the one
                // whose insert succeeds makes the mark.
                if (seenFiles.insert(path).second) found.push_back(ContextMark::screenshot(path, offset));
            }
        }
        if (watching.watchesClipboard && pasteboard->changeCount() != count) {
            bool claimed = false;
            {
                std::lock_guard guard(lock);
                if (pasteboardCount == count) {
                    pasteboardCount = pasteboard->changeCount();
                    claimed = true;
                }
            }
            // A change without text (an image, files) is taken as seen all the same.
            if (claimed) {
                const std::optional<std::string> text = pasteboard->string();
                if (text && !platform::text::trimmed(*text).empty()) found.push_back(ContextMark::clipboard(*text, offset));
            }
        }
        if (found.empty()) return;
        {
            std::lock_guard guard(lock);
            marks.insert(marks.end(), found.begin(), found.end());
        }
        // Called outside the lock, so a handler may call marks() without deadlocking on the
        // non-recursive mutex.
        if (report) {
            for (const ContextMark& mark : found) report(mark);
        }
    }
};

const std::set<std::string>& CaptureSession::imageExtensions() {
    static const std::set<std::string> extensions = {"png", "jpg", "jpeg", "heic", "tiff", "pdf"};
    return extensions;
}

const std::set<std::string>& CaptureSession::movieExtensions() {
    static const std::set<std::string> extensions = {"mov", "mp4"};
    return extensions;
}

// Null arguments fall back to the system clock and the general pasteboard.
CaptureSession::CaptureSession(std::shared_ptr<platform::Clock> clock,
                               std::shared_ptr<platform::desktop::Pasteboard> pasteboard)
    : state_(std::make_shared<State>()) {
    state_->clock = clock ? std::move(clock) : platform::Clock::system();
    state_->pasteboard = pasteboard ? std::move(pasteboard) : platform::desktop::Pasteboard::general();
    state_->folder = systemScreenshotFolder();
}

CaptureSession::~CaptureSession() {
    if (state_->timer) state_->timer->cancel();
}

// Picks Screenshots inside the platform's pictures folder, then home/Pictures/Screenshots, if
// either exists; otherwise home/Desktop, unchecked. An error from exists counts as absent.
std::filesystem::path CaptureSession::systemScreenshotFolder() {
    std::error_code error;
    const std::filesystem::path pictures = platform::files::picturesDirectory() / "Screenshots";
    if (std::filesystem::exists(pictures, error)) return pictures;
    const std::filesystem::path home = platform::files::homeDirectory();
    const std::filesystem::path homePictures = home / "Pictures" / "Screenshots";
    if (std::filesystem::exists(homePictures, error)) return homePictures;
    return home / "Desktop";
}

// Lists the folder's top level only, skipping hidden names and names without an extension. The
// extension is compared lowercased without its dot, so "Shot.PNG" gives "png" and is kept; an
// unreadable folder gives an empty set.
std::set<std::string> CaptureSession::captureFiles(const std::filesystem::path& folder) {
    std::set<std::string> files;
    std::error_code error;
    std::filesystem::directory_iterator entries(folder, std::filesystem::directory_options::skip_permission_denied, error);
    if (error) return files;
    for (auto it = entries; it != std::filesystem::directory_iterator(); it.increment(error)) {
        if (error) break;  // a folder that vanishes while listed counts as listed so far
        const std::filesystem::path& path = it->path();
        const std::string name = path.filename().string();
        if (name.empty() || name.front() == '.') continue;
        std::string extension = path.extension().string();
        if (extension.empty()) continue;
        extension = platform::text::lowercased(extension.substr(1));
        if (imageExtensions().count(extension) || movieExtensions().count(extension)) files.insert(path.string());
    }
    return files;
}

void CaptureSession::begin(const Options& options) {
    const std::filesystem::path folder = systemScreenshotFolder();
    std::set<std::string> seen;
    // Files already present count as seen, so only files appearing after begin turn into marks.
    if (options.watchesScreenshots) seen = captureFiles(folder);
    const bool needsTimer = options.watchesScreenshots || options.watchesClipboard;
    {
        std::lock_guard guard(state_->lock);
        state_->folder = folder;
        state_->options = options;
        state_->started = state_->clock->now();
        state_->seenFiles = std::move(seen);
        state_->marks.clear();
        // The current change count is the baseline, so clipboard contents from before begin never
        // become a mark.
        state_->pasteboardCount = state_->pasteboard->changeCount();
    }
    // A begin without an end in between must not leave the earlier timer polling for ever.
    if (state_->timer) state_->timer->cancel();
    state_->timer.reset();
    if (needsTimer) {
        state_->timer = state_->clock->scheduleRepeating(
            platform::Clock::Seconds(pollInterval), [weak = std::weak_ptr<State>(state_)] {
                if (auto state = weak.lock()) state->poll();
            });
    }
}

std::vector<ContextMark> CaptureSession::end() {
    // No new tick starts once the timer is cancelled; a tick already under way is waited for below.
    if (state_->timer) state_->timer->cancel();
    state_->timer.reset();
    // This last poll catches what arrived since the final tick, while started is still set.
    state_->poll();
    std::unique_lock guard(state_->lock);
    state_->started.reset();
    // Clearing started first keeps any later tick from doing work; the wait covers a tick already
    // running.
    state_->pollsDone.wait(guard, [&] { return state_->pollsRunning == 0; });
    std::vector<ContextMark> sorted = std::move(state_->marks);
    state_->marks.clear();
    // Stable, so marks with one offset keep the order they were found in: screenshots before the
    // clipboard within one poll.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const ContextMark& a, const ContextMark& b) { return a.offset < b.offset; });
    return sorted;
}

std::optional<std::filesystem::path> CaptureSession::deleteLatestScreenshot() {
    std::filesystem::path file;
    {
        std::lock_guard guard(state_->lock);
        auto& marks = state_->marks;
        // Searches stored order, not offset order, from the back. The mark is removed before the
        // trash attempt and stays removed if the move fails.
        const auto latest = std::find_if(marks.rbegin(), marks.rend(), [](const ContextMark& m) { return m.isScreenshot(); });
        if (latest == marks.rend()) return std::nullopt;
        file = *latest->screenshotFile();
        // std::next(latest).base() is the forward iterator to the same element latest points at.
        marks.erase(std::next(latest).base());
    }
    // The path stays among the seen files, so the deleted screenshot never comes back as a new mark.
    try {
        platform::files::moveToTrash(file);
        return file;
    } catch (const std::exception& error) {
        Log::logger().error("Не удалось удалить " + file.filename().string() + ": " + error.what());
        return std::nullopt;
    }
}

std::vector<ContextMark> CaptureSession::marks() const {
    std::lock_guard guard(state_->lock);
    return state_->marks;
}

void CaptureSession::setOnNewMark(MarkHandler handler) {
    std::lock_guard guard(state_->lock);
    // Takes effect from the next poll's snapshot; a poll already running still reports to the
    // earlier handler.
    state_->onNewMark = std::move(handler);
}

}  // namespace quendel
