#pragma once

#include "Platform/Desktop/Wayland/WaylandConnection.hpp"
#include "Platform/System/Process.hpp"

#include "support/HeadlessCompositor.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

// Tests against a headless sway started for the suite; clients of ours connect to its socket by path.
class WaylandCompositorTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { compositor_ = testsupport::HeadlessCompositor::start(whyNot_); }
    static void TearDownTestSuite() { compositor_.reset(); }
    void SetUp() override {
        if (!compositor_) GTEST_SKIP() << whyNot_;
    }

    static std::shared_ptr<platform::desktop::wayland::WaylandConnection> connect() {
        return std::make_shared<platform::desktop::wayland::WaylandConnection>(compositor_->socketPath().string());
    }

    // Runs a command-line client (wl-paste, wl-copy) of the compositor to its end.
    static platform::ProcessResult runClient(const std::vector<std::string>& command) {
        platform::ProcessOptions options;
        options.executable = command.front();
        options.arguments.assign(command.begin() + 1, command.end());
        options.environment = compositor_->clientEnvironment();
        options.timeout = std::chrono::seconds(10);
        return platform::runProcess(options);
    }

    // Waits (bounded) until the condition holds.
    static bool eventually(const std::function<bool()>& condition) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

    inline static std::unique_ptr<testsupport::HeadlessCompositor> compositor_;
    inline static std::string whyNot_;
};
