#include "Quendel/UI/Settings/HotkeyField.hpp"
#include "Quendel/UI/Settings/SettingsView.hpp"

#include "Quendel/UI/Display/DisplayTesting.hpp"

#include "Platform/Desktop/KeyCodes.hpp"
#include "Platform/Desktop/SyntheticEvents.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>

namespace quendel::ui {
namespace {

namespace VirtualKey = platform::desktop::VirtualKey;

// Keys pressed through the X server as a keyboard would press them, in order, each one held.
bool pressKeys(std::initializer_list<std::uint16_t> keys, bool down) {
    for (std::uint16_t key : keys) {
        if (!platform::desktop::postKeyEvent(key, down)) return false;
    }
    return true;
}

// The settings page's field hears the real keyboard: a modifier pressed first waits for the rest of the
// combination, and one pressed and let go alone is taken as it comes up.
TEST(RealKeyboard, TheHotkeyFieldTakesCombinationsPlayedKeyByKeyAndLoneModifiersAsTheyComeUp) {
    std::string whyNot;
    if (!testing::sharedDisplay(whyNot)) GTEST_SKIP() << whyNot;
    if (!platform::desktop::isProcessTrusted()) GTEST_SKIP() << "the display offers no XTEST";

    testing::AppModelHarness h;
    h.start();
    SettingsView page(h.model);
    page.resize(700, 900);
    page.show();
    page.activateWindow();
    ASSERT_TRUE(testing::processUntil([&] { return page.isActiveWindow(); }));
    HotkeyField* field = page.dictateField();
    const auto dictate = [&] { return h.model->settings().get().dictateHotkey; };
    const auto record = [&] {
        field->keyCap()->click();
        return testing::processUntil([&] { return field->catcher()->hasFocus(); });
    };

    ASSERT_TRUE(record());
    EXPECT_EQ(field->keyCap()->text(), "Press a key");
    constexpr std::uint16_t keyH = 4;
    ASSERT_TRUE(pressKeys({VirtualKey::control}, true));
    // The modifiers held so far show at once, as a combination begun.
    EXPECT_TRUE(testing::processUntil([&] { return field->keyCap()->text() == "Ctrl+…"; }));
    ASSERT_TRUE(pressKeys({VirtualKey::option}, true));
    EXPECT_TRUE(testing::processUntil([&] { return field->keyCap()->text() == "Ctrl+Alt+…"; }));
    testing::processUntil([] { return false; }, 300);  // every event of the two keys handled
    EXPECT_TRUE(field->recording());
    EXPECT_EQ(dictate(), "ctrl+alt+cmd+d");
    ASSERT_TRUE(pressKeys({keyH}, true));
    ASSERT_TRUE(pressKeys({keyH, VirtualKey::option, VirtualKey::control}, false));
    EXPECT_TRUE(testing::processUntil([&] { return dictate() == "ctrl+alt+h"; }));
    testing::processUntil([] { return false; }, 300);
    EXPECT_EQ(dictate(), "ctrl+alt+h");
    EXPECT_FALSE(field->recording());

    ASSERT_TRUE(record());
    ASSERT_TRUE(pressKeys({VirtualKey::rightControl}, true));
    testing::processUntil([] { return false; }, 300);
    EXPECT_EQ(dictate(), "ctrl+alt+h");
    EXPECT_EQ(field->keyCap()->text(), "Ctrl+…");
    ASSERT_TRUE(pressKeys({VirtualKey::rightControl}, false));
    EXPECT_TRUE(testing::processUntil([&] { return dictate() == "rctrl"; }));
    EXPECT_FALSE(field->recording());
}

}  // namespace
}  // namespace quendel::ui
