#include "support/TestHome.hpp"

#include <gtest/gtest.h>

// Every suite's entry: the home is made before GoogleTest reads its arguments (a death test's child process
// starts here too, and keeps the home it inherited) and removed after the last test.
int main(int argc, char** argv) {
    testsupport::TestHome home;
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
