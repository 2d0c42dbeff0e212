/*
 * Checks that QtMainQueue runs jobs posted from other threads on the thread that created it, in
 * posting order, that a delayed job runs after a later plain post, and that jobs still waiting
 * when the queue is destroyed never run. The fixture creates a QCoreApplication only when none
 * exists. runUntil drives a local event loop until a condition holds, so each test first queues
 * its work and then runs the loop.
 */
#include "Platform/Desktop/QtMainQueue.hpp"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using platform::QtMainQueue;

// The suite may already have an application object (other desktop tests); otherwise make one for this test.
class QtMainQueueTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!QCoreApplication::instance()) app_ = std::make_unique<QCoreApplication>(argc_, argv_);
    }

    // Runs the event loop until done() holds, with a generous real-time bound so a fault cannot hang the suite.
    template <typename Done>
    bool runUntil(Done done) {
        QEventLoop loop;
        QTimer poll;
        // The condition is checked on every 1 ms tick, so the loop quits soon after done() turns
        // true.
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (done()) loop.quit();
        });
        poll.start(1);
        QTimer::singleShot(10000, &loop, &QEventLoop::quit);
        loop.exec();
        // Reports false when the 10 s cap ended the loop first.
        return done();
    }

    // QCoreApplication holds onto argc and argv, so they are members declared before app_ and
    // outlive it.
    int argc_ = 1;
    char name_[8] = "tests";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QCoreApplication> app_;
};

TEST_F(QtMainQueueTest, PostsFromAnotherThreadRunOnTheGuiThreadInOrder) {
    QtMainQueue queue;
    EXPECT_TRUE(queue.isCurrent());
    std::vector<int> seen;
    bool allOnGuiThread = true;
    bool workerIsCurrent = true;
    QThread* gui = QThread::currentThread();
    std::thread worker([&] {
        workerIsCurrent = queue.isCurrent();
        for (int i = 0; i < 200; ++i) {
            queue.post([&, i] {
                allOnGuiThread = allOnGuiThread && QThread::currentThread() == gui;
                seen.push_back(i);
            });
        }
    });
    // Joining first means all 200 posts are queued before any can run.
    worker.join();
    EXPECT_TRUE(seen.empty());  // nothing runs until the event loop does
    ASSERT_TRUE(runUntil([&] { return seen.size() == 200; }));
    for (int i = 0; i < 200; ++i) EXPECT_EQ(seen[i], i);
    EXPECT_TRUE(allOnGuiThread);
    EXPECT_FALSE(workerIsCurrent);
}

TEST_F(QtMainQueueTest, AfterFromAnotherThreadRunsOnTheGuiThreadAfterEarlierPosts) {
    QtMainQueue queue;
    std::vector<std::string> seen;
    QThread* gui = QThread::currentThread();
    bool delayedOnGuiThread = false;
    std::thread worker([&] {
        // Scheduled before the post, yet its 20 ms delay makes it run after "now".
        queue.after(0.02, [&] {
            delayedOnGuiThread = QThread::currentThread() == gui;
            seen.push_back("later");
        });
        queue.post([&] { seen.push_back("now"); });
    });
    worker.join();
    ASSERT_TRUE(runUntil([&] { return seen.size() == 2; }));
    EXPECT_EQ(seen, (std::vector<std::string>{"now", "later"}));
    EXPECT_TRUE(delayedOnGuiThread);
}

TEST_F(QtMainQueueTest, JobsStillQueuedWhenTheQueueDiesAreDropped) {
    bool ran = false;
    {
        QtMainQueue queue;
        queue.post([&] { ran = true; });
        queue.after(0.0, [&] { ran = true; });
    }
    // Events are processed twice around sendPostedEvents, so any surviving post or zero-delay
    // timer would have had its chance to run.
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    EXPECT_FALSE(ran);
}

}  // namespace
