/*
 * Helpers shared by the core tests: whole-file reads and writes in binary mode, and a LogCapture
 * that records the application's log lines so tests can check them afterwards.
 */
#pragma once

#include "Platform/Log/Log.hpp"
#include "support/ScopedEnvironment.hpp"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace quendel::testing {

inline std::string fileText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Opens with truncation, so the text replaces any earlier content.
inline void writeFile(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Writes the bytes as the file's whole content; gives the path back for initialising members with it.
inline std::filesystem::path writeBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
}

using testsupport::ScopedEnvironment;

// Collects the lines written to the application's log while it lives.
class LogCapture {
public:
    // The observer may run on whichever thread logs, so every access to records_ goes through
    // mutex_. Lines from other subsystems are ignored. mutex_ and records_ are declared before
    // token_, so they already exist when addObserver can first call back.
    LogCapture()
        : token_(platform::Logger::addObserver([this](const platform::LogRecord& record) {
              if (record.subsystem != "com.quendel.app") return;
              std::lock_guard lock(mutex_);
              records_.push_back(record);
          })) {}
    ~LogCapture() { platform::Logger::removeObserver(token_); }
    // The observer captures this, and a copy would remove the same token a second time when it is
    // destroyed.
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Returns a copy taken under the lock, so contains searches it without holding the lock while
    // logging goes on.
    std::vector<platform::LogRecord> records() const {
        std::lock_guard lock(mutex_);
        return records_;
    }
    bool contains(platform::LogLevel level, const std::string& fragment) const {
        for (const auto& record : records()) {
            if (record.level == level && record.message.find(fragment) != std::string::npos) return true;
        }
        return false;
    }

private:
    mutable std::mutex mutex_;
    std::vector<platform::LogRecord> records_;
    int token_;
};

}  // namespace quendel::testing
