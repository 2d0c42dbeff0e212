#include "Quendel/UI/Design/AppIcon.hpp"
#include "Quendel/UI/Panel/PanelBackdrop.hpp"
#include "Quendel/UI/Panel/PillPanel.hpp"

#include "Quendel/UI/Display/DisplayTesting.hpp"

#include "Platform/Desktop/WindowHints.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QSystemTrayIcon>

// After Qt: Xlib's macros (None, Bool, Status) break Qt's headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace quendel::ui {
namespace {

using ::testing::Contains;
using ::testing::IsSupersetOf;

// The rest of a plain desktop as other programs make it, on a connection of its own: another application's
// window under everything, a taskbar's work area and its tray (the XEmbed system tray protocol), and what a
// window manager reads of our windows. There is no compositing manager unless it is asked to stand in for one.
class PlainDesktop {
public:
    explicit PlainDesktop(const std::string& display) : x_(XOpenDisplay(display.c_str())) {}
    ~PlainDesktop() {
        if (!x_) return;
        XDeleteProperty(x_, root(), atom("_NET_WORKAREA"));
        for (Window window : made_) XDestroyWindow(x_, window);
        XCloseDisplay(x_);
    }
    PlainDesktop(const PlainDesktop&) = delete;
    PlainDesktop& operator=(const PlainDesktop&) = delete;

    bool connected() const { return x_ != nullptr; }

    // A plain window of one colour (0xRRGGBB), on screen.
    Window window(const QRect& where, unsigned long colour) {
        const Window window = XCreateSimpleWindow(x_, root(), where.x(), where.y(), unsigned(where.width()),
                                                  unsigned(where.height()), 0, 0, colour);
        made_.push_back(window);
        XMapWindow(x_, window);
        XSync(x_, False);
        return window;
    }

    // What a taskbar along one edge publishes: the part of the screen left to windows.
    void setWorkArea(const QRect& area) {
        const unsigned long values[] = {unsigned(area.x()), unsigned(area.y()), unsigned(area.width()),
                                        unsigned(area.height())};
        XChangeProperty(x_, root(), atom("_NET_WORKAREA"), XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(values), 4);
        XSync(x_, False);
    }
    void clearWorkArea() {
        XDeleteProperty(x_, root(), atom("_NET_WORKAREA"));
        XSync(x_, False);
    }

    // A system tray: it owns the screen's tray selection, says so, and takes the icons that ask to dock.
    void startTray(const QRect& where, unsigned long colour) {
        tray_ = window(where, colour);
        const Atom selection = atom("_NET_SYSTEM_TRAY_S0");
        XSetSelectionOwner(x_, selection, tray_, CurrentTime);
        XEvent manager{};
        manager.xclient.type = ClientMessage;
        manager.xclient.window = root();
        manager.xclient.message_type = atom("MANAGER");
        manager.xclient.format = 32;
        manager.xclient.data.l[0] = CurrentTime;
        manager.xclient.data.l[1] = static_cast<long>(selection);
        manager.xclient.data.l[2] = static_cast<long>(tray_);
        XSendEvent(x_, root(), False, StructureNotifyMask, &manager);
        XSync(x_, False);
    }
    // Handles the dock requests that came in: the icon goes into the tray and is told it is embedded.
    void serveTray() {
        while (XPending(x_) > 0) {
            XEvent event;
            XNextEvent(x_, &event);
            if (event.type != ClientMessage || event.xclient.message_type != atom("_NET_SYSTEM_TRAY_OPCODE") ||
                event.xclient.data.l[1] != 0) {
                continue;
            }
            icon_ = static_cast<Window>(event.xclient.data.l[2]);
            XReparentWindow(x_, icon_, tray_, iconInset, 0);
            XEvent embedded{};
            embedded.xclient.type = ClientMessage;
            embedded.xclient.window = icon_;
            embedded.xclient.message_type = atom("_XEMBED");
            embedded.xclient.format = 32;
            embedded.xclient.data.l[0] = CurrentTime;
            embedded.xclient.data.l[1] = 0;  // XEMBED_EMBEDDED_NOTIFY
            embedded.xclient.data.l[3] = static_cast<long>(tray_);
            XSendEvent(x_, icon_, False, NoEventMask, &embedded);
            XSync(x_, False);
        }
    }
    // What a compositing manager does first: it takes the screen's compositing selection.
    void standInForCompositor() {
        const Window owner = XCreateSimpleWindow(x_, root(), 0, 0, 1, 1, 0, 0, 0);
        made_.push_back(owner);
        XSetSelectionOwner(x_, atom("_NET_WM_CM_S0"), owner, CurrentTime);
        XSync(x_, False);
    }

    // The docked icon is on screen in the tray.
    bool iconShown() {
        if (icon_ == 0) return false;
        XWindowAttributes attributes{};
        return XGetWindowAttributes(x_, icon_, &attributes) && attributes.map_state == IsViewable;
    }
    static constexpr int iconInset = 7;

    // The names of the atoms in a window's property.
    std::vector<std::string> atoms(Window window, const char* property) {
        std::vector<std::string> names;
        for (unsigned long value : values(window, property, XA_ATOM)) {
            char* name = XGetAtomName(x_, static_cast<Atom>(value));
            names.emplace_back(name ? name : "");
            if (name) XFree(name);
        }
        return names;
    }
    std::vector<unsigned long> cardinals(Window window, const char* property) {
        return values(window, property, XA_CARDINAL);
    }
    // As a window manager does when a window is withdrawn: its desktop and states are forgotten.
    void forgetStates(Window window) {
        XDeleteProperty(x_, window, atom("_NET_WM_STATE"));
        XDeleteProperty(x_, window, atom("_NET_WM_DESKTOP"));
        XSync(x_, False);
    }

    // The top-level windows from the bottom of the stack to its top.
    std::vector<Window> stacking() {
        Window rootReturn = 0, parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        std::vector<Window> order;
        if (XQueryTree(x_, root(), &rootReturn, &parent, &children, &count) && children) {
            order.assign(children, children + count);
            XFree(children);
        }
        return order;
    }

private:
    Window root() const { return DefaultRootWindow(x_); }
    Atom atom(const char* name) const { return XInternAtom(x_, name, False); }

    std::vector<unsigned long> values(Window window, const char* property, Atom wanted) {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        std::vector<unsigned long> found;
        if (XGetWindowProperty(x_, window, atom(property), 0, 64, False, wanted, &type, &format, &count, &after,
                               &data) == Success &&
            data && type == wanted && format == 32) {
            // Xlib hands 32-bit items over as longs, sign-extended.
            const auto* items = reinterpret_cast<const unsigned long*>(data);
            for (unsigned long i = 0; i < count; ++i) found.push_back(items[i] & 0xFFFFFFFFUL);
        }
        if (data) XFree(data);
        return found;
    }

    Display* x_;
    std::vector<Window> made_;
    Window tray_ = 0;
    Window icon_ = 0;
};

QImage screenShot() { return QGuiApplication::primaryScreen()->grabWindow(0).toImage(); }

// How many pixels of a rectangle of the screen are dark (the icon's plate, the panel's dark theme).
int darkPixels(const QImage& shot, const QRect& area) {
    int dark = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) dark += qGray(shot.pixel(x, y)) < 60 ? 1 : 0;
    }
    return dark;
}

bool near(QRgb seen, QColor expected) {
    return std::abs(qRed(seen) - expected.red()) <= 12 && std::abs(qGreen(seen) - expected.green()) <= 12 &&
           std::abs(qBlue(seen) - expected.blue()) <= 12;
}

// Placement mode on a desktop without a compositing manager, a taskbar along the bottom with a tray, as the
// plain X desktops have it: the screen behind is dimmed and blurred (a still of it, drawn opaque), nothing turns
// black or hides the panel, the panel stays clear of the taskbar and out of it, and the tray icon stays where it
// is.
TEST(RealPlacement, WithoutACompositorThePanelStaysInSightClearOfTheTaskbarAndTheTrayIconStays) {
    std::string whyNot;
    const auto* xvfb = testing::sharedDisplay(whyNot);
    if (!xvfb) GTEST_SKIP() << whyNot;
    PlainDesktop desktop(xvfb->display());
    ASSERT_TRUE(desktop.connected());
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    const QRect workArea(0, 0, screen.width(), screen.height() - 30);
    const QColor otherApplication(0x33, 0x66, 0xcc);
    desktop.window(screen, otherApplication.rgb() & 0xffffff);
    // A small bright square of another window: behind the backdrop it comes out blurred into its surroundings.
    const QRect square(screen.width() * 3 / 4, screen.height() / 4, 10, 10);
    desktop.window(square, 0xffffff);
    desktop.setWorkArea(workArea);
    const auto usableIs = [](const QRect& area) {
        return testing::processUntil([&] { return QGuiApplication::primaryScreen()->availableGeometry() == area; });
    };
    ASSERT_TRUE(usableIs(workArea));

    const QRect trayArea(screen.width() - 40, workArea.bottom() + 5, 36, 22);
    desktop.startTray(trayArea, 0xd0d0d0);
    const QRect iconArea(trayArea.x() + PlainDesktop::iconInset, trayArea.y(), 22, 22);
    const QIcon icon(QPixmap::fromImage(AppIcon::draw(22, AppIconVariant::dark)));
    auto trayIcon = std::make_unique<QSystemTrayIcon>(icon);
    ASSERT_TRUE(QSystemTrayIcon::isSystemTrayAvailable());
    trayIcon->show();
    ASSERT_TRUE(testing::processUntil([&] {
        desktop.serveTray();
        return desktop.iconShown() && darkPixels(screenShot(), iconArea) > 100;
    }));

    testing::AppModelHarness h;
    h.start();
    auto panel = std::make_shared<PillPanel>(h.model);
    h.model->setPill(panel);
    h.model->beginPlacing();
    PanelBackdrop& backdrop = panel->backdrop();
    ASSERT_TRUE(testing::processUntil([&] {
        return panel->window()->isVisible() && backdrop.dimmingWindow()->isVisible() &&
               backdrop.controlsWindow()->isVisible();
    }));
    testing::processUntil([] { return false; }, 300);  // let the server map and draw them
    EXPECT_FALSE(panel->composited());
    EXPECT_FALSE(backdrop.composited());
    EXPECT_TRUE(backdrop.showsStill());

    // On the bottom edge of the usable area, centred: clear of the taskbar.
    const QRect frame = panel->window()->frameGeometry();
    EXPECT_EQ(frame.bottom(), workArea.bottom());
    EXPECT_NEAR(frame.center().x(), workArea.center().x(), 1);
    // A tool window on every desktop, never in the taskbar or the pager; the backdrop's windows likewise.
    const Window pill = panel->window()->winId();
    EXPECT_THAT(desktop.atoms(pill, "_NET_WM_WINDOW_TYPE"), Contains("_NET_WM_WINDOW_TYPE_UTILITY"));
    const std::vector<QWidget*> windows{panel->window(), backdrop.dimmingWindow(), backdrop.controlsWindow()};
    for (QWidget* window : windows) {
        EXPECT_THAT(desktop.atoms(window->winId(), "_NET_WM_STATE"),
                    IsSupersetOf({"_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER", "_NET_WM_STATE_ABOVE"}))
            << window->objectName().toStdString();
        EXPECT_EQ(desktop.cardinals(window->winId(), "_NET_WM_DESKTOP"), std::vector<unsigned long>{0xFFFFFFFFUL});
    }
    // Above the dimming window, which came on screen after it.
    const auto order = desktop.stacking();
    const auto at = [&](Window window) { return std::find(order.begin(), order.end(), window) - order.begin(); };
    EXPECT_GT(at(pill), at(backdrop.dimmingWindow()->winId()));
    // The tray icon is not one of the application's windows to put away.
    EXPECT_TRUE(desktop.iconShown());
    EXPECT_EQ(backdrop.hiddenCount(), 0u);

    // Dragged onto the centre line: the guide runs over the dimmed screen and under the panel; the rest of the
    // screen shows what it showed, dimmed and blurred.
    QPointF pointer = panel->frame().center();
    panel->setPointerSource([&] { return pointer; });
    panel->beginDrag();
    pointer += QPointF(6, 40);
    panel->dragToPointer();
    ASSERT_EQ(backdrop.guide(), PanelGuide::vertical);
    testing::processUntil([] { return false; }, 300);
    const QImage shot = screenShot();
    const std::filesystem::path folder(QUENDEL_TEST_SCREENS);
    std::filesystem::create_directories(folder);
    shot.save(QString::fromStdString((folder / "xvfb-placement-without-compositor.png").string()));
    const QRect dragged = panel->window()->frameGeometry();
    const int guideX = workArea.center().x() + 1;
    // The dimming is black at 45 % over the still, the guide white at 45 % over that.
    const auto dimmed = [](QColor c, double white) {
        const auto channel = [white](double value) { return float(value * 0.55 * (1 - white) + white); };
        return QColor::fromRgbF(channel(c.redF()), channel(c.greenF()), channel(c.blueF()));
    };
    EXPECT_TRUE(near(shot.pixel(guideX, dragged.top() - 20), dimmed(otherApplication, 0.45)));
    EXPECT_LT(qGray(shot.pixel(guideX, dragged.top() + 4)), 64);
    // The free panel's rounded corner shows what lies under it, dimmed, not black.
    EXPECT_TRUE(near(shot.pixel(dragged.left() + 1, dragged.top() + 1), dimmed(otherApplication, 0)));
    EXPECT_TRUE(near(shot.pixel(screen.width() / 4, screen.height() / 3), dimmed(otherApplication, 0)));
    EXPECT_TRUE(near(shot.pixel(1, screen.height() / 3), dimmed(otherApplication, 0)));
    // The bright square is blurred: far darker than dimmed white at its centre, and lighter than the dimmed
    // background a few points beside it.
    const int background = qGray(dimmed(otherApplication, 0).rgb());
    EXPECT_LT(qGray(shot.pixel(square.center())), 120);
    EXPECT_GT(qGray(shot.pixel(square.center())), background + 2);
    EXPECT_GT(qGray(shot.pixel(square.right() + 6, square.center().y())), background);
    panel->endDrag();

    h.model->finishPlacing();
    ASSERT_TRUE(testing::processUntil([&] { return !backdrop.dimmingWindow()->isVisible(); }));
    // Afterwards the tray still shows the icon.
    EXPECT_TRUE(testing::processUntil([&] { return desktop.iconShown() && darkPixels(screenShot(), iconArea) > 100; }));

    // A window manager forgets a hidden window's states; the next dictation asks for them again, on the same
    // window.
    ASSERT_FALSE(panel->window()->isVisible());
    desktop.forgetStates(pill);
    h.model->startDictation();
    ASSERT_TRUE(testing::processUntil([&] { return panel->window()->isVisible(); }));
    EXPECT_EQ(panel->window()->winId(), pill);
    EXPECT_THAT(desktop.atoms(pill, "_NET_WM_STATE"), Contains("_NET_WM_STATE_SKIP_TASKBAR"));

    // Once a compositing manager runs, translucent windows can be used again.
    desktop.standInForCompositor();
    EXPECT_TRUE(platform::desktop::compositingActive());

    panel.reset();
    h.model.reset();
    trayIcon.reset();
    desktop.clearWorkArea();
    EXPECT_TRUE(usableIs(screen));
}

}  // namespace
}  // namespace quendel::ui
