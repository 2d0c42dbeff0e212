#pragma once

#include "Quendel/Core/App/AppModel.hpp"

#include <QDialog>
#include <QWidget>

#include <functional>
#include <memory>

class QGraphicsOpacityEffect;
class QVBoxLayout;

namespace quendel::ui {

class DownloadFailureNote;
class LinearProgress;
class QuietButton;
class Toast;
class TokenLabel;

// One numbered step card of the onboarding: a badge (the number, or a checkmark on green once done) and the
// title, with the step's content under them while it is not done; a finished step is dimmed to 0.62.
class Step : public QWidget {
public:
    Step(int number, const QString& title, QWidget* content, QWidget* parent = nullptr);

    void setDone(bool done);
    bool done() const { return done_; }
    QWidget* content() const { return content_; }
    double opacity() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int number_;
    bool done_ = false;
    QWidget* badge_;
    QWidget* content_;
    QGraphicsOpacityEffect* dimming_;
};

// The first-run sheet: the two permissions and the selected speech model, each a step that shows its state
// live and offers the action that fixes it, and one footer button that closes the sheet for good.
class OnboardingView : public QWidget {
public:
    OnboardingView(std::shared_ptr<AppModel> model, std::function<void()> close, QWidget* parent = nullptr);

    // Both permissions held; the microphone's only once a test recording found sound on it.
    static bool permissionsDone(const AppModel& model);
    // The permissions held and the proposed model installed.
    static bool allDone(const AppModel& model);

    QString headerTitle() const;
    bool showsHint() const;
    QString hintText() const;
    // The model's toast, shown on the sheet the user is looking at.
    Toast* toast() const { return toast_; }
    Step* permissionsStep() const { return permissions_; }
    Step* modelStep() const { return modelStep_; }
    QuietButton* footerButton() const { return footer_; }
    // A permission row's button (null while granted: it asks for access, or, where access is granted but the
    // test recording found the input wrong, records again) and its "granted" mark (null while not).
    QuietButton* grantButton(int row) const;
    TokenLabel* grantedMark(int row) const;
    // What a row that is not granted lacks and how to get it; hidden while nothing is known to be missing.
    TokenLabel* missingNote(int row) const;
    QuietButton* downloadButton() const { return download_; }
    LinearProgress* downloadBar() const { return bar_; }
    TokenLabel* modelName() const { return modelName_; }
    DownloadFailureNote* failureNote() const { return failure_; }
    // As tall as header, steps and footer at the sheet's width, up to the sheet's greatest height.
    QSize sizeHint() const override;

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    struct PermissionLine {
        QWidget* status = nullptr;
        QuietButton* button = nullptr;
        TokenLabel* mark = nullptr;
        TokenLabel* missing = nullptr;
        bool granted = false;
        Phrase action = Phrase::permAllow;
        bool built = false;
    };

    QWidget* permissionRow(Phrase title, Phrase why, PermissionLine& line);
    void render();
    // A granted row shows the mark; any other its button, reading `action`, and what is missing, if known.
    void renderPermission(PermissionLine& line, bool granted, std::optional<Phrase> missing, Phrase action,
                          std::function<void()> act);
    void renderModel();
    void renderFooter();
    // Grows or shrinks the sheet that holds the view to fit what it shows now.
    void fitWindow();

    std::shared_ptr<AppModel> model_;
    std::function<void()> close_;
    bool appeared_ = false;
    TokenLabel* title_;
    TokenLabel* hint_;
    Step* permissions_;
    Step* modelStep_;
    PermissionLine microphone_;
    PermissionLine accessibility_;
    TokenLabel* modelName_;
    QWidget* modelTrailing_;
    QuietButton* download_ = nullptr;
    LinearProgress* bar_ = nullptr;
    QWidget* scroll_ = nullptr;
    bool downloadOffersRetry_ = false;
    DownloadFailureNote* failure_;
    QWidget* footerRow_;
    QuietButton* footer_ = nullptr;
    std::optional<bool> footerDone_;
    Toast* toast_;
};

// The sheet that holds the onboarding over the main window. It has no way to be dismissed but its own button.
class OnboardingSheet : public QDialog {
public:
    OnboardingSheet(std::shared_ptr<AppModel> model, std::function<void()> close, QWidget* parent);
    OnboardingView* view() const { return view_; }
    // Escape and the window manager's close button do nothing; quitting the application still closes it.
    void reject() override {}

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    OnboardingView* view_;
};

}  // namespace quendel::ui
