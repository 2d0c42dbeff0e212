#pragma once

#include "Platform/System/Process.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The test client program: a focused line of text under the compositor, its report lines collected. Another
// client program that reports the same way ("ready", "text:...") may be named by `command`.
class TextClient {
public:
    explicit TextClient(std::map<std::string, std::string> environment, std::vector<std::string> command = {}) {
        environment["QT_QPA_PLATFORM"] = "wayland";
        platform::ProcessOptions options;
        options.executable = command.empty() ? std::string(QUENDEL_WAYLAND_TEXT_CLIENT) : command.front();
        if (!command.empty()) options.arguments.assign(command.begin() + 1, command.end());
        options.environment = std::move(environment);
        platform::ChildProcess::Callbacks callbacks;
        callbacks.onStdoutLine = [this](std::string line) {
            std::lock_guard lock(mutex_);
            lines_.push_back(std::move(line));
            changed_.notify_all();
        };
        callbacks.onStderr = [this](std::string_view chunk) {
            std::lock_guard lock(mutex_);
            errors_.append(chunk);
        };
        process_ = std::make_unique<platform::ChildProcess>(options, callbacks);
    }

    // Waits (bounded) for a line the client printed.
    bool waitForLine(const std::string& line, std::chrono::seconds patience = std::chrono::seconds(15)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, patience, [&] {
            return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
        });
    }

    // The last line the client printed that starts with `prefix`; empty when none did.
    std::string lastLine(const std::string& prefix) {
        std::lock_guard lock(mutex_);
        for (auto line = lines_.rbegin(); line != lines_.rend(); ++line)
            if (line->rfind(prefix, 0) == 0) return *line;
        return {};
    }

    // Whether the client printed the line so far.
    bool saw(const std::string& line) {
        std::lock_guard lock(mutex_);
        return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
    }

    std::string output() {
        std::lock_guard lock(mutex_);
        std::string text;
        for (const std::string& line : lines_) text += line + "\n";
        return text + errors_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
    std::string errors_;
    std::unique_ptr<platform::ChildProcess> process_;
};
