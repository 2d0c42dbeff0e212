#pragma once

#include "Quendel/Core/App/AppModel.hpp"
#include "Quendel/UI/Design/Palette.hpp"

#include <QWidget>

#include <memory>
#include <optional>
#include <string>

class QHBoxLayout;
class QProgressBar;
class QVBoxLayout;

namespace quendel::ui {

class Keycap;
class TokenLabel;

// The foot of the sidebar: a coloured dot with one line of status, the dictation hotkey with its hint, and,
// when the updater offers a release, an install button or the download bar. Each part follows only the
// published values it shows.
class StatusFooter : public QWidget {
public:
    explicit StatusFooter(std::shared_ptr<AppModel> model, QWidget* parent = nullptr);

    // The dot's colour and the status line for a phase.
    static const DynamicColor& indicatorColor(const AppModel::Phase& phase, bool hotkeysBound);
    static std::string statusLine(const AppModel::Phase& phase, bool hotkeysBound, const std::string& modelName);
    // The chosen speech model's name as the footer shows it.
    static std::string modelName(const AppModel& model);
    // While idle, what keeps the chosen model from being ready: its download running, or its files missing;
    // nothing once it is on disk.
    static std::optional<std::string> modelStanding(const AppModel& model);

    const DynamicColor& shownIndicator() const { return *indicator_; }
    QString shownStatus() const;
    QString shownHotkey() const;
    QString shownHint() const;
    // What the update row holds: nothing, the install button or the download bar.
    enum class UpdateRow { none, install, downloading };
    UpdateRow updateRow() const { return updateRow_; }
    QWidget* installButton() const { return installButton_; }
    QProgressBar* downloadBar() const { return downloadBar_; }
    // The padding under the hotkey row: 8 while the updater carries a release, 14 otherwise.
    int hotkeyRowPadding() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void showStatus();
    void showHotkey();
    void showUpdate();

    std::shared_ptr<AppModel> model_;
    const DynamicColor* indicator_;
    QWidget* dot_;
    TokenLabel* status_;
    Keycap* hotkey_;
    TokenLabel* hint_;
    QWidget* hotkeyRow_;
    QVBoxLayout* stack_;
    QWidget* updateWidget_ = nullptr;
    QWidget* installButton_ = nullptr;
    QProgressBar* downloadBar_ = nullptr;
    UpdateRow updateRow_ = UpdateRow::none;
};

}  // namespace quendel::ui
