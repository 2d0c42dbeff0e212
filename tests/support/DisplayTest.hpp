#pragma once

#include "Platform/Concurrency/MainQueue.hpp"
#include "Platform/Concurrency/PumpedMainQueue.hpp"

#include "support/XvfbServer.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

// Tests that talk to an X server: one Xvfb for the suite, and a pumped main queue per test on which the
// desktop stand-in delivers its callbacks.
class DisplayTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { xvfb_ = testsupport::XvfbServer::start(whyNot_); }
    static void TearDownTestSuite() { xvfb_.reset(); }

    void SetUp() override {
        if (!xvfb_) GTEST_SKIP() << whyNot_;
        queue_ = std::make_shared<platform::PumpedMainQueue>();
        platform::MainQueue::setShared(queue_);
    }
    void TearDown() override { platform::MainQueue::setShared(nullptr); }

    // Pumps the main queue until the condition holds; the bound only keeps a broken run from hanging.
    bool pumpUntil(const std::function<bool()>& condition) {
        return queue_->pumpUntil(condition, std::chrono::seconds(10));
    }

    // Waits, without running anything, until the main queue holds this many jobs.
    bool waitForPendingJobs(std::size_t count) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (queue_->pendingCount() < count) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

    static std::unique_ptr<testsupport::XvfbServer> xvfb_;
    static std::string whyNot_;
    std::shared_ptr<platform::PumpedMainQueue> queue_;
};
