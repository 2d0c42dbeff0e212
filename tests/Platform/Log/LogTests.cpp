/*
 * Exercises the logger: observers registered process-wide receive every record with its level,
 * subsystem and category; errors and faults are mirrored to standard error as one escaped line
 * each; and a filter and handler shared by a logger's copies decide where lines go. Timestamped
 * lines follow a fixed bracketed format. Two tests stress observer removal, once under concurrent
 * logging and once from inside the observer itself, and the signposter writes interval records
 * only while someone observes the log.
 */
#include "Platform/Log/Log.hpp"
#include "Platform/Log/Signposter.hpp"

#include "support/StandardErrorCapture.hpp"

#include <gtest/gtest.h>

#include <cerrno>

#include <atomic>
#include <chrono>
#include <ctime>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using platform::Logger;
using platform::LogLevel;
using platform::LogRecord;

TEST(Log, ObserverSeesEveryLevelWithSubsystemAndCategory) {
    std::mutex mutex;
    std::vector<LogRecord> seen;
    // Observers receive records from every logger in the process, other threads included, so this
    // one keeps only its own subsystem and appends under a lock.
    const int token = Logger::addObserver([&](const LogRecord& record) {
        std::lock_guard lock(mutex);
        if (record.subsystem == "com.quendel.tests") seen.push_back(record);
    });
    Logger logger("com.quendel.tests", "Log");
    logger.debug("d");
    logger.info("i");
    logger.notice("n");
    logger.error("e %s %n");  // printf directives in the text are text
    logger.fault("f");
    Logger::removeObserver(token);
    // Logged after removal, so it must not reach the observer; the count of five below depends on
    // it.
    logger.info("after removal");

    ASSERT_EQ(seen.size(), 5u);
    const std::vector<std::pair<LogLevel, std::string>> expected = {
        {LogLevel::debug, "d"}, {LogLevel::info, "i"}, {LogLevel::notice, "n"}, {LogLevel::error, "e %s %n"},
        {LogLevel::fault, "f"}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(seen[i].level, expected[i].first);
        EXPECT_EQ(seen[i].message, expected[i].second);
        EXPECT_EQ(seen[i].category, "Log");
    }
    EXPECT_EQ(platform::levelName(LogLevel::fault), "fault");
    EXPECT_EQ(platform::levelName(LogLevel::notice), "notice");
}

TEST(Log, ErrorsAndFaultsAlsoReachStandardErrorAsOneLineEach) {
    // Captures what the process writes to standard error for the rest of the test; debug, info and
    // notice must leave no trace in it.
    testsupport::StandardErrorCapture capture;
    Logger logger("com.quendel.tests", "Console");
    logger.debug("d");
    logger.info("i");
    logger.notice("n");
    // Line breaks, tabs and other control characters come out as visible backslash escapes, so one
    // message stays one line.
    logger.error("first\nsecond\r\x1b[2Jcleared\tend");
    logger.fault("\xc2\x9b" "6n \xd0\xbc\xd0\xb8\xd1\x80 %s");  // a C1 control, then Cyrillic text kept as it is
    // With empty subsystem and category the origin part disappears, leaving only program and
    // level.
    Logger("", "").error("bare");
    // Mirror::none turns off the standard-error copy, so this line must be absent from the
    // capture.
    Logger("com.quendel.tests", "Quiet", Logger::Mirror::none).error("mirrored by its owner");
    // program_invocation_short_name is the glibc name of the running program, and every mirrored
    // line starts with it.
    const std::string program = program_invocation_short_name;
    const std::string origin = ": com.quendel.tests/Console: ";
    EXPECT_EQ(capture.text(), program + ": error" + origin + "first\\nsecond\\r\\x1b[2Jcleared\\tend\n" +
                                  program + ": fault" + origin + "\\u009b6n \xd0\xbc\xd0\xb8\xd1\x80 %s\n" +
                                  program + ": error: bare\n");
    // standardErrorLine formats a record directly with the given program name; with only a
    // category set, the origin is just the category.
    const platform::LogRecord onlyCategory{{}, "", "Task", LogLevel::error, "x"};
    EXPECT_EQ(platform::standardErrorLine("quendel", onlyCategory), "quendel: error: Task: x\n");
}

// The filter decides once for every face of the logger: lines below the minimum are dropped, a silent logger
// writes nothing, and a handler takes the lines in place of the system log and the standard-error mirror.
TEST(Log, TheFilterDropsLowerLevelsAndAHandlerTakesTheLines) {
    std::vector<LogRecord> seen;
    const int token = Logger::addObserver([&](const LogRecord& record) {
        if (record.category == "Filter") seen.push_back(record);
    });
    testsupport::StandardErrorCapture capture;
    Logger logger("com.quendel.tests", "Filter");
    const Logger copy = logger;  // copies share the filter
    EXPECT_EQ(logger.minimumLevel(), LogLevel::debug);
    // Raising the minimum on the original also changes what the copy lets through.
    logger.setMinimumLevel(LogLevel::notice);
    EXPECT_FALSE(copy.isEnabled(LogLevel::info));
    EXPECT_TRUE(copy.isEnabled(LogLevel::notice));
    copy.info("dropped");
    copy.notice("kept");

    std::vector<std::string> handled;
    // From here on lines go to the handler instead of the system log and mirror, but observers
    // still see them, as the second record below shows.
    logger.setHandler([&](const std::string& message) { handled.push_back(message); });
    copy.error("to the handler");
    copy.debug("dropped too");
    // nullopt silences the logger entirely: even fault is disabled, and nothing reaches the
    // handler, the observers or the mirror.
    logger.setMinimumLevel(std::nullopt);
    EXPECT_FALSE(copy.isEnabled(LogLevel::fault));
    copy.fault("silent");
    Logger::removeObserver(token);

    EXPECT_EQ(handled, std::vector<std::string>{"to the handler"});
    EXPECT_EQ(capture.text(), "");  // the handled error did not reach the mirror
    // Only "kept" and the handled error reach observers; info, debug and the silenced fault were
    // dropped before any output.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].message, "kept");
    EXPECT_EQ(seen[1].message, "to the handler");
    EXPECT_EQ(seen[1].level, LogLevel::error);
}

TEST(Log, TimestampedLinesCarryTheLocalTimeLabelAndOrigin) {
    std::tm local{};
    // The fields put the clock at 14:03:07; tm_isdst of -1 lets mktime decide daylight saving, so
    // the rendering reads back the same wall time in any zone.
    local.tm_year = 126;
    local.tm_mon = 2;
    local.tm_mday = 4;
    local.tm_hour = 14;
    local.tm_min = 3;
    local.tm_sec = 7;
    local.tm_isdst = -1;
    const auto time = std::chrono::system_clock::from_time_t(std::mktime(&local)) + std::chrono::milliseconds(250);
    // The message stays raw, newline included, unlike the standard-error mirror; the 250 ms become
    // the three-digit fraction.
    EXPECT_EQ(platform::timestampedLine(time, "WARN", "Dorive.AsrModels", "one\ntwo"),
              "[14:03:07.250] [WARN] [Dorive.AsrModels] one\ntwo\n");
    // 251 ms before 07.250 crosses back into the previous second, giving 06.999; an empty label,
    // origin and message still keep their brackets.
    EXPECT_EQ(platform::timestampedLine(time - std::chrono::milliseconds(251), "", "", ""), "[14:03:06.999] [] [] \n");
}

TEST(Log, NoObserverCallAfterRemovalReturns) {
    // Loggers on other threads keep logging while observers come and go; once removeObserver returns, the
    // removed observer must never run again (callers free what their observer uses right after removing it).
    std::atomic<bool> stop{false};
    std::vector<std::thread> loggers;
    // Three threads log up to 5000 debug lines each until stop is set, so observer calls are in
    // flight on other threads while observers are added and removed here.
    for (int t = 0; t < 3; ++t) {
        loggers.emplace_back([&] {
            Logger logger("com.quendel.tests", "Race");
            // Bounded, so a machine with a syslog daemon does not get flooded.
            for (int i = 0; i < 5000 && !stop; ++i) logger.debug("tick");
        });
    }
    std::vector<std::shared_ptr<std::atomic<int>>> lateCallsPerRound;
    for (int round = 0; round < 200; ++round) {
        // removed and lateCalls are shared pointers captured by value, so an observer call that
        // ran late still touches live memory and is counted rather than crashing.
        auto removed = std::make_shared<std::atomic<bool>>(false);
        auto lateCalls = lateCallsPerRound.emplace_back(std::make_shared<std::atomic<int>>(0));
        const int token = Logger::addObserver([removed, lateCalls](const LogRecord&) {
            std::this_thread::sleep_for(std::chrono::microseconds(50));  // widens the window of a call in flight
            if (*removed) ++*lateCalls;
        });
        std::this_thread::yield();
        Logger::removeObserver(token);
        // The flag is set only after removeObserver returns, so any call that sees it true ran
        // after removal had completed and counts as late.
        removed->store(true);
    }
    stop = true;
    for (auto& t : loggers) t.join();
    // Each round has its own counter, so a late call is charged to the round whose removal let it
    // through.
    for (auto& lateCalls : lateCallsPerRound) EXPECT_EQ(lateCalls->load(), 0);
}

TEST(Log, ObserverMayLogAndRemoveItself) {
    int calls = 0;
    int token = 0;
    // token is captured by reference and assigned before any Reentry record is logged, so the
    // observer removes its own registration.
    token = Logger::addObserver([&](const LogRecord& record) {
        if (record.category != "Reentry") return;
        ++calls;
        Logger::removeObserver(token);  // must not deadlock on its own call
        // Logged after the observer removed itself, so this nested record does not call it again.
        Logger("com.quendel.tests", "Reentry").info("from inside the observer");
    });
    Logger("com.quendel.tests", "Reentry").info("first");
    Logger("com.quendel.tests", "Reentry").info("second");
    // One call in all: neither the nested record nor "second" reaches the removed observer.
    EXPECT_EQ(calls, 1);
}

}  // namespace

namespace {

TEST(Signposter, IntervalsAreWrittenOnlyWhileTheLogIsObservedAndASecondEndIsReported) {
    platform::Signposter signposter(Logger("com.quendel.tests", "Signposts"));
    // Begun before any observer exists, so nothing is written for it, and its end after removal
    // writes nothing either.
    const auto quiet = signposter.beginInterval("Quiet", signposter.makeSignpostID());
    std::mutex mutex;
    std::vector<LogRecord> seen;
    const int token = Logger::addObserver([&](const LogRecord& record) {
        std::lock_guard lock(mutex);
        if (record.category == "Signposts") seen.push_back(record);
    });
    // Enabled because an observer is now registered.
    EXPECT_TRUE(signposter.isEnabled());
    const auto first = signposter.makeSignpostID();
    // Each call hands out a new ID.
    EXPECT_NE(first, signposter.makeSignpostID());
    const auto interval = signposter.beginInterval("Decode", first);
    EXPECT_TRUE(interval.isOpen());
    signposter.endInterval("Decode", interval);
    // Ending through the signposter closes the interval even though it is held as const.
    EXPECT_FALSE(interval.isOpen());
    // A second end is reported as a fault record, not as another end record.
    signposter.endInterval("Decode", interval);
    Logger::removeObserver(token);
    signposter.endInterval("Quiet", quiet);

    // Begin, end and the fault for the repeated end; the Quiet interval adds nothing.
    ASSERT_EQ(seen.size(), 3u);
    const std::string id = std::to_string(first.value);
    EXPECT_EQ(seen[0].message, "begin Decode [" + id + "]");
    EXPECT_EQ(seen[1].message, "end Decode [" + id + "]");
    EXPECT_EQ(seen[2].level, LogLevel::fault);
    EXPECT_NE(seen[2].message.find("ended more than once"), std::string::npos);
}

}  // namespace
