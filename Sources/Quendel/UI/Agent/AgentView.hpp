#pragma once

#include "Quendel/Core/App/AppModel.hpp"

#include <QWidget>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QComboBox;
class QSlider;

namespace quendel::ui {

class ModeCard;
class QuietButton;
class Row;
class SelectableText;
class Switch;
class TokenLabel;

// The agent page: whether dictations are polished by the user's command-line agent, which agent and model, how long
// to wait and which mode shapes the text, with a trial run of the current choice on a built-in sample. Every control
// writes the polishing settings through the model; only the trial's result belongs to the page.
class AgentView : public QWidget {
public:
    explicit AgentView(std::shared_ptr<AppModel> model, QWidget* parent = nullptr);

    // The whole seconds a timeout shows (truncated; a value beyond whole numbers shows as 0).
    static int wholeSeconds(double timeout);

    // Starts a trial of the current settings on the sample and returns at once.
    void runTrial();

    bool trying() const { return trying_; }
    const std::optional<std::string>& trial() const { return trial_; }
    bool trialFailed() const { return trialFailed_; }

    Switch* enableSwitch() const { return enable_; }
    Row* enableRow() const { return enableRow_; }
    Row* toolRow() const { return toolRow_; }
    QComboBox* toolPicker() const { return tool_; }
    Row* modelRow() const { return modelRow_; }
    QComboBox* modelPicker() const { return model_picker_; }
    Row* timeoutRow() const { return timeoutRow_; }
    QSlider* timeoutSlider() const { return timeout_; }
    QWidget* modesSection() const { return modes_; }
    const std::vector<ModeCard*>& modeCards() const { return modeCards_; }
    QWidget* checkSection() const { return check_; }
    QuietButton* checkButton() const { return checkButton_; }
    SelectableText* resultPanel() const { return result_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    std::string toolCommand() const;
    std::optional<std::filesystem::path> located() const;
    std::optional<std::string> modelSubtitle() const;
    void showSettings();
    void showModels();
    void showModes();
    void showTrial();

    std::shared_ptr<AppModel> model_;
    std::optional<std::string> trial_;
    bool trialFailed_ = false;
    bool trying_ = false;

    Switch* enable_;
    Row* enableRow_;
    Row* toolRow_;
    QComboBox* tool_;
    Row* modelRow_;
    QComboBox* model_picker_;
    Row* timeoutRow_;
    QSlider* timeout_;
    QWidget* modes_;
    QWidget* grid_;
    std::vector<ModeCard*> modeCards_;
    QWidget* check_;
    QuietButton* checkButton_;
    QWidget* resultFrame_;
    SelectableText* result_;
};

}  // namespace quendel::ui
