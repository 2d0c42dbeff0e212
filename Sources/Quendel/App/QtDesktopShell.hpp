#pragma once

#include "Quendel/App/TrayIcon.hpp"
#include "Quendel/Core/App/Collaborators.hpp"

#include "Platform/Desktop/DesktopNotifications.hpp"

#include <QIcon>
#include <QPointer>
#include <QWidget>

#include <memory>

namespace quendel {

// The application's own part of the desktop for the model: its icon (on its windows and in the tray), opening
// links, coming to the front, telling the user through the desktop's notifications, its version, starting
// again and quitting.
class QtDesktopShell : public DesktopShell {
public:
    // The window brought to the front by activate(); may be set later.
    void setMainWindow(QWidget* window) { window_ = window; }
    // The tray icon that shows the application icon beside the windows' one; may be set later.
    void setTrayIcon(TrayIcon* tray) { tray_ = tray; }

    void setAppIcon(AppIconVariant variant) override;
    void openURL(const std::string& url) override;
    void activate() override;
    void notify(const std::string& text) override;
    std::optional<std::string> bundleVersion() const override;
    void startNewInstance(std::function<void(bool launched)> completion) override;
    void terminate() override;

    // The application icon of a variant, drawn at the usual sizes.
    static QIcon icon(AppIconVariant variant);

private:
    QPointer<QWidget> window_;
    QPointer<TrayIcon> tray_;
    std::unique_ptr<platform::desktop::DesktopNotifications> notifications_;  // made on the first message
};

}  // namespace quendel
