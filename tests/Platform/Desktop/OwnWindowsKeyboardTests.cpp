// What the application's focused windows see of the modifier keys, which tells a new press of a desktop's
// shortcut from the commands the desktop still runs for the key repeats of an earlier one.

#include "Platform/Desktop/KeyCodes.hpp"
#include "Platform/Desktop/OwnWindowsKeyboard.hpp"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QRasterWindow>

#include <gtest/gtest.h>

#include <memory>

using namespace platform::desktop;

namespace {

class OwnWindowsKeyboard : public ::testing::Test {
protected:
    void SetUp() override {
        if (QCoreApplication::instance()) GTEST_SKIP() << "another application object exists in this process";
        app_ = std::make_unique<QGuiApplication>(argc_, argv_);
    }

    void key(QWindow& window, int code, bool pressed, Qt::KeyboardModifiers held = {}) {
        QKeyEvent event(pressed ? QEvent::KeyPress : QEvent::KeyRelease, code, held);
        QCoreApplication::sendEvent(&window, &event);
    }

    bool focus(QWindow& window) {
        window.show();
        window.requestActivate();
        for (int look = 0; look < 200 && QGuiApplication::focusWindow() != &window; ++look)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        return QGuiApplication::focusWindow() == &window;
    }

    int argc_ = 1;
    char name_[6] = "tests";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QGuiApplication> app_;
};

}  // namespace

TEST_F(OwnWindowsKeyboard, APressAfterTheModifiersCameUpIsANewPressAndNoneWhileFocusedIsARepeat) {
    constexpr std::uint32_t shortcut = HotKeyModifier::control | HotKeyModifier::option | HotKeyModifier::command;
    EXPECT_EQ(ownWindowsSawPressSince(0, shortcut), std::nullopt);
    QRasterWindow panel;
    ASSERT_TRUE(focus(panel));

    // Focused all along, the modifiers let go and nothing pressed: the commands still coming are repeats.
    std::uint64_t mark = ownWindowsKeyboardMark();
    key(panel, Qt::Key_Control, false);
    key(panel, Qt::Key_Alt, false);
    EXPECT_EQ(ownWindowsSawPressSince(mark, shortcut), false);
    // A modifier of another combination, or a plain key, is no press of this one.
    key(panel, Qt::Key_Shift, true);
    key(panel, Qt::Key_A, true, Qt::ShiftModifier);
    EXPECT_EQ(ownWindowsSawPressSince(mark, shortcut), false);
    key(panel, Qt::Key_Shift, false);
    // Control goes down again while none of the shortcut's modifiers is: a new press.
    key(panel, Qt::Key_Control, true);
    EXPECT_EQ(ownWindowsSawPressSince(mark, shortcut), true);
    // Alt joining the held Control is the same press.
    mark = ownWindowsKeyboardMark();
    key(panel, Qt::Key_Alt, true, Qt::ControlModifier);
    EXPECT_EQ(ownWindowsSawPressSince(mark, shortcut), false);

    // The focus moved on, the modifiers up as it came: what happened meanwhile is not known.
    QRasterWindow other;
    ASSERT_TRUE(focus(other));
    EXPECT_EQ(ownWindowsSawPressSince(mark, shortcut), std::nullopt);
    // Found again with the modifiers up (they may have been pressed and let go unseen): still not known.
    ASSERT_TRUE(focus(panel));
    EXPECT_EQ(ownWindowsSawPressSince(mark, shortcut), std::nullopt);
}
