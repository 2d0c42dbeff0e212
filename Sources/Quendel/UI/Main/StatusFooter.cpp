/*
 * Builds the sidebar's status footer: a hairline, a row of a coloured dot and the status line, a
 * row of the dictation hotkey's keycap and a hint, and at times an update row with an Install
 * button or a download bar. showStatus, showHotkey and showUpdate each refill their own part from
 * the AppModel; the constructor runs each once, then model watches run them again. The static
 * helpers work out the dot's colour and the text from plain inputs, and showStatus combines them,
 * letting a download or missing model replace the idle model name.
 */
#include "Quendel/UI/Main/StatusFooter.hpp"

#include "Quendel/UI/Design/Stacks.hpp"
#include "Quendel/Core/Hotkeys/Hotkey.hpp"
#include "Quendel/Localization/Localization.hpp"
#include "Quendel/UI/Binding.hpp"
#include "Quendel/UI/Design/Card.hpp"
#include "Quendel/UI/Design/Keycap.hpp"
#include "Quendel/UI/Design/Shapes.hpp"
#include "Quendel/UI/Design/Symbols.hpp"
#include "Quendel/UI/Design/TokenLabel.hpp"
#include "Quendel/UI/Design/Typography.hpp"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QPainter>
#include <QProgressBar>
#include <QVBoxLayout>

#include <cmath>

namespace quendel::ui {

namespace {

// The status dot: a 7 × 7 circle in the footer's indicator colour.
class Dot : public QWidget {
public:
    // Reads the colour through the footer's indicator_ pointer, so showStatus only swaps that
    // pointer and asks for a repaint.
    Dot(const DynamicColor* const* color, QWidget* parent) : QWidget(parent), color_(color) { setFixedSize(7, 7); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush((*color_)->resolve(this));
        painter.drawEllipse(QRectF(rect()));
    }

private:
    const DynamicColor* const* color_;
};

// The plain button that offers the release: arrow, version, a gap and "Install" on a rounded selection fill.
class InstallButton : public QAbstractButton {
public:
    InstallButton(const std::string& version, QWidget* parent) : QAbstractButton(parent) {
        auto* layout = horizontalStack(this, 6, {8, 6, 8, 6});
        auto* arrow = new SymbolView("arrow.down.circle.fill", 11, QFont::Normal, &Palette::attention(), this);
        auto* versionLabel = new TokenLabel(QString::fromStdString(version), systemFont(11.5, QFont::Normal, FontDesign::rounded),
                                            &Palette::secondary(), this);
        auto* install = new TokenLabel(QString::fromStdString(L(Phrase::updateInstall)),
                                       systemFont(11.5, QFont::Medium), &Palette::label(), this);
        for (QWidget* part : std::initializer_list<QWidget*>{arrow, versionLabel, install}) {
            // Clicks on the arrow and labels go through to the button.
            part->setAttribute(Qt::WA_TransparentForMouseEvents);
        }
        layout->addWidget(arrow);
        layout->addWidget(versionLabel);
        layout->addStretch(1);
        layout->addWidget(install);
        // The text is never painted, as paintEvent draws only the fill; the labels show the words
        // and this keeps the button's own text in step with them.
        setText(QString::fromStdString(L(Phrase::updateInstall)));
        setCursor(Qt::PointingHandCursor);
    }
    // The size comes from the layout of the three parts and their margins.
    QSize sizeHint() const override { return layout()->sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillPath(continuousRoundedRect(QRectF(rect()), 7), Palette::selection().resolve(this));
    }
};

// Moves content into a new holder with the given margins and returns the holder, which the caller
// adds to a layout.
QWidget* padded(QWidget* content, int left, int top, int right, int bottom, QWidget* parent) {
    auto* holder = new QWidget(parent);
    auto* layout = horizontalStack(holder, 0, {left, top, right, bottom});
    content->setParent(holder);
    layout->addWidget(content);
    return holder;
}

}  // namespace

const DynamicColor& StatusFooter::indicatorColor(const AppModel::Phase& phase, bool hotkeysBound) {
    using Kind = AppModel::Phase::Kind;
    switch (phase.kind) {
    // Idle is positive only with the hotkeys bound; an unbound hotkey makes it the attention
    // colour.
    case Kind::idle: return hotkeysBound ? Palette::positive() : Palette::attention();
    case Kind::listening: return Palette::negative();
    case Kind::loadingModel:
    case Kind::preparingModel:
    case Kind::transcribing:
    case Kind::polishing: return Palette::attention();
    }
    return Palette::attention();
}

std::string StatusFooter::statusLine(const AppModel::Phase& phase, const HotkeyStatus& hotkeys,
                                     const std::string& modelName) {
    using Kind = AppModel::Phase::Kind;
    switch (phase.kind) {
    case Kind::loadingModel:
        // Truncated toward zero: 0.999 is still 99 percent.
        return L(Phrase::statusLoadingModel, static_cast<int>(std::trunc(phase.fraction * 100)));
    case Kind::preparingModel: return L(Phrase::statusPreparingModel);
    case Kind::listening: return L(Phrase::statusListening);
    case Kind::transcribing: return L(Phrase::statusTranscribing);
    case Kind::polishing: return L(Phrase::statusPolishing);
    // Idle shows the model's name when the hotkeys work, otherwise what is said of them.
    case Kind::idle: return hotkeys.isBound() ? modelName : hotkeys.summary();
    }
    return {};
}

std::string StatusFooter::modelName(const AppModel& model) {
    const ModelOption& option = model.catalogue().option(model.settings().get().modelID);
    // The name phrase as it stands, without formatting.
    if (option.nameKey) return std::string(phraseText(*option.nameKey));
    return option.catalogueName;
}

std::optional<std::string> StatusFooter::modelStanding(const AppModel& model) {
    const ModelOption& option = model.catalogue().option(model.settings().get().modelID);
    const auto& downloads = model.downloads().get();
    // downloads maps an option's id to its fraction; 0.42 for the chosen model shows 42.
    if (const auto running = downloads.find(option.id); running != downloads.end()) {
        return L(Phrase::statusDownloadingModel, static_cast<int>(std::trunc(running->second * 100)));
    }
    // Not downloading and not on disk: the model is reported missing.
    if (!model.catalogue().isInstalled(option)) return L(Phrase::statusModelMissing);
    // nullopt means the model is installed and nothing replaces its name.
    return std::nullopt;
}

StatusFooter::StatusFooter(std::shared_ptr<AppModel> model, QWidget* parent)
    : QWidget(parent), model_(std::move(model)), indicator_(&Palette::positive()) {
    stack_ = verticalStack(this, 7);
    stack_->addWidget(new Hairline(0, this));

    auto* statusRow = new QWidget(this);
    auto* statusLayout = horizontalStack(statusRow, 7);
    dot_ = new Dot(&indicator_, statusRow);
    status_ = new TokenLabel({}, systemFont(12.5, QFont::Medium), &Palette::label(), statusRow);
    status_->setElidesInMiddle(false);
    // What is said of the hotkeys may be longer than the sidebar is wide: it wraps rather than being cut.
    status_->setWordWrap(true);
    statusLayout->addWidget(dot_, 0, Qt::AlignVCenter);
    statusLayout->addWidget(status_, 1, Qt::AlignVCenter);
    // Fourteen on each side and ten above; nothing below, as the hotkey row follows.
    stack_->addWidget(padded(statusRow, 14, 10, 14, 0, this));

    auto* hotkeyRow = new QWidget(this);
    auto* hotkeyLayout = horizontalStack(hotkeyRow, 6);
    hotkey_ = new Keycap({}, hotkeyRow);
    hotkey_->setFont(systemFont(11, QFont::Medium, FontDesign::rounded));
    hint_ = new TokenLabel({}, systemFont(11.5), &Palette::tertiary(), hotkeyRow);
    hotkeyLayout->addWidget(hotkey_, 0, Qt::AlignVCenter);
    hotkeyLayout->addWidget(hint_, 1, Qt::AlignVCenter);
    // Kept so that showUpdate can change the bottom margin between 14 and 8.
    hotkeyRow_ = padded(hotkeyRow, 14, 0, 14, 14, this);
    stack_->addWidget(hotkeyRow_);

    showStatus();
    showHotkey();
    showUpdate();

    watch(this, model_, &AppModel::phase, [this](const AppModel::Phase&) { showStatus(); });
    watch(this, model_, &AppModel::hotkeyStatus, [this](const HotkeyStatus&) { showStatus(); });
    watch(this, model_, &AppModel::downloads, [this](const auto&) { showStatus(); });
    watch(this, model_, &AppModel::modelsRevision, [this](std::int64_t) { showStatus(); });
    // The status names the model and both texts are localized, so either change refills both rows.
    watch(this, model_, &AppModel::settings,
          [](const Settings& s) { return std::make_pair(s.modelID, s.interfaceLanguage); },
          [this](const auto&) {
              showStatus();
              showHotkey();
          });
    watch(this, model_, &AppModel::settings, [](const Settings& s) { return s.dictateHotkey; },
          [this](const std::string&) { showHotkey(); });
    watch(this, model_, &AppModel::update, [this](const UpdateState&) { showUpdate(); });
}

QString StatusFooter::shownStatus() const { return status_->text(); }
QString StatusFooter::shownHotkey() const { return hotkey_->text(); }
QString StatusFooter::shownHint() const { return hint_->text(); }

int StatusFooter::hotkeyRowPadding() const {
    return hotkeyRow_->layout()->contentsMargins().bottom();
}

void StatusFooter::showStatus() {
    const auto& phase = model_->phase().get();
    const HotkeyStatus& hotkeys = model_->hotkeyStatus().get();
    // The colour from indicatorColor, which the standing below may override.
    indicator_ = &indicatorColor(phase, hotkeys.isBound());
    std::string line = statusLine(phase, hotkeys, modelName(*model_));
    // An idle footer never calls a model ready that is not on disk yet; a hotkey that does not work is said first.
    if (phase.is(AppModel::Phase::Kind::idle) && hotkeys.isBound()) {
        if (auto standing = modelStanding(*model_)) {
            indicator_ = &Palette::attention();
            line = std::move(*standing);
        }
    }
    status_->setText(QString::fromStdString(line));
    // The dot reads the indicator pointer when it paints, so it is repainted by hand.
    dot_->update();
}

void StatusFooter::showHotkey() {
    hotkey_->setText(QString::fromStdString(Hotkey::display(model_->settings().get().dictateHotkey)));
    hint_->setText(QString::fromStdString(L(Phrase::sidebarSpeakHint)));
}

void StatusFooter::showUpdate() {
    const UpdateState& update = model_->update().get();
    // With a release known the hotkey row closes to 8 at the bottom, as an update row follows.
    const int padding = update.release() ? 8 : 14;
    auto margins = hotkeyRow_->layout()->contentsMargins();
    margins.setBottom(padding);
    hotkeyRow_->layout()->setContentsMargins(margins);

    QWidget* old = updateWidget_;
    // The members are cleared before the new row is built, so none of them points into the old
    // widget once it is retired.
    updateWidget_ = nullptr;
    installButton_ = nullptr;
    downloadBar_ = nullptr;
    updateRow_ = UpdateRow::none;

    // Install shows only when a release is available and known; other kinds leave no update row.
    if (update.kind == UpdateState::Kind::available && update.release()) {
        auto* button = new InstallButton(update.release()->version, this);
        // The lambda keeps its own copy of the model pointer rather than capturing the footer.
        QObject::connect(button, &QAbstractButton::clicked, this, [model = model_] { model->installUpdate(); });
        installButton_ = button;
        updateWidget_ = padded(button, 14, 0, 14, 14, this);
        updateRow_ = UpdateRow::install;
    } else if (update.kind == UpdateState::Kind::downloading) {
        auto* row = new QWidget(this);
        auto* layout = horizontalStack(row, 7);
        downloadBar_ = fractionBar(update.fraction, 70, row);
        layout->addWidget(downloadBar_, 0, Qt::AlignVCenter);
        layout->addWidget(new TokenLabel(QString::fromStdString(L(Phrase::updateDownloading)), systemFont(11.5),
                                         &Palette::tertiary(), row),
                          1, Qt::AlignVCenter);
        updateWidget_ = padded(row, 14, 0, 14, 14, this);
        updateRow_ = UpdateRow::downloading;
    }
    // Added at the end of the stack, under the hotkey row.
    if (updateWidget_) stack_->addWidget(updateWidget_);
    // The keyboard focus of a pressed Install stays in the footer.
    if (old) retireView(stack_, old, updateWidget_);
}

// Draws nothing, so the sidebar colour that MainView paints shows through.
void StatusFooter::paintEvent(QPaintEvent*) {}

}  // namespace quendel::ui
