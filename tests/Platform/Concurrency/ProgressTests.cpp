/*
 * Checks how a Progress tree adds up: a child counts toward its parent by its own completed
 * fraction times the weight it was added with, in parent units.
 */
#include "Platform/Concurrency/Progress.hpp"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(Progress, childrenCountWithTheirWeightAndHandOverWhenFinished) {
    auto overall = Progress::make(3);
    EXPECT_EQ(overall->fractionCompleted(), 0.0);
    auto first = Progress::make(100);
    overall->addChild(first, 1);
    first->setCompletedUnitCount(50);
    // A child at 50 of 100, with a weight of 1 out of 3, gives 0.5 / 3.
    EXPECT_DOUBLE_EQ(overall->fractionCompleted(), 0.5 / 3);
    first->setCompletedUnitCount(100);
    // A finished child's weight counts as completed units of the parent.
    EXPECT_EQ(overall->completedUnitCount(), 1);
    EXPECT_DOUBLE_EQ(overall->fractionCompleted(), 1.0 / 3);

    auto second = Progress::make(100);
    overall->addChild(second, 2);
    second->setCompletedUnitCount(25);
    // One unit done plus 25 % of a weight of 2 makes 1.5 of 3.
    EXPECT_DOUBLE_EQ(overall->fractionCompleted(), (1 + 0.5) / 3);
    second->setCompletedUnitCount(100);
    EXPECT_TRUE(overall->isFinished());
    EXPECT_DOUBLE_EQ(overall->fractionCompleted(), 1.0);

    // A total of zero gives a fraction of 0, not a division by zero.
    EXPECT_EQ(Progress::make(0)->fractionCompleted(), 0.0);
    overall->setThroughput(1234.5);
    EXPECT_EQ(overall->throughput(), 1234.5);
}

}  // namespace
}  // namespace platform
