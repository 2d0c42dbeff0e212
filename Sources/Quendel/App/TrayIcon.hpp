#pragma once

#include <QObject>

#include <functional>

class QAction;
class QIcon;
class QMenu;
class QSystemTrayIcon;

namespace quendel {

// The application's icon in the desktop's system tray, where this desktop keeps what the Dock keeps elsewhere:
// once the main window is closed, clicking the icon brings it back, and its menu shows the window, starts a
// dictation or quits. The menu's texts follow the interface language (retranslate()).
class TrayIcon : public QObject {
public:
    TrayIcon(std::function<void()> showWindow, std::function<void()> startDictation);
    ~TrayIcon() override;

    void setIcon(const QIcon& icon);
    // Shows the menu's texts in the interface language of now.
    void retranslate();
    // Shown whenever the desktop has a tray, also one that appears later; without one nothing shows.
    void show();

    QSystemTrayIcon* systemTrayIcon() const { return icon_; }
    QMenu* menu() const { return menu_; }
    QAction* showAction() const { return show_; }
    QAction* startDictationAction() const { return startDictation_; }
    QAction* quitAction() const { return quit_; }

private:
    QMenu* menu_;
    QSystemTrayIcon* icon_;
    QAction* show_;
    QAction* startDictation_;
    QAction* quit_;
};

}  // namespace quendel
