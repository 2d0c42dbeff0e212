#pragma once

// What the Whisper package's tests share: the package log captured for a test, and audio files made with
// sox and espeak-ng in a temporary folder.

#include "DadodizUroz/Logging.hpp"
#include "Dozoduz/Utilities/WhisperError.hpp"
#include "Platform/System/Process.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace dozoduztest {

// Every package log message at every level while the test runs; the logger is silent again afterwards.
class CapturedLog {
public:
    CapturedLog() {
        dadodizuroz::Logging::updateLogLevel(dadodizuroz::Logging::LogLevel::debug);
        dadodizuroz::Logging::updateCallback([this](const std::string& message) {
            std::lock_guard lock(mutex_);
            messages_.push_back(message);
        });
    }
    ~CapturedLog() {
        dadodizuroz::Logging::updateCallback(nullptr);
        dadodizuroz::Logging::updateLogLevel(dadodizuroz::Logging::LogLevel::none);
    }
    CapturedLog(const CapturedLog&) = delete;
    CapturedLog& operator=(const CapturedLog&) = delete;

    std::vector<std::string> messages() const {
        std::lock_guard lock(mutex_);
        return messages_;
    }
    std::size_t count(const std::string& text) const {
        const auto all = messages();
        return static_cast<std::size_t>(std::count(all.begin(), all.end(), text));
    }
    bool containsPrefix(const std::string& prefix) const {
        const auto all = messages();
        return std::any_of(all.begin(), all.end(), [&](const std::string& m) { return m.rfind(prefix, 0) == 0; });
    }
    void clear() {
        std::lock_guard lock(mutex_);
        messages_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> messages_;
};

// The call throws a WhisperError of this kind and message; anything else fails the test.
inline void expectWhisperError(const std::function<void()>& call, dozoduz::WhisperError::Kind kind,
                               const std::string& message) {
    try {
        call();
        ADD_FAILURE() << "no error, expected: " << message;
    } catch (const dozoduz::WhisperError& error) {
        EXPECT_EQ(error.kind(), kind);
        EXPECT_EQ(error.message(), message);
    }
}

// Runs a tool to its end; the test fails with the tool's error output when it does not succeed.
inline void runTool(const std::string& tool, const std::vector<std::string>& arguments) {
    platform::ProcessOptions options;
    options.executable = tool;
    options.arguments = arguments;
    options.timeout = std::chrono::minutes(2);
    const auto result = platform::runProcess(options);
    ASSERT_TRUE(result.succeeded()) << tool << " failed: " << result.standardError;
}

// A sox-made file: `sox -n <options> path synth <synth...>`, e.g. a 440 Hz tone of 2 s at 44.1 kHz stereo:
// soxSynth(path, {"-r", "44100", "-c", "2"}, {"2", "sine", "440"}).
inline std::filesystem::path soxSynth(const std::filesystem::path& path, const std::vector<std::string>& format,
                                      const std::vector<std::string>& synth) {
    std::vector<std::string> arguments{"-n"};
    arguments.insert(arguments.end(), format.begin(), format.end());
    arguments.push_back(path.string());
    arguments.push_back("synth");
    arguments.insert(arguments.end(), synth.begin(), synth.end());
    runTool("sox", arguments);
    return path;
}

}  // namespace dozoduztest
