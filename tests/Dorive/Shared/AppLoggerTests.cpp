/*
 * Checks AppLogger's console lines on standard error and its system-log records, plus SystemInfo's
 * host summary and memory readings. Console output is captured and matched against the timestamped
 * "[LEVEL] [Dorive.category]" form. System-log records are collected through a platform::Logger
 * observer that each test adds before its calls and removes after them. The last test races
 * threads on a fresh SystemInfoReporter to show the host line is logged once.
 */
#include "Dorive/Shared/AppLogger.hpp"
#include "Dorive/Shared/SystemInfo.hpp"

#include "support/StandardErrorCapture.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <thread>
#include <vector>

namespace {

using dorive::AppLogger;

TEST(AppLogger, OnlyWarningsAndWorseReachStandardErrorWithTheirLabel) {
    testsupport::StandardErrorCapture capture;
    AppLogger logger("AsrModels");
    logger.debug("d");
    logger.info("i");
    logger.notice("n");
    logger.warning("careful");
    logger.error("broken");
    logger.fault("gone");
    // regex_match must cover the whole capture, so this also proves that debug, info and notice
    // wrote nothing.
    const std::regex expected(
        R"(\[\d\d:\d\d:\d\d\.\d\d\d\] \[WARN\] \[Dorive\.AsrModels\] careful\n)"
        R"(\[\d\d:\d\d:\d\d\.\d\d\d\] \[ERROR\] \[Dorive\.AsrModels\] broken\n)"
        R"(\[\d\d:\d\d:\d\d\.\d\d\d\] \[FAULT\] \[Dorive\.AsrModels\] gone\n)");
    EXPECT_TRUE(std::regex_match(capture.text(), expected)) << capture.text();
}

TEST(AppLogger, EmptyCategoryAndMultiLineMessagesAreWrittenAsGiven) {
    testsupport::StandardErrorCapture capture;
    AppLogger("").warning("one\ntwo");
    const std::string text = capture.text();
    // An empty category still gets the dot after the prefix, and the embedded newline is written
    // raw, not escaped.
    EXPECT_NE(text.find("] [WARN] [Dorive.] one\ntwo\n"), std::string::npos) << text;
    EXPECT_EQ(text.back(), '\n');
    // One newline is appended: the last character is a newline and the one before it is the
    // message's final 'o'.
    EXPECT_NE(text[text.size() - 2], '\n');
}

TEST(AppLogger, LevelsAndSubsystems) {
    EXPECT_EQ(dorive::levelFromRawValue(3), AppLogger::Level::warning);
    EXPECT_EQ(dorive::levelFromRawValue(6), std::nullopt);
    EXPECT_EQ(dorive::levelFromRawValue(-1), std::nullopt);
    EXPECT_EQ(AppLogger::defaultSubsystem(), "com.vornhall");

    std::vector<platform::LogRecord> records;
    const int token = platform::Logger::addObserver([&](const platform::LogRecord& r) {
        if (r.category == "Levels") records.push_back(r);
    });
    // Both loggers log only after the default is restored, so the records can show the subsystem
    // each one was given when it was constructed.
    AppLogger before("Levels");
    AppLogger::setDefaultSubsystem("org.example");
    AppLogger after("Levels");
    AppLogger::setDefaultSubsystem("com.vornhall");
    {
        testsupport::StandardErrorCapture quiet;
        before.warning("w");
        after.error("e");
    }
    // Removing the observer before the assertions means a failing ASSERT cannot leave it holding a
    // reference to the local vector.
    platform::Logger::removeObserver(token);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].subsystem, "com.vornhall");
    EXPECT_EQ(records[1].subsystem, "org.example");
    // Warnings and errors are one type in the system log; only the console label tells them apart.
    EXPECT_EQ(records[0].level, platform::LogLevel::error);
    EXPECT_EQ(records[1].level, platform::LogLevel::error);
}

TEST(SystemInfo, HostLineAndMemory) {
    const std::string line = dorive::SystemInfo::summary();
    EXPECT_TRUE(std::regex_search(line, std::regex(R"(, arch=\S+, chip=.+, cores=\d+/\d+, mem=[\d.]+ [KMGT]B, rosetta=false$)")))
        << line;
    ASSERT_TRUE(dorive::SystemInfo::currentResidentMemoryBytes().has_value());
    EXPECT_GE(*dorive::SystemInfo::peakResidentMemoryBytes(), *dorive::SystemInfo::currentResidentMemoryBytes() / 2);
}

TEST(SystemInfo, ConcurrentFirstLoadsLogTheHostOnce) {
    // Atomic because the observer may run on any of the eight loader threads.
    std::atomic<int> hostLines = 0;
    const int token = platform::Logger::addObserver([&](const platform::LogRecord& r) {
        if (r.message.rfind("Host environment: ", 0) == 0) ++hostLines;
    });
    AppLogger logger("DownloadUtils");
    dorive::SystemInfoReporter reporter;  // a fresh one: the shared reporter may have logged in this process
    std::vector<std::thread> loaders;
    // Eight threads race on the first call, and a ninth call after the joins must not log again,
    // so the count must be exactly one.
    for (int i = 0; i < 8; ++i) loaders.emplace_back([&] { reporter.logIfNeeded(logger); });
    for (auto& t : loaders) t.join();
    reporter.logIfNeeded(logger);
    platform::Logger::removeObserver(token);
    EXPECT_EQ(hostLines.load(), 1);
}

}  // namespace
