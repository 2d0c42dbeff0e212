#include "Platform/Desktop/SyntheticEvents.hpp"

#include "support/ScopedEnvironment.hpp"
#include "support/XvfbServer.hpp"

#include <gtest/gtest.h>

using namespace platform::desktop;

// Outside a Wayland session: an X server with XTEST is ready; one started without XTEST, a display that does
// not answer, and no display at all each say what is missing.
TEST(PostingReadiness, SaysWhatAnX11SessionLacksForThePasteKeystroke) {
    testsupport::ScopedEnvironment noWayland{"WAYLAND_DISPLAY", std::nullopt};
    testsupport::ScopedEnvironment noSessionType{"XDG_SESSION_TYPE", std::nullopt};
    std::string whyNot;
    {
        auto full = testsupport::XvfbServer::start(whyNot);
        if (!full) GTEST_SKIP() << whyNot;
        EXPECT_EQ(postingReadiness(), PostingReadiness::ready);
    }
    {
        auto bare = testsupport::XvfbServer::start(whyNot, {"-extension", "XTEST"});
        ASSERT_TRUE(bare) << whyNot;
        EXPECT_EQ(postingReadiness(), PostingReadiness::noXTest);
    }
    {
        testsupport::ScopedEnvironment gone{"DISPLAY", std::string(":4093")};
        EXPECT_EQ(postingReadiness(), PostingReadiness::noDisplay);
    }
    testsupport::ScopedEnvironment unset{"DISPLAY", std::nullopt};
    EXPECT_EQ(postingReadiness(), PostingReadiness::noDisplay);
}
