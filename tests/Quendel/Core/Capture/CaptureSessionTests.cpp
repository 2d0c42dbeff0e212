/*
 * Tests CaptureSession against a fake clock and an in-memory pasteboard, inside a temporary home
 * folder. Each test begins a session with a choice of what to watch, moves the fake clock on by
 * poll intervals so the session's timer polls, and then reads the marks from end(), from marks()
 * or from the onNewMark callback. In these expectations each tick adds 0.15 to a mark's offset,
 * and end() makes one last poll at the current clock time. The two threaded tests check that end()
 * waits for a report a tick has under way and that no change becomes two marks.
 */
#include "Quendel/Core/Capture/CaptureSession.hpp"

#include "Platform/Concurrency/Clock.hpp"
#include "Platform/Desktop/Pasteboard.hpp"
#include "Platform/Log/Log.hpp"

#include "support/ServerProcess.hpp"
#include "support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

using namespace quendel;
using platform::desktop::Pasteboard;

namespace {

// Creates or overwrites the file with a few bytes, so it appears as new to the folder watch.
void touch(const std::filesystem::path& file) { std::ofstream(file) << "image"; }

// A home folder of its own: the screenshot folder, the Trash and the user-dirs configuration live in it.
class CaptureSessionTest : public ::testing::Test {
protected:
    // The environment overrides use folder_, so folder_ must be declared before them. Members are
    // built in declaration order, which also makes shots_ ready before the body creates it.
    CaptureSessionTest()
        : home_("HOME", folder_.path().string()),
          config_("XDG_CONFIG_HOME", (folder_ / ".config").string()),
          data_("XDG_DATA_HOME", (folder_ / ".local/share").string()) {
        std::filesystem::create_directories(shots_);
    }

    // Every reported mark is stored under a lock, because reports can come from whichever thread
    // advances the clock.
    std::shared_ptr<CaptureSession> makeSession() {
        auto session = std::make_shared<CaptureSession>(clock_, pasteboard_);
        session->setOnNewMark([this](const ContextMark& mark) {
            std::lock_guard lock(reportedMutex_);
            reported_.push_back(mark);
        });
        return session;
    }
    // Returns a copy taken under the lock, so the caller can compare it while ticks go on.
    std::vector<ContextMark> reported() {
        std::lock_guard lock(reportedMutex_);
        return reported_;
    }
    // Each advance lets the session's poll timer fire once. Three ticks, for example, put the
    // clock at 0.45.
    void tick(int ticks = 1) {
        for (int i = 0; i < ticks; ++i) clock_->advance(platform::Clock::Seconds(CaptureSession::pollInterval));
    }
    // Replaces the whole pasteboard content with a text-only item.
    void copy(const std::string& text) { pasteboard_->write(platform::desktop::PasteboardItem{.string = text}); }

    testsupport::TemporaryFolder folder_;
    testsupport::ScopedEnvironment home_;
    testsupport::ScopedEnvironment config_;
    testsupport::ScopedEnvironment data_;
    std::filesystem::path shots_ = folder_ / "Pictures" / "Screenshots";
    std::shared_ptr<platform::FakeClock> clock_ = std::make_shared<platform::FakeClock>();
    std::shared_ptr<Pasteboard> pasteboard_ = Pasteboard::makeInMemory();
    std::mutex reportedMutex_;
    std::vector<ContextMark> reported_;
};

// Falls back step by step. Pictures/Screenshots comes first. The user-dirs Pictures folder is used
// only if its Screenshots subfolder exists. With neither folder present, the result is Desktop.
TEST_F(CaptureSessionTest, TheScreenshotFolderFollowsThePicturesFolder) {
    EXPECT_EQ(CaptureSession::systemScreenshotFolder(), shots_);
    std::filesystem::create_directories(folder_ / ".config");
    std::ofstream(folder_ / ".config" / "user-dirs.dirs") << "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n";
    EXPECT_EQ(CaptureSession::systemScreenshotFolder(), shots_);  // Bilder/Screenshots does not exist
    std::filesystem::create_directories(folder_ / "Bilder" / "Screenshots");
    EXPECT_EQ(CaptureSession::systemScreenshotFolder(), folder_ / "Bilder" / "Screenshots");
    std::filesystem::remove_all(folder_ / "Bilder");
    std::filesystem::remove_all(shots_);
    EXPECT_EQ(CaptureSession::systemScreenshotFolder(), folder_ / "Desktop");
}

// A file present at begin() never becomes a mark, even after it is changed. Image and movie files
// match whatever the case of their extension. Text files, hidden files and files in subfolders are
// ignored. Shot.PNG and clip.mov are found by the first tick (0.15). later.jpeg is created after
// that tick and found by the second one (0.30). A second end() returns nothing and leaves no
// timer.
TEST_F(CaptureSessionTest, OnlyNewImageAndMovieFilesBecomeMarks) {
    touch(shots_ / "before.png");
    auto session = makeSession();
    session->begin({.watchesScreenshots = true, .watchesClipboard = false});
    std::ofstream(shots_ / "before.png", std::ios::app) << "changed";  // present at the start: never a mark
    touch(shots_ / "Shot.PNG");
    touch(shots_ / "clip.mov");
    touch(shots_ / "notes.txt");
    touch(shots_ / ".hidden.png");
    std::filesystem::create_directories(shots_ / "sub");
    touch(shots_ / "sub" / "deep.png");
    tick();
    touch(shots_ / "later.jpeg");
    tick(2);

    const auto marks = session->end();
    ASSERT_EQ(marks.size(), 3u);
    EXPECT_EQ(marks[0], ContextMark::screenshot(shots_ / "Shot.PNG", 0.15));
    EXPECT_EQ(marks[1], ContextMark::screenshot(shots_ / "clip.mov", 0.15));  // same tick, same offset
    EXPECT_NEAR(marks[2].offset, 0.30, 1e-9);
    EXPECT_EQ(*marks[2].screenshotFile(), shots_ / "later.jpeg");
    EXPECT_EQ(reported().size(), 3u);
    EXPECT_TRUE(session->end().empty());  // a second end has nothing
    EXPECT_EQ(clock_->pendingTimerCount(), 0u);
}

// The text copied before begin() is not a mark. Marks keep their text untrimmed, and the same text
// copied twice gives two marks. The ticks run to 0.90; after the sixth one, end()'s own poll finds
// the last copy at 0.90.
TEST_F(CaptureSessionTest, CopiedTextsBecomeMarksAsTheyWere) {
    copy("copied before");
    auto session = makeSession();
    session->begin({.watchesScreenshots = false, .watchesClipboard = true});
    touch(shots_ / "ignored.png");  // screenshots are not watched
    tick();
    copy("  first copy\n");
    tick();
    copy("again");
    tick();
    copy("again");
    tick();
    copy(" \n\t ");  // white space only: no mark
    tick();
    pasteboard_->write(platform::desktop::PasteboardItem{.fileURLs = {"file:///tmp/a.png"}});  // no text: no mark
    tick();
    copy("last, found by the end");

    const auto marks = session->end();
    ASSERT_EQ(marks.size(), 4u);
    EXPECT_EQ(marks[0], ContextMark::clipboard("  first copy\n", 0.30));
    EXPECT_EQ(marks[1], ContextMark::clipboard("again", 0.45));
    EXPECT_EQ(marks[2], ContextMark::clipboard("again", 0.60));
    EXPECT_EQ(marks[3], ContextMark::clipboard("last, found by the end", 0.90));
    EXPECT_EQ(reported(), marks);
}

// The fourth tick (0.60) finds the new file and the new copy together. The screenshot is reported
// first, and marks() holds the same order as the reports.
TEST_F(CaptureSessionTest, ScreenshotsAndCopiesOfOneTickAreReportedScreenshotsFirstAndEndSortsByTime) {
    auto session = makeSession();
    session->begin({.watchesScreenshots = true, .watchesClipboard = true});
    tick(3);
    copy("text");
    touch(shots_ / "a.png");
    tick();
    EXPECT_EQ(reported(), (std::vector<ContextMark>{ContextMark::screenshot(shots_ / "a.png", 0.60),
                                                    ContextMark::clipboard("text", 0.60)}));
    EXPECT_EQ(session->marks(), reported());
}

// With nothing to watch, begin() sets no timer, and end() finds nothing either.
TEST_F(CaptureSessionTest, NothingWatchedMeansNoTimer) {
    auto session = makeSession();
    session->begin({.watchesScreenshots = false, .watchesClipboard = false});
    EXPECT_EQ(clock_->pendingTimerCount(), 0u);
    touch(shots_ / "a.png");
    copy("text");
    EXPECT_TRUE(session->end().empty());
}

// A second begin() replaces the first session's timer instead of adding another one.
TEST_F(CaptureSessionTest, ABeginWithoutAnEndLeavesOneTimer) {
    auto session = makeSession();
    session->begin({.watchesScreenshots = true, .watchesClipboard = false});
    session->begin({.watchesScreenshots = false, .watchesClipboard = true});
    EXPECT_EQ(clock_->pendingTimerCount(), 1u);
    session->end();
    EXPECT_EQ(clock_->pendingTimerCount(), 0u);
}

// With no session, or with only text marks, there is nothing to delete. Otherwise the newest
// screenshot mark is removed and its file is moved to the Trash under XDG_DATA_HOME. The clipboard
// mark and the older screenshot (one.png) remain.
TEST_F(CaptureSessionTest, DeletingTheNewestScreenshotMovesItToTheTrashForGood) {
    auto session = makeSession();
    EXPECT_EQ(session->deleteLatestScreenshot(), std::nullopt);  // idle
    session->begin({.watchesScreenshots = true, .watchesClipboard = true});
    copy("only text");
    tick();
    EXPECT_EQ(session->deleteLatestScreenshot(), std::nullopt);
    EXPECT_EQ(session->marks().size(), 1u);

    touch(shots_ / "one.png");
    tick();
    touch(shots_ / "two.png");
    tick();
    EXPECT_EQ(session->deleteLatestScreenshot(), shots_ / "two.png");
    EXPECT_FALSE(std::filesystem::exists(shots_ / "two.png"));
    EXPECT_TRUE(std::filesystem::exists(folder_ / ".local/share/Trash/files/two.png"));
    tick();
    const auto marks = session->end();
    ASSERT_EQ(marks.size(), 2u);
    EXPECT_EQ(marks[0], ContextMark::clipboard("only text", 0.15));
    EXPECT_EQ(*marks[1].screenshotFile(), shots_ / "one.png");
}

// The file is deleted behind the session's back, so moving it to the Trash fails. Exactly one
// error line is logged, starting with the fixed prefix and the file name, and the mark is dropped
// even though nothing was returned.
TEST_F(CaptureSessionTest, AScreenshotThatCannotBeTrashedIsLoggedAndItsMarkDropped) {
    std::vector<std::string> lines;
    std::mutex linesMutex;
    const int observer = platform::Logger::addObserver([&](const platform::LogRecord& record) {
        std::lock_guard lock(linesMutex);
        if (record.level == platform::LogLevel::error) lines.push_back(record.message);
    });
    auto session = makeSession();
    session->begin({.watchesScreenshots = true, .watchesClipboard = false});
    touch(shots_ / "gone.png");
    tick();
    std::filesystem::remove(shots_ / "gone.png");
    EXPECT_EQ(session->deleteLatestScreenshot(), std::nullopt);
    EXPECT_TRUE(session->marks().empty());
    platform::Logger::removeObserver(observer);
    std::lock_guard lock(linesMutex);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("Не удалось удалить gone.png: ", 0), 0u) << lines[0];
}

// Polling a folder that no longer exists is not an error. Clipboard marks go on, and a file in the
// recreated folder is found by end()'s poll.
TEST_F(CaptureSessionTest, AVanishedScreenshotFolderGivesNoMarksAndNoFailure) {
    auto session = makeSession();
    session->begin({.watchesScreenshots = true, .watchesClipboard = true});
    std::filesystem::remove_all(shots_);
    tick();
    copy("still watched");
    tick();
    std::filesystem::create_directories(shots_);
    touch(shots_ / "back.png");
    const auto marks = session->end();
    ASSERT_EQ(marks.size(), 2u);
    EXPECT_EQ(marks[0], ContextMark::clipboard("still watched", 0.30));
    EXPECT_EQ(*marks[1].screenshotFile(), shots_ / "back.png");
}

// The report of first.png runs on the ticker thread and blocks until second.png has been reported.
// second.png can only be reported by end()'s own poll. The test therefore proves that end() waits
// for the tick's report to finish, and that each file is reported once.
TEST_F(CaptureSessionTest, AReportStillUnderWayWhenTheDictationEndsIsAwaitedAndNothingIsReportedTwice) {
    auto session = std::make_shared<CaptureSession>(clock_, pasteboard_);
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> seen;
    bool lastReported = false;
    std::atomic<bool> firstReturned{false};
    session->setOnNewMark([&](const ContextMark& mark) {
        const std::string name = mark.screenshotFile()->filename().string();
        std::unique_lock lock(mutex);
        seen.push_back(name);
        changed.notify_all();
        if (name == "first.png") {
            // The tick's report stays under way until the end's own poll has reported.
            changed.wait(lock, [&] { return lastReported; });
            firstReturned = true;
        } else {
            // Marks the second report done, which lets the blocked first report return.
            lastReported = true;
            changed.notify_all();
        }
    });
    session->begin({.watchesScreenshots = true, .watchesClipboard = false});
    touch(shots_ / "first.png");
    std::thread ticker([&] { tick(); });
    {
        std::unique_lock lock(mutex);
        // Waits until the tick's report has started, so second.png is created after the tick's
        // poll and is left to end().
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return !seen.empty(); }));
    }
    touch(shots_ / "second.png");
    bool returnedAfterTheReport = false;
    std::vector<ContextMark> marks;
    std::thread ender([&] {
        marks = session->end();
        // Records whether the first report had finished by the time end() returned.
        returnedAfterTheReport = firstReturned;
    });
    ender.join();
    ticker.join();
    EXPECT_TRUE(returnedAfterTheReport);
    EXPECT_EQ(seen, (std::vector<std::string>{"first.png", "second.png"}));
    ASSERT_EQ(marks.size(), 2u);
    EXPECT_EQ(*marks[0].screenshotFile(), shots_ / "first.png");
    EXPECT_EQ(*marks[1].screenshotFile(), shots_ / "second.png");
}

// A clipboard whose text is slow to read the first time, as when another application takes its time.
class SlowPasteboard : public Pasteboard {
public:
    long changeCount() const override { return inner_->changeCount(); }
    // Every read before release() blocks and counts itself, which holds a poll in the middle of
    // reading the text.
    std::optional<std::string> string() const override {
        std::unique_lock lock(mutex_);
        ++reads_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return released_; });
        return inner_->string();
    }
    void clearContents() override { inner_->clearContents(); }
    bool write(const platform::desktop::PasteboardItem& item) override { return inner_->write(item); }
    std::vector<std::string> types() const override { return inner_->types(); }

    // Returns false if no read has started within ten seconds.
    bool waitForReader() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return reads_ > 0; });
    }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    std::shared_ptr<Pasteboard> inner_ = Pasteboard::makeInMemory();
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    mutable int reads_ = 0;
    bool released_ = false;
};

// The tick has taken the pasteboard change and is blocked reading its text when end() starts. The
// result must be a single mark at the tick's offset (0.15) and a single report, not a second read
// of the same change by end().
TEST_F(CaptureSessionTest, ACopyReadByATickWhileTheDictationEndsBecomesOneMark) {
    auto slow = std::make_shared<SlowPasteboard>();
    auto session = std::make_shared<CaptureSession>(clock_, slow);
    std::atomic<int> reports{0};
    session->setOnNewMark([&](const ContextMark&) { ++reports; });
    session->begin({.watchesScreenshots = false, .watchesClipboard = true});
    slow->write(platform::desktop::PasteboardItem{.string = "copied"});
    std::thread ticker([&] { tick(); });
    ASSERT_TRUE(slow->waitForReader());  // the tick has taken the change and is reading the text
    std::vector<ContextMark> marks;
    std::atomic<bool> ended{false};
    std::thread ender([&] {
        marks = session->end();
        ended = true;
    });
    // The reader is freed only after end() has been started, so end() overlaps the tick that still
    // holds the change.
    slow->release();
    ender.join();
    ticker.join();
    ASSERT_EQ(marks.size(), 1u);
    EXPECT_EQ(marks[0], ContextMark::clipboard("copied", 0.15));
    EXPECT_EQ(reports, 1);
    EXPECT_TRUE(ended);
}

}  // namespace
