#pragma once

#include "Dorive/Shared/Download/DownloadTypes.hpp"
#include "Dorive/Shared/Download/HFClient.hpp"
#include "Platform/Concurrency/Clock.hpp"
#include "Platform/Log/Log.hpp"
#include "support/HttpTestServer.hpp"
#include "support/ScopedEnvironment.hpp"
#include "support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace hubtest {

// Every line the SDK's loggers write while the object lives.
class LogCapture {
public:
    LogCapture() {
        token_ = platform::Logger::addObserver([this](const platform::LogRecord& record) {
            std::lock_guard lock(mutex_);
            lines_.push_back(record.message);
        });
    }
    ~LogCapture() { platform::Logger::removeObserver(token_); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    std::size_t count(const std::string& prefix) const {
        const auto all = lines();
        return static_cast<std::size_t>(std::count_if(all.begin(), all.end(), [&](const std::string& line) {
            return line.starts_with(prefix);
        }));
    }
    bool has(const std::string& line) const {
        const auto all = lines();
        return std::find(all.begin(), all.end(), line) != all.end();
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    int token_ = 0;
};

inline void writeFile(const std::filesystem::path& path, const std::string& content) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Bytes that look like no markup: "0123456789" repeated.
inline std::string payload(std::size_t size, char salt = '0') {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(salt + static_cast<char>(i % 10));
    return bytes;
}

// How many files the local hub handed out (requests under "/resolve/"), listings and metadata left out.
inline std::size_t fileRequests(const testsupport::HttpTestServer& server) {
    std::size_t count = 0;
    for (const auto& request : server.requests()) count += request.path.find("/resolve/") != std::string::npos;
    return count;
}

// A local hub on 127.0.0.1 reached through REGISTRY_URL, no access token, the offline switch off, and a
// session configuration on a fake clock (retry waits and stall windows move only when the test says).
class HubTest : public ::testing::Test {
protected:
    HubTest()
        : registry_("REGISTRY_URL", server.baseURL()),
          token1_("HF_TOKEN", std::nullopt),
          token2_("HUGGING_FACE_HUB_TOKEN", std::nullopt),
          token3_("HUGGINGFACEHUB_API_TOKEN", std::nullopt),
          httpProxy_("http_proxy", std::nullopt),
          httpsProxy_("https_proxy", std::nullopt) {
        dorive::HFClient::setOfflineMode(false);
        configuration.clock = clock;
        configuration.proxies = platform::net::ProxySettings{};
    }
    ~HubTest() override { dorive::HFClient::setOfflineMode(false); }

    testsupport::HttpTestServer server;
    testsupport::TemporaryFolder folder;
    std::shared_ptr<platform::FakeClock> clock = std::make_shared<platform::FakeClock>();
    dorive::HFClient::SessionConfiguration configuration;

private:
    testsupport::ScopedEnvironment registry_;
    testsupport::ScopedEnvironment token1_;
    testsupport::ScopedEnvironment token2_;
    testsupport::ScopedEnvironment token3_;
    // The shared session takes its proxies from these when first used; loopback requests go direct.
    testsupport::ScopedEnvironment httpProxy_;
    testsupport::ScopedEnvironment httpsProxy_;
};

}  // namespace hubtest
