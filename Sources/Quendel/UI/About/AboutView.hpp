#pragma once

#include "Quendel/Core/App/AppModel.hpp"

#include <QWidget>

#include <functional>
#include <memory>
#include <string>

class QComboBox;

namespace quendel::ui {

class PathRow;
class QuietButton;
class Row;
class TokenLabel;

// One permission in the "What the app needs" card: its symbol, name and what goes wrong without it, and
// either the positive "granted" chip or the button that asks for it.
class PermissionRow : public QWidget {
public:
    PermissionRow(std::string symbol, const QString& title, const QString& consequence, bool granted,
                  const QString& actionTitle, bool showsDivider, std::function<void()> action, QWidget* parent);

    void setState(bool granted, const QString& actionTitle);
    // What goes wrong without it, or why it is still missing.
    void setConsequence(const QString& consequence);
    QString consequence() const;
    bool granted() const { return granted_; }
    QuietButton* actionButton() const { return button_; }
    QWidget* chip() const { return chip_; }

private:
    void showStatus();

    std::string symbol_;
    bool granted_;
    QString actionTitle_;
    std::function<void()> action_;
    class SymbolView* icon_;
    TokenLabel* why_;
    QWidget* statusFrame_;
    QuietButton* button_ = nullptr;
    QWidget* chip_ = nullptr;
};

// The About page: the application and its version, the self-update, the two permissions, the relaunch that
// applies them, the interface language, the screenshot folder and clearing the dictation list. It keeps no
// state: every control calls the model, everything shown is read from it.
class AboutView : public QWidget {
public:
    explicit AboutView(std::shared_ptr<AppModel> model, QWidget* parent = nullptr);

    // The version the name lines show: the bundle's, else "0.1.0".
    static std::string version(const AppModel& model);
    // The update row's title for an update state.
    static std::string updateTitle(const UpdateState& update);
    // What stands beside it (nothing in a build that does not update itself).
    enum class UpdateControl { check, spinner, install, bar, none };
    static UpdateControl updateControl(const UpdateState& update);

    Row* updateRow() const { return updateRow_; }
    UpdateControl shownUpdateControl() const { return shownControl_; }
    PermissionRow* microphoneRow() const { return microphone_; }
    PermissionRow* accessibilityRow() const { return accessibility_; }
    QComboBox* languagePicker() const { return picker_; }
    PathRow* screenshotFolderRow() const { return folderRow_; }
    QuietButton* relaunchButton() const { return relaunch_; }
    QuietButton* clearButton() const { return clear_; }
    QString nameLine() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void showUpdate();
    void showPermissions();
    void showLanguage();

    std::shared_ptr<AppModel> model_;
    TokenLabel* name_;
    Row* updateRow_;
    UpdateControl shownControl_ = UpdateControl::check;
    PermissionRow* microphone_;
    PermissionRow* accessibility_;
    QuietButton* relaunch_;
    QComboBox* picker_;
    PathRow* folderRow_;
    QuietButton* clear_;
};

}  // namespace quendel::ui
