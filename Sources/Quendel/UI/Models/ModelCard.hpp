#pragma once

#include "Quendel/Core/App/AppModel.hpp"
#include "Quendel/UI/Models/ModelRow.hpp"

#include "Quendel/UI/Design/HoverArea.hpp"

#include <memory>
#include <optional>

class QMenu;
class QToolButton;

namespace quendel::ui {

class BrandLogo;
class DownloadFailureNote;
class LinearProgress;
class QuietButton;
class ScoreBar;
class Tag;
class TokenLabel;

// The selected model, large: logo, name and strength, one action (stop a running download, download the files, or
// a menu that deletes them or shows them), the summary, both scores, the tags of its languages, size and licence
// with its warnings, and while a download runs its progress in per cent. It never selects and never judges the chip
// or the spoken language: it is made for the model already chosen.
class ModelCard : public HoverArea {
public:
    enum class Action { stop, menu, download, retry };

    ModelCard(std::shared_ptr<AppModel> model, QWidget* parent = nullptr);

    // Shows an entry (the page's selected one) as it stands now, reading its install state and size from disk.
    void setOption(const ModelOption& option, const ModelRow::State& state);
    const ModelOption& option() const { return option_; }

    // The whole per cent a download fraction shows (truncated; a value that is no number or too large shows 0).
    static int percent(double fraction);
    static Action action(bool downloading, bool installed, bool failed = false);

    Action shownAction() const { return action_; }
    QuietButton* actionButton() const { return button_; }
    QToolButton* menuButton() const { return menuButton_; }
    QMenu* menu() const { return menu_; }
    TokenLabel* nameLabel() const { return name_; }
    Tag* sizeTag() const { return size_; }
    Tag* noTimingsTag() const { return noTimings_; }
    Tag* notDownloadedTag() const { return notDownloaded_; }
    ScoreBar* accuracyBar() const { return accuracy_; }
    ScoreBar* speedBar() const { return speed_; }
    QWidget* progressBlock() const { return progressBlock_; }
    DownloadFailureNote* failureNote() const { return failure_; }
    LinearProgress* progressBar() const { return progress_; }
    TokenLabel* progressLabel() const { return percent_; }
    QColor fillColor() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void showAction(Action action);

    std::shared_ptr<AppModel> model_;
    ModelOption option_;
    Action action_ = Action::download;
    bool actionShown_ = false;
    BrandLogo* logo_ = nullptr;
    QWidget* header_;
    QWidget* identity_;  // the logo and the names, beside the action or over it
    TokenLabel* name_;
    TokenLabel* strength_;
    QWidget* actionFrame_;
    QuietButton* button_ = nullptr;
    QToolButton* menuButton_ = nullptr;
    QMenu* menu_ = nullptr;
    TokenLabel* summary_;
    ScoreBar* accuracy_;
    ScoreBar* speed_;
    Tag* languages_;
    Tag* size_;
    Tag* license_;
    Tag* noTimings_;
    Tag* notDownloaded_;
    QWidget* progressBlock_;
    LinearProgress* progress_;
    DownloadFailureNote* failure_;
    TokenLabel* percent_;
};

}  // namespace quendel::ui
