#pragma once

#include "Quendel/App/AppDelegate.hpp"
#include "Quendel/App/SingleInstance.hpp"
#include "Quendel/UI/Onboarding/OnboardingView.hpp"

#include <QObject>
#include <QPointer>

#include <memory>

class QAction;
class QMainWindow;

namespace quendel {

class QtDesktopShell;
class TrayIcon;
namespace ui {
class MainView;
}  // namespace ui

// The application: its delegate (and through it the model), the one main window with the menu command that
// starts a dictation and, while one listens, finishes it, and the tray icon that brings the window back once it
// is closed. Create it after the QApplication and the main queue.
class QuendelApp : public QObject {
public:
    // With the real collaborators of this system.
    QuendelApp();
    // With the given ones (the shell must be the one among them).
    QuendelApp(AppModel::Collaborators collaborators, std::shared_ptr<QtDesktopShell> shell);
    ~QuendelApp() override;

    AppDelegate& delegate() { return *delegate_; }
    QMainWindow* window() const { return window_; }
    QAction* startDictationAction() const { return startDictation_; }
    QAction* quitAction() const { return quit_; }
    TrayIcon* trayIcon() const { return tray_.get(); }
    bool showsOnboarding() const { return showsOnboarding_; }
    ui::MainView* mainView() const { return mainView_; }
    // The onboarding sheet while it is presented.
    ui::OnboardingSheet* onboardingSheet() const { return sheet_; }

    // Shows the window and finishes the launch, then the tray icon; the quit sequence runs when the
    // application is about to quit.
    void launch();
    // Brings the main window (with the onboarding sheet over it) back on screen and to the front, from the tray
    // or for a later launch with the activation token the desktop gave it; `done` hears whether it is in front.
    void showWindow(const QString& activationToken = {}, std::function<void(bool inFront)> done = {});
    // Answers a later launch's request: the dictation command toggles the dictation (a repeat of a held shortcut,
    // skipped on purpose, counts as done), anything else brings the window forward.
    void answer(const SingleInstance::Request& request, SingleInstance::Reply reply);
    // Quits the application once the dictation under way, if any, has been delivered.
    void quit();

private:
    void buildWindow();
    // The dictation command of the menu and of the tray, in the current phase and interface language.
    void showDictationCommand();
    void presentOnboarding();
    // The menu bar's and the tray menu's texts in the interface language of now.
    void retranslate();

    std::shared_ptr<QtDesktopShell> shell_;
    std::unique_ptr<AppDelegate> delegate_;
    bool showsOnboarding_ = false;
    QMainWindow* window_ = nullptr;
    ui::MainView* mainView_ = nullptr;
    QPointer<ui::OnboardingSheet> sheet_;
    QAction* startDictation_ = nullptr;
    QAction* quit_ = nullptr;
    std::unique_ptr<TrayIcon> tray_;
};

}  // namespace quendel
