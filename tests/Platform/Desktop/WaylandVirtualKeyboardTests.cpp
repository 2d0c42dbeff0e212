/*
 * Tests the virtual keyboard and the data-control clipboard against a compositor that the
 * WaylandCompositorTest fixture starts. The paste test puts text on the clipboard, starts the
 * TextClient program, sends the paste keystroke and reads back what the client reports. The other
 * tests open a WaylandConnection, either from the session variables or from an explicit display
 * name, and check which globals it sees. Where there is no connection, or the compositor lacks a
 * protocol, each object must report the connection's reason or the missing global, and every
 * operation must return failure.
 */
#include "Platform/Desktop/Wayland/WaylandDataControlClipboard.hpp"
#include "Platform/Desktop/Wayland/WaylandVirtualKeyboard.hpp"

#include "WaylandCompositorTest.hpp"
#include "WaylandTextClient.hpp"

#include "support/ScopedEnvironment.hpp"

using platform::desktop::PasteboardItem;
using platform::desktop::wayland::WaylandConnection;
using platform::desktop::wayland::WaylandDataControlClipboard;
using platform::desktop::wayland::WaylandVirtualKeyboard;

namespace {

// Adds no members; its tests use connect() and compositor_ from WaylandCompositorTest.
class WaylandKeyboard : public WaylandCompositorTest {};

TEST_F(WaylandKeyboard, PasteShortcutBringsTheClipboardIntoTheFocusedClient) {
    // The keyboard exists before the client, as the application's does: a seat that gains a keyboard while a
    // client runs tells it so, and keys sent before the client has caught up would be lost.
    const auto connection = connect();
    WaylandDataControlClipboard clipboard(connection);
    WaylandVirtualKeyboard keyboard(connection);
    ASSERT_TRUE(keyboard.isAvailable()) << keyboard.unavailableReason();
    EXPECT_EQ(keyboard.unavailableReason(), "");
    // Accented letters and a check mark make the client's UTF-8 "text:" line match only if every
    // byte of the text survives the paste.
    ASSERT_TRUE(clipboard.write(PasteboardItem{.string = "dictated text, ünïcode ✓"}));

    TextClient client(compositor_->clientEnvironment());
    // Pasting before "ready" could reach the client before its window holds the focus. The client
    // output and the compositor log are streamed only when the 15-second wait fails.
    ASSERT_TRUE(client.waitForLine("ready")) << client.output() << compositor_->log();
    ASSERT_TRUE(keyboard.postPasteKeystroke());
    // The client prints "text:" only after 300 ms without a change, so this line matches the
    // settled content and not a partial one.
    EXPECT_TRUE(client.waitForLine("text:dictated text, ünïcode ✓")) << client.output();
    // Control is let go: a second paste adds the text once more instead of acting as a held shortcut.
    ASSERT_TRUE(keyboard.postPasteKeystroke());
    // The expected line is the same string twice, in order. A held Control would make the second
    // keystroke act differently.
    EXPECT_TRUE(client.waitForLine("text:dictated text, ünïcode ✓dictated text, ünïcode ✓")) << client.output();
}

TEST_F(WaylandKeyboard, ConnectsThroughTheSessionVariables) {
    // Each ScopedEnvironment sets its variable for this scope only, so the default-constructed
    // connection below finds the fixture's compositor through them.
    testsupport::ScopedEnvironment runtime("XDG_RUNTIME_DIR", compositor_->runtimeDirectory().string());
    testsupport::ScopedEnvironment display("WAYLAND_DISPLAY", compositor_->displayName());
    WaylandConnection connection;
    ASSERT_TRUE(connection.isConnected()) << connection.unavailableReason();
    EXPECT_TRUE(connection.global("wl_seat"));
    EXPECT_TRUE(connection.global("zwp_virtual_keyboard_manager_v1"));
    EXPECT_TRUE(connection.global("zwlr_data_control_manager_v1"));
    EXPECT_TRUE(connection.roundtrip());
}

// Where no road can open, each road says why, and its operations fail without effect.
TEST(WaylandUnavailable, EachRoadGivesTheReason) {
    struct Case {
        const char* name;
        std::optional<std::string> display;
        std::optional<std::string> waylandDisplay;
        std::optional<std::string> runtimeDirectory;
        std::string reasonText;
    };
    // Columns are: the display passed to the constructor, then WAYLAND_DISPLAY, then
    // XDG_RUNTIME_DIR, where nullopt leaves the variable unset. The third row unsets
    // WAYLAND_DISPLAY but names a display explicitly, so its reason names that display.
    const std::vector<Case> cases = {
        {"not a Wayland session", std::nullopt, std::nullopt, "/tmp", "WAYLAND_DISPLAY is not set"},
        {"no runtime folder", std::nullopt, "wayland-0", std::nullopt, "XDG_RUNTIME_DIR is not set"},
        {"no such display", "quendel-no-such-display", std::nullopt, "/tmp",
         "Cannot connect to the Wayland display \"quendel-no-such-display\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::ScopedEnvironment display("WAYLAND_DISPLAY", c.waylandDisplay);
        testsupport::ScopedEnvironment runtime("XDG_RUNTIME_DIR", c.runtimeDirectory);
        // One shared connection is handed to both the keyboard and the clipboard, so their reasons
        // can be compared with the connection's own.
        const auto connection = std::make_shared<WaylandConnection>(c.display);
        EXPECT_FALSE(connection->isConnected());
        // find rather than equality lets the reason carry more detail around the expected text.
        EXPECT_NE(connection->unavailableReason().find(c.reasonText), std::string::npos)
            << connection->unavailableReason();
        EXPECT_TRUE(connection->globals().empty());
        EXPECT_FALSE(connection->roundtrip());

        WaylandVirtualKeyboard keyboard(connection);
        EXPECT_FALSE(keyboard.isAvailable());
        EXPECT_EQ(keyboard.unavailableReason(), connection->unavailableReason());
        EXPECT_FALSE(keyboard.postPasteKeystroke());

        WaylandDataControlClipboard clipboard(connection);
        EXPECT_FALSE(clipboard.isAvailable());
        EXPECT_EQ(clipboard.unavailableReason(), connection->unavailableReason());
        // setSelection takes entries of a MIME type and its bytes; here it is a single text/plain
        // entry of one byte.
        EXPECT_FALSE(clipboard.setSelection({{"text/plain", {'x'}}}));
        EXPECT_EQ(clipboard.string(), std::nullopt);
        EXPECT_TRUE(clipboard.types().empty());
    }
}

// A compositor that offers neither protocol (weston): connected, but both roads name the missing global.
TEST(WaylandUnavailable, CompositorWithoutTheProtocolsIsNamed) {
    std::string whyNot;
    // Starts a weston compositor. If it cannot start, the test is skipped with the reason it gave.
    const auto weston = testsupport::HeadlessCompositor::start(whyNot, testsupport::HeadlessCompositor::Kind::weston);
    if (!weston) GTEST_SKIP() << whyNot;
    // The socket path itself serves as the display name.
    const auto connection = std::make_shared<WaylandConnection>(weston->socketPath().string());
    ASSERT_TRUE(connection->isConnected()) << connection->unavailableReason();

    WaylandVirtualKeyboard keyboard(connection);
    EXPECT_FALSE(keyboard.isAvailable());
    EXPECT_NE(keyboard.unavailableReason().find("zwp_virtual_keyboard_manager_v1"), std::string::npos)
        << keyboard.unavailableReason();
    EXPECT_FALSE(keyboard.postPasteKeystroke());

    WaylandDataControlClipboard clipboard(connection);
    EXPECT_FALSE(clipboard.isAvailable());
    EXPECT_NE(clipboard.unavailableReason().find("zwlr_data_control_manager_v1"), std::string::npos)
        << clipboard.unavailableReason();
    EXPECT_FALSE(clipboard.write(PasteboardItem{.string = "x"}));
    EXPECT_TRUE(connection->isConnected());  // a missing protocol does not spoil the connection
}

}  // namespace
