/*
 * Builds the agent page once in the constructor and then redraws it from the settings.
 * showSettings reads the polish settings and sets each control under a QSignalBlocker, so filling
 * in a control does not write back to the model. It then calls showModels, showModes and showTrial
 * in turn. Controls change settings only through model_->updateSettings, and the watch set up at
 * the end of the constructor calls showSettings again. Only the trial state belongs to the page:
 * runTrial sets it, runs the polisher on a worker task and posts the outcome back to the main
 * thread.
 */
#include "Quendel/UI/Agent/AgentView.hpp"

#include "Quendel/Core/Polishing/Polisher.hpp"
#include "Quendel/Core/Settings/ToolModels.hpp"
#include "Quendel/Core/Support/ErrorDescription.hpp"
#include "Quendel/Localization/Localization.hpp"
#include "Quendel/UI/Agent/AdaptiveGrid.hpp"
#include "Quendel/UI/Agent/ModeCard.hpp"
#include "Quendel/UI/Binding.hpp"
#include "Quendel/UI/Design/Card.hpp"
#include "Quendel/UI/Design/QuietButton.hpp"
#include "Quendel/UI/Design/Row.hpp"
#include "Quendel/UI/Design/Shapes.hpp"
#include "Quendel/UI/Design/Stacks.hpp"
#include "Quendel/UI/Design/Switch.hpp"
#include "Quendel/UI/Design/Symbols.hpp"
#include "Quendel/UI/Design/TextField.hpp"
#include "Quendel/UI/Design/TokenLabel.hpp"
#include "Quendel/UI/Design/Typography.hpp"
#include "Quendel/UI/QtText.hpp"

#include "Platform/Concurrency/MainQueue.hpp"
#include "Platform/Concurrency/Task.hpp"

#include <QComboBox>
#include <QPainter>
#include <QPointer>
#include <QSlider>

#include <cmath>
#include <limits>

namespace quendel::ui {

namespace {

// The slider counts steps of 5 seconds, so its range 5/5 to 60/5 is 1 to 12.
constexpr int timeoutStep = 5;

// The trial's result: its text on the card colour in a rounded rectangle, padded 11.
class ResultFrame : public QWidget {
public:
    explicit ResultFrame(QWidget* parent) : QWidget(parent) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The 11 of padding comes from the margins of the stack laid inside it, not from this
        // paint.
        painter.fillPath(continuousRoundedRect(QRectF(rect()), 10), Palette::card().resolve(this));
    }
};

}  // namespace

int AgentView::wholeSeconds(double timeout) {
    // Truncation goes toward zero: 12.9 gives 12 and -3.7 gives -3.
    const double whole = std::trunc(timeout);
    // The range is checked before the cast because casting a NaN, an infinity or an out-of-range
    // double to int is undefined.
    if (!std::isfinite(whole) || whole > std::numeric_limits<int>::max() || whole < std::numeric_limits<int>::min()) {
        return 0;
    }
    return static_cast<int>(whole);
}

AgentView::AgentView(std::shared_ptr<AppModel> model, QWidget* parent) : QWidget(parent), model_(std::move(model)) {
    auto* page = verticalStack(this, 22, {4, 0, 4, 0});

    // Explanation.
    auto* explanation = new QWidget(this);
    auto* explanationStack = verticalStack(explanation, 8);
    explanationStack->addWidget(new TokenLabel(text(Phrase::agentHeading), systemFont(17, QFont::DemiBold),
                                               &Palette::label(), explanation));
    auto* body = new TokenLabel(text(Phrase::agentExplanation), systemFont(13), &Palette::secondary(), explanation);
    body->setWordWrap(true);
    explanationStack->addWidget(body);
    auto* privacy = new QWidget(explanation);
    auto* privacyRow = horizontalStack(privacy, 7, {0, 2, 0, 0});
    privacyRow->addWidget(new SymbolView("lock.fill", 11, QFont::Normal, &Palette::positive(), privacy), 0,
                          Qt::AlignVCenter);
    auto* privacyText = new TokenLabel(text(Phrase::agentPrivacy), systemFont(12), &Palette::tertiary(), privacy);
    privacyText->setWordWrap(true);
    privacyRow->addWidget(privacyText, 1, Qt::AlignVCenter);
    explanationStack->addWidget(privacy);
    page->addWidget(explanation);

    page->addWidget(new Hairline(14, this));

    // Controls.
    auto* controls = new Card(this);
    enable_ = new Switch();
    // Programmatic changes from showSettings are blocked, so only the user's toggles write here.
    QObject::connect(enable_, &QAbstractButton::toggled, this,
                     [this](bool on) { model_->updateSettings([&](Settings& s) { s.polish.isEnabled = on; }); });
    enableRow_ = new Row(text(Phrase::agentEnable), {}, true, enable_);
    controls->add(enableRow_);

    tool_ = new QComboBox();
    // The item data is the tool's raw value, read back on activation and matched by findData in
    // showSettings.
    tool_->addItem(QStringLiteral("Claude Code"), q(std::string(rawValue(PolishSettings::Tool::claude))));
    tool_->addItem(QStringLiteral("Codex CLI"), q(std::string(rawValue(PolishSettings::Tool::codex))));
    tool_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    QObject::connect(tool_, &QComboBox::activated, this, [this](int index) {
        // An unknown raw value gives an empty optional, and then nothing is written.
        const auto tool = fromRawValue<PolishSettings::Tool>(tool_->itemData(index).toString().toStdString());
        if (tool) model_->updateSettings([&](Settings& s) { s.polish.setTool(*tool); });
    });
    toolRow_ = new Row(text(Phrase::agentTool), {}, true, tool_);
    controls->add(toolRow_);

    model_picker_ = new QComboBox();
    model_picker_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // The first item carries an empty string, so choosing it writes an empty model id, which
    // modelSubtitle reads as leaving the choice to the tool's own configuration.
    QObject::connect(model_picker_, &QComboBox::activated, this, [this](int index) {
        const std::string id = model_picker_->itemData(index).toString().toStdString();
        model_->updateSettings([&](Settings& s) { s.polish.model = id; });
    });
    modelRow_ = new Row(text(Phrase::agentModel), {}, true, model_picker_);
    controls->add(modelRow_);

    timeout_ = new QSlider(Qt::Horizontal);
    timeout_->setRange(5 / timeoutStep, 60 / timeoutStep);
    timeout_->setSingleStep(1);
    timeout_->setPageStep(1);
    timeout_->setFixedWidth(180);
    QObject::connect(timeout_, &QSlider::valueChanged, this, [this](int value) {
        // valueChanged also fires while dragging, so each position passed writes the settings:
        // slider value 6 stores 30 seconds.
        model_->updateSettings([&](Settings& s) { s.polish.timeout = double(value * timeoutStep); });
    });
    timeoutRow_ = new Row(text(Phrase::agentTimeout), {}, false, timeout_);
    controls->add(timeoutRow_);
    page->addWidget(controls);

    // Modes.
    modes_ = new QWidget(this);
    auto* modesStack = verticalStack(modes_, 10);
    modesStack->addWidget(new TokenLabel(text(Phrase::agentModesTitle), Typography::rowTitle(), &Palette::label(), modes_));
    grid_ = new QWidget(modes_);
    // Constructed with grid_ as its parent widget, the layout installs itself as grid_'s layout,
    // which showModes reaches through grid_->layout().
    new AdaptiveGrid(210, 8, 8, grid_);
    modesStack->addWidget(grid_);
    page->addWidget(modes_);

    // Trial.
    check_ = new QWidget(this);
    auto* checkStack = verticalStack(check_, 10);
    auto* trialLine = new QWidget(check_);
    auto* trialRow = horizontalStack(trialLine, 10);
    checkButton_ = new QuietButton({}, QuietButton::Role::normal, trialLine);
    QObject::connect(checkButton_, &QAbstractButton::clicked, this, [this] { runTrial(); });
    trialRow->addWidget(checkButton_, 0, Qt::AlignVCenter);
    auto* sample = new TokenLabel(text(Phrase::agentSample), Typography::mono(), &Palette::tertiary(), trialLine);
    sample->setElidesAtEnd(true);
    // An ignored horizontal policy lets the sample shrink and elide instead of widening the row.
    sample->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    trialRow->addWidget(sample, 1, Qt::AlignVCenter);
    checkStack->addWidget(trialLine);
    resultFrame_ = new ResultFrame(check_);
    auto* resultStack = verticalStack(resultFrame_, 0, {11, 11, 11, 11});
    result_ = new SelectableText({}, systemFont(13), &Palette::label(), 0, resultFrame_);
    result_->setAlignment(Qt::AlignLeading | Qt::AlignTop);
    resultStack->addWidget(result_);
    checkStack->addWidget(resultFrame_);
    page->addWidget(check_);

    showSettings();
    // The watch is handed a selector for the polish part of the settings and a handler that
    // redraws the whole page.
    watch(this, model_, &AppModel::settings, [](const Settings& s) { return s.polish; },
          [this](const PolishSettings&) { showSettings(); });
}

std::string AgentView::toolCommand() const {
    // The raw value doubles as the command looked up on the system and named in messages.
    return std::string(rawValue(model_->settings().get().polish.tool()));
}

std::optional<std::filesystem::path> AgentView::located() const {
    // Empty when the polisher cannot locate the command; this gates the switch and the check
    // button.
    return model_->polisher().locate(toolCommand());
}

// With an explicit model id, the subtitle is the matching offered choice's detail, or none when
// the id is not offered. With no id, it asks for the tool's configured model: none or empty says
// the tool decides, otherwise it names the matching choice's title or the id's display name.
std::optional<std::string> AgentView::modelSubtitle() const {
    const PolishSettings& polish = model_->settings().get().polish;
    const std::vector<ToolModels::Choice> offered = ToolModels::models(polish.tool());
    auto offeredWith = [&](const std::string& id) -> const ToolModels::Choice* {
        for (const auto& choice : offered)
            if (choice.id == id) return &choice;
        return nullptr;
    };
    if (!polish.model.empty()) {
        const ToolModels::Choice* choice = offeredWith(polish.model);
        return choice ? choice->detail : std::nullopt;
    }
    const std::optional<std::string> configured = ToolModels::configuredModel(polish.tool());
    if (!configured || configured->empty()) return L(Phrase::agentModelToolDecides);
    const ToolModels::Choice* choice = offeredWith(*configured);
    return L(Phrase::agentModelAsConfiguredNamed, choice ? choice->title : ToolModels::displayName(*configured));
}

void AgentView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The agent may have been installed or configured meanwhile: everything is looked up afresh.
    showSettings();
}

void AgentView::showSettings() {
    const PolishSettings& polish = model_->settings().get().polish;
    const bool available = located().has_value();
    {
        const QSignalBlocker block(enable_);
        // The switch still shows the stored setting when the tool is missing; it is only disabled
        // below.
        enable_->setChecked(polish.isEnabled);
    }
    enable_->setEnabled(available);
    enableRow_->setSubtitle(available ? text(Phrase::agentAvailable) : q(L(Phrase::agentNotFound, toolCommand())));

    // Every part below the switch is hidden while polishing is off.
    for (QWidget* part : {static_cast<QWidget*>(toolRow_), static_cast<QWidget*>(modelRow_),
                          static_cast<QWidget*>(timeoutRow_), modes_, check_}) {
        part->setVisible(polish.isEnabled);
    }
    {
        const QSignalBlocker block(tool_);
        // findData gives -1 when nothing matches, which clears the selection.
        tool_->setCurrentIndex(tool_->findData(q(toolCommand())));
    }
    // The tool row asks for the path itself.
    const auto path = model_->polisher().locate(toolCommand());
    toolRow_->setSubtitle(path ? std::optional<QString>(q(L(Phrase::agentFoundAt, path->string()))) : std::nullopt);

    showModels();
    {
        const QSignalBlocker block(timeout_);
        // The stored value is clamped to the slider's range and rounded to a step: 32 seconds
        // gives 6.4, then 6, so the slider shows 30 while the subtitle still says 32.
        timeout_->setValue(static_cast<int>(std::lround(std::clamp(polish.timeout, 5.0, 60.0) / timeoutStep)));
    }
    timeoutRow_->setSubtitle(q(L(Phrase::agentTimeoutHint, wholeSeconds(polish.timeout))));
    showModes();
    showTrial();
}

void AgentView::showModels() {
    const PolishSettings& polish = model_->settings().get().polish;
    const QSignalBlocker block(model_picker_);
    // The list is rebuilt each time because the offered models depend on the chosen tool.
    model_picker_->clear();
    model_picker_->addItem(text(Phrase::agentModelAsConfigured), QString());
    const std::vector<ToolModels::Choice> offered = ToolModels::models(polish.tool());
    // The separator goes in only when offered models follow the first item.
    if (!offered.empty()) model_picker_->insertSeparator(1);
    for (const auto& choice : offered) model_picker_->addItem(q(choice.title), q(choice.id));
    // A model that is not offered selects nothing.
    model_picker_->setCurrentIndex(model_picker_->findData(q(polish.model)));
    const auto subtitle = modelSubtitle();
    modelRow_->setSubtitle(subtitle ? std::optional<QString>(q(*subtitle)) : std::nullopt);
}

void AgentView::showModes() {
    const PolishSettings& polish = model_->settings().get().polish;
    // Built-in modes come first and custom modes after, in the order the cards are laid out.
    std::vector<PolishMode> modes = PolishMode::builtIn();
    modes.insert(modes.end(), polish.customModes.begin(), polish.customModes.end());
    // Cards are rebuilt only when the count or any mode differs, so a change of selection only
    // restyles the existing cards.
    const bool same = modes.size() == modeCards_.size() &&
                      std::equal(modes.begin(), modes.end(), modeCards_.begin(),
                                 [](const PolishMode& mode, const ModeCard* card) { return card->mode() == mode; });
    if (!same) {
        for (ModeCard* card : modeCards_) {
            grid_->layout()->removeWidget(card);
            card->hide();
            // deleteLater defers destruction to the event loop, so a card whose own click led here
            // is not destroyed while its signal runs.
            card->deleteLater();
        }
        modeCards_.clear();
        for (const PolishMode& mode : modes) {
            auto* card = new ModeCard(mode, grid_);
            // The id is copied because mode is a loop reference that does not outlive this pass.
            const std::string id = mode.id;
            QObject::connect(card, &QAbstractButton::clicked, this,
                             [this, id] { model_->updateSettings([&](Settings& s) { s.polish.modeID = id; }); });
            grid_->layout()->addWidget(card);
            modeCards_.push_back(card);
        }
    }
    // A mode id that matches no card leaves every card unselected.
    for (ModeCard* card : modeCards_) card->setSelected(card->mode().id == polish.modeID);
}

void AgentView::showTrial() {
    const bool available = located().has_value();
    // While a trial runs, the button shows the checking text; otherwise it names the current mode.
    checkButton_->setText(trying_ ? text(Phrase::agentChecking)
                                  : q(L(Phrase::agentCheck, model_->settings().get().polish.mode().title)));
    // The text width changes, so the layout is told to measure the button again.
    checkButton_->updateGeometry();
    // The button is disabled while trying or when the tool cannot be found.
    checkButton_->setEnabled(!trying_ && available);
    // The result stays hidden until a trial finishes, and runTrial clears it at the start.
    resultFrame_->setVisible(trial_.has_value());
    if (trial_) {
        result_->setPlainText(q(*trial_));
        result_->setColor(trialFailed_ ? &Palette::attention() : &Palette::label());
    }
}

void AgentView::runTrial() {
    // The busy state and cleared result are shown before the work starts, so the button cannot be
    // pressed again meanwhile.
    trying_ = true;
    trial_.reset();
    showTrial();

    const ContextMark mark = ContextMark::screenshot(std::filesystem::path(L(Phrase::agentSampleShotName)), 1.0);
    const std::string sample = L(Phrase::agentSample);
    // The mark, sample and settings are copied here, so the worker reads nothing from the page or
    // the live settings.
    const PolishSettings settings = model_->settings().get().polish;
    // The QPointer becomes null if the page is destroyed before the result arrives.
    QPointer<AgentView> self(this);
    // The model is held so that its polisher outlives the run, even when the page goes first.
    platform::Task::run([self, model = model_, mark, sample, settings](std::stop_token) mutable {
        std::optional<std::string> answer;
        std::string failure;
        try {
            // The same single screenshot mark passed to polished is passed to restore on its
            // answer.
            answer = Polisher::restore(model->polisher().polished(sample, {mark}, settings), {mark});
        } catch (const std::exception& error) {
            // A thrown error becomes the result text instead of an answer.
            failure = describe(error);
        }
        // The model is let go on the main thread, where it lives.
        platform::MainQueue::shared().post([self, model = std::move(model), answer, failure]() mutable {
            // The model is released before self is checked, so it is let go on the main thread
            // even when the page is gone.
            model.reset();
            if (!self) return;
            self->trial_ = answer ? *answer : failure;
            // A failure is shown in the attention colour by showTrial.
            self->trialFailed_ = !answer;
            self->trying_ = false;
            self->showTrial();
        });
    });
}

}  // namespace quendel::ui
