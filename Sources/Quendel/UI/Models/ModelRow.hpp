#pragma once

#include "Quendel/Core/App/AppModel.hpp"

#include "Quendel/UI/Design/HoverArea.hpp"

#include <QWidget>

#include <cstdint>
#include <memory>
#include <optional>

class QGraphicsOpacityEffect;
class QMenu;


namespace quendel::ui {

class BrandLogo;
class DownloadFailureNote;
class LinearProgress;
class QuietButton;
class Scores;
class Tag;
class TokenLabel;
class TrailingLayout;

// The install state of an entry: a filled disc when its files are on disk, an empty ring when not.
class InstallDot : public QWidget {
public:
    explicit InstallDot(QWidget* parent = nullptr);
    void setInstalled(bool installed);
    bool installed() const { return installed_; }
    QSize sizeHint() const override { return {7, 7}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool installed_ = false;
};

// One catalogue entry in its family's card: logo, name and strength, install state with the size, scores and the
// one action that fits (stop a download, download, choose, or the note that the chip is too old), a progress bar
// while it downloads, and on a click the summary with its tags. The context menu deletes the files or shows them.
class ModelRow : public HoverArea {
public:
    // What the page hands the row each time it draws it.
    struct State {
        bool isSelected = false;
        bool selectable = true;
        std::optional<double> progress;
        std::int64_t revision = 0;
    };
    enum class Action { stop, needsChip, none, choose, download, retry };

    ModelRow(const ModelOption& option, std::shared_ptr<AppModel> model, QWidget* parent = nullptr);

    // Draws the entry again, reading its install state and size from disk.
    void setState(const State& state);
    const ModelOption& option() const { return option_; }
    const State& state() const { return state_; }

    // The action that fits an entry's state.
    static Action action(bool downloading, bool needsNewerChip, bool selectable, bool installed,
                         bool failed = false);
    Action shownAction() const { return action_; }
    QuietButton* actionButton() const { return button_; }
    TokenLabel* chipNote() const { return chipNote_; }

    bool showsDetail() const { return showsDetail_; }
    void setShowsDetail(bool shows);
    double contentOpacity() const { return state_.selectable ? 1.0 : 0.6; }

    TokenLabel* nameLabel() const { return name_; }
    TokenLabel* strengthLabel() const { return strength_; }
    Tag* atEndTag() const { return atEnd_; }
    InstallDot* installDot() const { return dot_; }
    TokenLabel* sizeLabel() const { return size_; }
    QWidget* installIndicator() const { return indicator_; }
    Scores* scores() const { return scores_; }
    LinearProgress* progressBar() const { return progress_; }
    // The failure of this entry's last download, shown under its main line until the user acts on it.
    DownloadFailureNote* failureNote() const { return failure_; }
    // Whether the install state, scores and action stand under the names, the row being too narrow for one line.
    bool statusWraps() const;
    QWidget* detail() const { return detail_; }
    Tag* warningTag() const { return warning_; }
    // The context menu: delete and show in the file manager for an installed entry; empty otherwise.
    QMenu* makeContextMenu(QWidget* parent) override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void showAction(Action action);

    ModelOption option_;
    std::shared_ptr<AppModel> model_;
    State state_;
    bool installed_ = false;
    bool showsDetail_ = false;
    Action action_ = Action::none;
    QGraphicsOpacityEffect* dimming_;
    TrailingLayout* mainLine_;
    TokenLabel* name_;
    TokenLabel* strength_;
    Tag* atEnd_;
    QWidget* indicator_;
    InstallDot* dot_;
    TokenLabel* size_;
    Scores* scores_;
    QWidget* actionFrame_;
    QuietButton* button_ = nullptr;
    TokenLabel* chipNote_ = nullptr;
    LinearProgress* progress_;
    DownloadFailureNote* failure_;
    QWidget* detail_;
    Tag* warning_;
};

}  // namespace quendel::ui
