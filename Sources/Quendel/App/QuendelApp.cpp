#include "Quendel/App/QuendelApp.hpp"

#include "Quendel/App/QtDesktopShell.hpp"
#include "Quendel/App/TrayIcon.hpp"
#include "Quendel/Localization/Localization.hpp"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QVBoxLayout>

#include <cmath>

namespace quendel {

namespace {

// The main window. Its pages come with the main window's own views; until then it shows the product's name,
// the dictation's phase and the current toast.
class MainWindow : public QMainWindow {
public:
    explicit MainWindow(std::function<void()> onShow) : onShow_(std::move(onShow)) {}

protected:
    void showEvent(QShowEvent* event) override {
        QMainWindow::showEvent(event);
        if (onShow_) onShow_();
    }

private:
    std::function<void()> onShow_;
};

std::string statusText(const AppModel::Phase& phase) {
    using Kind = AppModel::Phase::Kind;
    switch (phase.kind) {
    case Kind::loadingModel: return L(Phrase::statusLoadingModel, static_cast<int>(std::floor(phase.fraction * 100)));
    case Kind::idle: return {};
    case Kind::preparingModel: return L(Phrase::statusPreparingModel);
    case Kind::listening: return L(Phrase::statusListening);
    case Kind::transcribing: return L(Phrase::statusTranscribing);
    case Kind::polishing: return L(Phrase::statusPolishing);
    }
    return {};
}

}  // namespace

QuendelApp::QuendelApp() : QuendelApp({}, std::make_shared<QtDesktopShell>()) {}

QuendelApp::QuendelApp(AppModel::Collaborators collaborators, std::shared_ptr<QtDesktopShell> shell)
    : shell_(std::move(shell)) {
    if (!collaborators.shell) collaborators = AppDelegate::systemCollaborators(shell_);
    delegate_ = std::make_unique<AppDelegate>(std::move(collaborators));
    QApplication::setQuitOnLastWindowClosed(delegate_->applicationShouldTerminateAfterLastWindowClosed());
    buildWindow();
    shell_->setMainWindow(window_);
    tray_ = std::make_unique<TrayIcon>([this] { showWindow(); }, [this] { delegate_->model()->startDictation(); });
    shell_->setTrayIcon(tray_.get());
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
    });
    window_->setObjectName(QStringLiteral("main"));
    window_->setWindowTitle(QStringLiteral("quendel"));
    window_->resize(900, 620);

    auto* content = new QWidget(window_);
    auto* layout = new QVBoxLayout(content);
    auto* name = new QLabel(QStringLiteral("quendel"), content);
    QFont large = name->font();
    large.setPointSizeF(large.pointSizeF() * 2);
    name->setFont(large);
    status_ = new QLabel(content);
    toast_ = new QLabel(content);
    for (QLabel* label : {name, status_, toast_}) {
        label->setAlignment(Qt::AlignCenter);
        layout->addWidget(label);
    }
    window_->setCentralWidget(content);

    // The one command: it only starts a dictation (nothing happens unless the model is idle).
    QMenu* menu = window_->menuBar()->addMenu(QStringLiteral("quendel"));
    startDictation_ = menu->addAction(QString::fromStdString(L(Phrase::menuStartDictation)));
    startDictation_->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_D));
    startDictation_->setShortcutContext(Qt::ApplicationShortcut);
    QObject::connect(startDictation_, &QAction::triggered, this, [this] { delegate_->model()->startDictation(); });
    menu->addSeparator();
    quit_ = menu->addAction(QString::fromStdString(L(Phrase::menuQuit)));
    quit_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    QObject::connect(quit_, &QAction::triggered, this, [] { QCoreApplication::quit(); });

    model->phase().subscribe([this](const AppModel::Phase&) { showStatus(); });
    model->toast().subscribe([this](const std::optional<std::string>&) { showStatus(); });
    showStatus();
}

void QuendelApp::showStatus() {
    const auto& model = delegate_->model();
    status_->setText(QString::fromStdString(statusText(model->phase().get())));
    toast_->setText(QString::fromStdString(model->toast().get().value_or(std::string())));
}

void QuendelApp::launch() {
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, this, [this] { delegate_->applicationWillTerminate(); });
    window_->show();
    delegate_->applicationDidFinishLaunching();
    // After the launch has drawn the icon of the chosen variant.
    tray_->show();
}

void QuendelApp::showWindow() {
    shell_->activate();
}

}  // namespace quendel
