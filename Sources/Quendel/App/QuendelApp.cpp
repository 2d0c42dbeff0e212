#include "Quendel/App/QuendelApp.hpp"

#include "Quendel/App/PhrasedActions.hpp"
#include "Quendel/App/QtDesktopShell.hpp"
#include "Quendel/App/TrayIcon.hpp"
#include "Quendel/App/WindowActivation.hpp"
#include "Quendel/Localization/Localization.hpp"
#include "Quendel/Localization/ProductName.hpp"
#include "Quendel/UI/Binding.hpp"
#include "Quendel/UI/Main/MainView.hpp"
#include "Quendel/UI/Onboarding/OnboardingView.hpp"

#include <QAction>
#include <QApplication>
#include <QShowEvent>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>

namespace quendel {

namespace {

// The main window: it decides on the onboarding each time it comes on screen.
class MainWindow : public QMainWindow {
public:
    explicit MainWindow(std::function<void()> onShow) : onShow_(std::move(onShow)) {}

protected:
    void showEvent(QShowEvent* event) override {
        QMainWindow::showEvent(event);
        if (onShow_ && !event->spontaneous()) onShow_();
    }

private:
    std::function<void()> onShow_;
};

}  // namespace

QuendelApp::QuendelApp() : QuendelApp({}, std::make_shared<QtDesktopShell>()) {}

QuendelApp::QuendelApp(AppModel::Collaborators collaborators, std::shared_ptr<QtDesktopShell> shell)
    : shell_(std::move(shell)) {
    if (!collaborators.shell) collaborators = AppDelegate::systemCollaborators(shell_);
    delegate_ = std::make_unique<AppDelegate>(std::move(collaborators));
    QApplication::setQuitOnLastWindowClosed(delegate_->applicationShouldTerminateAfterLastWindowClosed());
    buildWindow();
    shell_->setMainWindow(window_);
    tray_ = std::make_unique<TrayIcon>([this] { showWindow(); }, [this] { delegate_->model()->toggleDictation(); },
                                       [this] { quit(); });
    shell_->setTrayIcon(tray_.get());
    showDictationCommand();
    ui::watch(this, delegate_->model(), &AppModel::phase, [this](const AppModel::Phase&) { showDictationCommand(); });
    // A new interface language reaches the menus at once, as it reaches the pages.
    ui::watch(this, delegate_->model(), &AppModel::settings, [](const Settings& s) { return s.interfaceLanguage; },
              [this](const std::string&) { retranslate(); });
}

void QuendelApp::retranslate() {
    for (QAction* entry : window_->menuBar()->actions()) {
        if (QMenu* menu = entry->menu()) PhrasedActions::retranslate(menu);
    }
    tray_->retranslate();
}

QuendelApp::~QuendelApp() {
    tray_.reset();
    delete window_;
}

void QuendelApp::buildWindow() {
    const auto model = delegate_->model();
    window_ = new MainWindow([this] {
        // Evaluated each time the window comes on screen, never later.
        showsOnboarding_ = delegate_->model()->showsOnboarding();
        // Once the window is on screen: a sheet mapped before it would have no window to stay over, and the
        // compositor would put the window, blocked by the sheet, in front of it.
        QMetaObject::invokeMethod(this, [this] { presentOnboarding(); }, Qt::QueuedConnection);
    });
    window_->setObjectName(QStringLiteral("main"));
    window_->setWindowTitle(QStringLiteral(QUENDEL_PRODUCT_NAME));
    window_->resize(900, 620);

    mainView_ = new ui::MainView(model, ui::MainView::defaultPages(), window_);
    window_->setCentralWidget(mainView_);

    // The one command: it starts a dictation and finishes the listening one, so a dictation can always be
    // finished without the hotkey (which a desktop may not deliver).
    QMenu* menu = window_->menuBar()->addMenu(QStringLiteral(QUENDEL_PRODUCT_NAME));
    startDictation_ = menu->addAction(QString());
    PhrasedActions::setPhrase(startDictation_, Phrase::menuStartDictation);
    startDictation_->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_D));
    startDictation_->setShortcutContext(Qt::ApplicationShortcut);
    QObject::connect(startDictation_, &QAction::triggered, this, [this] { delegate_->model()->toggleDictation(); });
    menu->addSeparator();
    quit_ = menu->addAction(QString());
    PhrasedActions::setPhrase(quit_, Phrase::menuQuit);
    quit_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    QObject::connect(quit_, &QAction::triggered, this, [this] { quit(); });

}

void QuendelApp::presentOnboarding() {
    if (!showsOnboarding_ || sheet_ || !window_->isVisible()) return;
    sheet_ = new ui::OnboardingSheet(
        delegate_->model(),
        [this] {
            delegate_->model()->finishOnboarding();
            showsOnboarding_ = false;
            if (sheet_) {
                sheet_->hide();
                sheet_->deleteLater();
            }
        },
        window_);
    sheet_->show();
}

void QuendelApp::launch() {
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, this, [this] { delegate_->applicationWillTerminate(); });
    window_->show();
    delegate_->applicationDidFinishLaunching();
    // After the launch has drawn the icon of the chosen variant.
    tray_->show();
}

void QuendelApp::answer(const SingleInstance::Request& request, SingleInstance::Reply reply) {
    using Answer = SingleInstance::Answer;
    if (request.kind == SingleInstance::Request::Kind::toggleDictation) {
        using Outcome = AppModel::DesktopCommandOutcome;
        return delegate_->model()->toggleFromDesktopCommand(request.startedAt, [reply = std::move(reply)](Outcome outcome) {
            reply(outcome == Outcome::toggled ? Answer::done : outcome == Outcome::repeat ? Answer::repeat : Answer::notDone);
        });
    }
    showWindow(QString::fromStdString(request.activationToken), [reply = std::move(reply)](bool inFront) {
        reply(inFront ? Answer::done : Answer::notDone);
    });
}

void QuendelApp::showWindow(const QString& activationToken, std::function<void(bool inFront)> done) {
    WindowActivation::bringForward(window_, sheet_, activationToken, std::move(done));
}

void QuendelApp::quit() {
    delegate_->applicationShouldTerminate([] { QCoreApplication::quit(); });
}

void QuendelApp::showDictationCommand() {
    const AppModel::Phase& phase = delegate_->model()->phase().get();
    const bool listening = phase.is(AppModel::Phase::Kind::listening);
    // While a dictation is being turned into text there is nothing to start or finish.
    const bool usable = listening || phase.is(AppModel::Phase::Kind::idle);
    // Kept on the actions as their phrases, so a language change reads the right one.
    const Phrase phrase = listening ? Phrase::menuStopDictation : Phrase::menuStartDictation;
    for (QAction* action : {startDictation_, tray_ ? tray_->startDictationAction() : nullptr}) {
        if (!action) continue;
        PhrasedActions::setPhrase(action, phrase);
        action->setEnabled(usable);
    }
}

}  // namespace quendel
