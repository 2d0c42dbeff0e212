// The paste shortcut by key codes: which keys give Control and "v" in the map a compositor hands over, as
// xkbcommon reads it, and how that map is read from the file the compositor passes.

#include "Platform/Desktop/Wayland/KeyboardLayout.hpp"
#include "Platform/Desktop/Wayland/SeatKeymap.hpp"

#include "support/Mutations.hpp"

#include <gtest/gtest.h>

#include <linux/input-event-codes.h>
#include <sys/mman.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

using platform::desktop::wayland::KeyboardLayout;
using platform::desktop::wayland::SeatKeymap;

namespace {

// A file as the compositor passes it: `text` and its NUL.
int keymapFile(const std::string& text) {
    const int fd = memfd_create("keymap", MFD_CLOEXEC);
    if (fd >= 0 && ::write(fd, text.c_str(), text.size() + 1) != static_cast<ssize_t>(text.size() + 1)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

// Control and the key of "v" in the first layout; where a layout has no "v", the key where it usually is.
TEST(KeyboardLayout, FindsTheKeysOfThePasteShortcutInTheFirstLayout) {
    struct Case {
        const char* layout;
        const char* variant;
        unsigned vKey;
    };
    for (const Case& c : {Case{"us", "", KEY_V}, Case{"us", "dvorak", KEY_DOT}, Case{"ru", "", KEY_V},
                          Case{"us,ru", "", KEY_V}, Case{"fr", "", KEY_V}}) {
        const auto layout = KeyboardLayout::fromNames(c.layout, c.variant);
        ASSERT_TRUE(layout) << c.layout << ": no keymap (are the XKB data files installed?)";
        EXPECT_EQ(layout->controlKey(), unsigned(KEY_LEFTCTRL)) << c.layout;
        EXPECT_EQ(layout->vKey(), c.vKey) << c.layout << " " << c.variant;
    }
}

// The compositor's keymap arrives as a file: one of an unlikely size, shorter than announced (mapping past its
// end would end the process), or that is no keymap, is refused with a reason; a damaged keymap, announced with
// any size, never crashes or hangs the reader.
TEST(KeyboardLayout, ADamagedKeymapFromTheCompositorIsRefusedNeverACrash) {
    std::string whyNot;
    const int empty = memfd_create("keymap", MFD_CLOEXEC);
    ASSERT_GE(empty, 0);
    EXPECT_FALSE(SeatKeymap::readKeymapFile(empty, 0, whyNot));
    EXPECT_NE(whyNot.find("size"), std::string::npos) << whyNot;
    EXPECT_FALSE(SeatKeymap::readKeymapFile(empty, SeatKeymap::largestKeymap + 1, whyNot));
    ::close(empty);

    const std::string original = KeyboardLayout::keymapText("us");
    ASSERT_FALSE(original.empty());
    const int whole = keymapFile(original);
    ASSERT_GE(whole, 0);
    whyNot.clear();
    EXPECT_TRUE(SeatKeymap::readKeymapFile(whole, original.size() + 1, whyNot)) << whyNot;
    // Announced a page longer than the file.
    EXPECT_FALSE(SeatKeymap::readKeymapFile(whole, original.size() + 1 + 4096, whyNot));
    EXPECT_NE(whyNot.find("shorter"), std::string::npos) << whyNot;
    ::close(whole);

    const std::string garbage = "xkb_keymap { not a keymap";
    const int damaged = keymapFile(garbage);
    ASSERT_GE(damaged, 0);
    whyNot.clear();
    EXPECT_FALSE(SeatKeymap::readKeymapFile(damaged, garbage.size() + 1, whyNot));
    EXPECT_NE(whyNot.find("no XKB keymap"), std::string::npos) << whyNot;
    ::close(damaged);

    std::size_t run = 0;
    const auto outcome = testsupport::runMutations({"compositor keymap", 7, 120}, original, [&](const std::string& text) {
        const int fd = keymapFile(text);
        if (fd < 0) throw std::runtime_error("no file for the keymap");
        // Announced as the file's own size, or, every third input, longer or shorter than it.
        std::size_t announced = text.size() + 1;
        if (++run % 3 == 1) announced += 1 + run * 97 % 8192;
        if (run % 3 == 2) announced = announced / 2 + 1;
        std::string reason;
        const auto layout = SeatKeymap::readKeymapFile(fd, announced, reason);
        ::close(fd);
        if (!layout) throw std::runtime_error(reason);
        (void)layout->vKey();
    });
    EXPECT_GT(outcome.accepted, 0);
    EXPECT_GT(outcome.rejected, 0);
}
