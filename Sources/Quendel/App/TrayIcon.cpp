#include "Quendel/App/TrayIcon.hpp"

#include "Quendel/App/PhrasedActions.hpp"
#include "Quendel/Localization/ProductName.hpp"

#include <QAction>
#include <QCoreApplication>
#include <QIcon>
#include <QMenu>
#include <QSystemTrayIcon>

namespace quendel {

TrayIcon::TrayIcon(std::function<void()> showWindow, std::function<void()> startDictation)
    : menu_(new QMenu), icon_(new QSystemTrayIcon(this)) {
    icon_->setToolTip(QStringLiteral(QUENDEL_PRODUCT_NAME));
    show_ = menu_->addAction(QString());
    PhrasedActions::setPhrase(show_, Phrase::pathRowShow);
    startDictation_ = menu_->addAction(QString());
    PhrasedActions::setPhrase(startDictation_, Phrase::menuStartDictation);
    menu_->addSeparator();
    quit_ = menu_->addAction(QString());
    PhrasedActions::setPhrase(quit_, Phrase::menuQuit);
    QObject::connect(show_, &QAction::triggered, this, showWindow);
    // Like the window's command, it only starts a dictation.
    QObject::connect(startDictation_, &QAction::triggered, this, std::move(startDictation));
    QObject::connect(quit_, &QAction::triggered, this, [] { QCoreApplication::quit(); });
    icon_->setContextMenu(menu_);
    // A click (or double click) on the icon itself; the context menu opens by itself.
    QObject::connect(icon_, &QSystemTrayIcon::activated, this,
                     [showWindow = std::move(showWindow)](QSystemTrayIcon::ActivationReason reason) {
                         if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) showWindow();
                     });
}

TrayIcon::~TrayIcon() {
    delete icon_;
    delete menu_;  // a context menu is not owned by its tray icon
}

void TrayIcon::setIcon(const QIcon& icon) { icon_->setIcon(icon); }

void TrayIcon::retranslate() { PhrasedActions::retranslate(menu_); }

void TrayIcon::show() {
    // Qt keeps a visible icon waiting for a tray that is not there yet and places it once one appears.
    icon_->show();
}

}  // namespace quendel
