#include "Quendel/UI/Onboarding/OnboardingView.hpp"

#include "Quendel/UI/Design/Stacks.hpp"
#include "Quendel/Core/Hotkeys/Hotkey.hpp"
#include "Quendel/Localization/Localization.hpp"
#include "Quendel/Localization/ProductName.hpp"
#include "Quendel/UI/Binding.hpp"
#include "Quendel/UI/Design/Card.hpp"
#include "Quendel/UI/Design/LinearProgress.hpp"
#include "Quendel/UI/Design/QuietButton.hpp"
#include "Quendel/UI/Design/Symbols.hpp"
#include "Quendel/UI/Design/TokenLabel.hpp"
#include "Quendel/UI/Design/Typography.hpp"
#include "Quendel/UI/Main/Toast.hpp"
#include "Quendel/UI/Models/DownloadFailureNote.hpp"
#include "Quendel/UI/QtText.hpp"

#include <QCloseEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QPainter>
#include <QScrollBar>
#include <QScrollArea>
#include <QVBoxLayout>

#include <cmath>
#include <tuple>

namespace quendel::ui {

namespace {

// The onboarding's texts stand as the phrase tables have them, without formatting.
QString raw(Phrase phrase) { return q(phraseText(phrase)); }

// How to dictate, with the dictation hotkey as it is set and in the way its mode works; unless the hotkey is
// bound, what the sidebar and the settings page say of it too.
QString readyHint(const Settings& settings, HotkeyMode mode, const HotkeyStatus& hotkeys) {
    const Phrase hint = mode == HotkeyMode::hold ? Phrase::onboardingReadyHint : Phrase::onboardingReadyHintToggle;
    std::string text = L(hint, Hotkey::display(settings.dictateHotkey));
    if (!hotkeys.isBound()) text.append("\n").append(hotkeys.summary());
    return q(text);
}

bool microphoneGranted(const AppModel& model) {
    return model.micPermission().get() == AudioDevices::Permission::granted &&
           model.microphoneCheck().get() == AudioDevices::InputCheck::ready;
}

// What the microphone row lacks, once a test recording has said.
std::optional<Phrase> microphoneMissing(const AppModel& model) {
    if (model.micPermission().get() != AudioDevices::Permission::granted) return std::nullopt;
    const auto check = model.microphoneCheck().get();
    if (check == AudioDevices::InputCheck::noSource) return Phrase::permMicrophoneNoSource;
    if (check == AudioDevices::InputCheck::silent) return Phrase::permMicrophoneSilent;
    return std::nullopt;
}

// What pasting into other applications lacks in this session.
std::optional<Phrase> pastingMissing(const AppModel& model) {
    switch (model.postingReadiness().get()) {
        case platform::desktop::PostingReadiness::noDisplay: return Phrase::permPasteNoDisplay;
        case platform::desktop::PostingReadiness::noXTest: return Phrase::permPasteNoXTest;
        case platform::desktop::PostingReadiness::noWaylandRoad: return Phrase::permPasteNoWaylandRoad;
        case platform::desktop::PostingReadiness::awaitingConsent: return Phrase::permPasteAnswerDialog;
        case platform::desktop::PostingReadiness::declined: return Phrase::permPasteDeclined;
        case platform::desktop::PostingReadiness::ready: break;
    }
    return std::nullopt;
}

void retire(QWidget* widget) {
    if (!widget) return;
    if (QWidget* parent = widget->parentWidget(); parent && parent->layout()) parent->layout()->removeWidget(widget);
    widget->hide();
    widget->deleteLater();
}

// The steps' scroll view asks for the whole height of its content at its width, so the sheet can grow to show
// every step in any language; it still scrolls when the sheet may not grow that far.
class FittingScroll : public QScrollArea {
public:
    using QScrollArea::QScrollArea;
    QSize sizeHint() const override {
        const QWidget* content = widget();
        if (!content) return QScrollArea::sizeHint();
        // As wide as the sheet it spans, also before it is first laid out, less room for a scroll bar: texts
        // wrapped that little narrower are never shorter, so the content fits without one. Wrapped texts may
        // answer for their height at a width below their preferred size: the taller of the two counts.
        const int sheet = parentWidget() ? parentWidget()->width() : content->sizeHint().width();
        const int width = sheet - verticalScrollBar()->sizeHint().width();
        const int height = std::max(content->hasHeightForWidth() ? content->heightForWidth(width) : 0,
                                    content->sizeHint().height());
        return {width, height};
    }
    QSize minimumSizeHint() const override { return {0, 0}; }
};

// The step's badge: a 20 × 20 circle, green with a white checkmark once done, else the number on the card colour.
class Badge : public QWidget {
public:
    Badge(int number, const bool* done, QWidget* parent) : QWidget(parent), number_(number), done_(done) {
        setFixedSize(20, 20);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush((*done_ ? Palette::positive() : Palette::card()).resolve(this));
        painter.drawEllipse(QRectF(rect()));
        if (*done_) {
            Symbols::paint(painter, "checkmark", QRectF(rect()), Qt::white, 10, QFont::Bold);
        } else {
            painter.setFont(systemFont(11, QFont::DemiBold));
            painter.setPen(Palette::secondary().resolve(this));
            painter.drawText(rect(), Qt::AlignCenter, QString::number(number_));
        }
    }

private:
    int number_;
    const bool* done_;
};

}  // namespace

// ---- Step

Step::Step(int number, const QString& title, QWidget* content, QWidget* parent)
    : QWidget(parent), number_(number), content_(content) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* card = new Card(this);
    outer->addWidget(card);
    auto* inner = new QWidget(card);
    auto* stack = verticalStack(inner, 12, {4, 4, 4, 4});
    auto* header = new QWidget(inner);
    auto* headerLayout = horizontalStack(header, 9);
    badge_ = new Badge(number_, &done_, header);
    headerLayout->addWidget(badge_, 0, Qt::AlignVCenter);
    headerLayout->addWidget(new TokenLabel(title, Typography::rowTitle(), &Palette::label(), header), 1,
                            Qt::AlignVCenter);
    stack->addWidget(header);
    content_->setParent(inner);
    stack->addWidget(content_);
    card->add(inner);
    dimming_ = new QGraphicsOpacityEffect(this);
    dimming_->setOpacity(1);
    setGraphicsEffect(dimming_);
}

void Step::setDone(bool done) {
    if (done_ == done) return;
    done_ = done;
    // A finished step collapses to its header.
    content_->setVisible(!done);
    dimming_->setOpacity(done ? 0.62 : 1.0);
    badge_->update();
}

double Step::opacity() const { return dimming_->opacity(); }

void Step::paintEvent(QPaintEvent*) {}

// ---- Onboarding view

bool OnboardingView::permissionsDone(const AppModel& model) {
    return microphoneGranted(model) && model.accessibilityTrusted().get();
}

bool OnboardingView::allDone(const AppModel& model) {
    const ModelOption& proposed = model.catalogue().option(model.settings().get().modelID);
    return permissionsDone(model) && model.catalogue().isInstalled(proposed);
}

OnboardingView::OnboardingView(std::shared_ptr<AppModel> model, std::function<void()> close, QWidget* parent)
    : QWidget(parent), model_(std::move(model)), close_(std::move(close)) {
    setFixedWidth(520);
    setMaximumHeight(620);
    auto* sheet = verticalStack(this, 0);

    auto* header = new QWidget(this);
    auto* headerLayout = verticalStack(header, 6, {20, 20, 20, 20});
    title_ = new TokenLabel({}, systemFont(19, QFont::DemiBold), &Palette::label(), header);
    title_->setWordWrap(true);
    hint_ = new TokenLabel({}, Typography::subtitle(), &Palette::secondary(), header);
    hint_->setWordWrap(true);
    headerLayout->addWidget(title_);
    headerLayout->addWidget(hint_);
    sheet->addWidget(header);
    sheet->addWidget(new Hairline(0, this));

    auto* scroll = new FittingScroll(this);
    scroll_ = scroll;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* steps = new QWidget(scroll);
    auto* stepsLayout = verticalStack(steps, 10, {20, 20, 20, 20});

    auto* permissionRows = new QWidget();
    auto* permissionLayout = verticalStack(permissionRows, 8);
    permissionLayout->addWidget(permissionRow(Phrase::permMicrophone, Phrase::permMicrophoneWhy, microphone_));
    permissionLayout->addWidget(permissionRow(Phrase::permAccessibility, Phrase::permAccessibilityWhy, accessibility_));
    permissions_ = new Step(1, raw(Phrase::onboardingStepPermissions), permissionRows, steps);
    stepsLayout->addWidget(permissions_);

    auto* modelContent = new QWidget();
    auto* modelStack = verticalStack(modelContent, 8);
    auto* modelRow = new QWidget(modelContent);
    modelStack->addWidget(modelRow);
    auto* modelLayout = horizontalStack(modelRow, 10);
    auto* column = new QWidget(modelRow);
    auto* columnLayout = verticalStack(column, 2);
    modelName_ = new TokenLabel({}, Typography::rowTitle(), &Palette::label(), column);
    auto* modelHint = new TokenLabel(raw(Phrase::onboardingModelHint), systemFont(12), &Palette::tertiary(), column);
    modelHint->setWordWrap(true);
    columnLayout->addWidget(modelName_);
    columnLayout->addWidget(modelHint);
    modelLayout->addWidget(column, 1, Qt::AlignVCenter);
    modelTrailing_ = new QWidget(modelRow);
    auto* trailingLayout = new QHBoxLayout(modelTrailing_);
    trailingLayout->setContentsMargins(0, 0, 0, 0);
    modelLayout->addWidget(modelTrailing_, 0, Qt::AlignVCenter);
    failure_ = new DownloadFailureNote(model_, modelContent);
    modelStack->addWidget(failure_);
    modelStep_ = new Step(2, raw(Phrase::onboardingStepModel), modelContent, steps);
    stepsLayout->addWidget(modelStep_);
    stepsLayout->addStretch(1);
    scroll->setWidget(steps);
    for (QWidget* layer : {static_cast<QWidget*>(scroll), scroll->viewport(), steps}) clearBackground(layer);
    sheet->addWidget(scroll, 1);
    sheet->addWidget(new Hairline(0, this));

    footerRow_ = new QWidget(this);
    auto* footerLayout = new QHBoxLayout(footerRow_);
    footerLayout->setContentsMargins(16, 16, 16, 16);
    footerLayout->addStretch(1);
    sheet->addWidget(footerRow_);
    // The sheet covers the main window: the model's messages (a granted permission) show here, over the bottom
    // of the steps. A failed download stays in its step instead.
    toast_ = new Toast(model_, scroll);

    render();
    const auto rerender = [this](const auto&) { render(); };
    watch(this, model_, &AppModel::micPermission, rerender);
    watch(this, model_, &AppModel::accessibilityTrusted, rerender);
    watch(this, model_, &AppModel::microphoneCheck, rerender);
    watch(this, model_, &AppModel::postingReadiness, rerender);
    watch(this, model_, &AppModel::hotkeyStatus, rerender);
    watch(this, model_, &AppModel::desktopRoads, rerender);
    watch(this, model_, &AppModel::downloads, rerender);
    watch(this, model_, &AppModel::downloadFailures, rerender);
    watch(this, model_, &AppModel::modelsRevision, rerender);
    watch(this, model_, &AppModel::settings,
          [](const Settings& s) { return std::tuple(s.modelID, s.interfaceLanguage, s.dictateHotkey, s.hotkeyMode); },
          rerender);
}

QWidget* OnboardingView::permissionRow(Phrase title, Phrase why, PermissionLine& line) {
    auto* row = new QWidget();
    auto* layout = horizontalStack(row, 10);
    auto* column = new QWidget(row);
    auto* columnLayout = verticalStack(column, 2);
    columnLayout->addWidget(new TokenLabel(raw(title), Typography::rowTitle(), &Palette::label(), column));
    auto* explanation = new TokenLabel(raw(why), systemFont(12), &Palette::tertiary(), column);
    explanation->setWordWrap(true);
    columnLayout->addWidget(explanation);
    line.missing = new TokenLabel({}, systemFont(12), &Palette::attention(), column);
    line.missing->setWordWrap(true);
    line.missing->hide();
    columnLayout->addWidget(line.missing);
    layout->addWidget(column, 1, Qt::AlignTop);
    line.status = new QWidget(row);
    auto* statusLayout = new QHBoxLayout(line.status);
    statusLayout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(line.status, 0, Qt::AlignTop);
    return row;
}

QString OnboardingView::headerTitle() const { return title_->text(); }
bool OnboardingView::showsHint() const { return !hint_->isHidden(); }
QString OnboardingView::hintText() const { return hint_->text(); }

QuietButton* OnboardingView::grantButton(int row) const {
    return (row == 0 ? microphone_ : accessibility_).button;
}

TokenLabel* OnboardingView::grantedMark(int row) const {
    return (row == 0 ? microphone_ : accessibility_).mark;
}

TokenLabel* OnboardingView::missingNote(int row) const {
    return (row == 0 ? microphone_ : accessibility_).missing;
}

void OnboardingView::render() {
    const bool done = allDone(*model_);
    title_->setText(raw(done ? Phrase::onboardingReady : Phrase::onboardingTitle));
    hint_->setText(readyHint(model_->settings().get(), model_->effectiveHotkeyMode(), model_->hotkeyStatus().get()));
    hint_->setVisible(done);
    permissions_->setDone(permissionsDone(*model_));
    // Access to the microphone is the desktop's to give; what a test recording found wrong with the input is
    // said beside it, with a button that records again once it is mended, never one that asks for access again.
    const auto micMissing = microphoneMissing(*model_);
    const bool micAccess = model_->micPermission().get() == AudioDevices::Permission::granted;
    std::weak_ptr<AppModel> weak = model_;
    std::function<void()> micAction = [weak] {
        if (auto model = weak.lock()) model->checkMicrophone();
    };
    if (!micAccess) {
        micAction = [weak] {
            auto model = weak.lock();
            if (!model) return;
            // The answer first, then a fresh test recording of what the user may have mended.
            model->requestMicrophone([weak] {
                if (auto again = weak.lock()) again->checkMicrophone();
            });
        };
    }
    renderPermission(microphone_, micAccess && !micMissing, micMissing, micMissing ? Phrase::permCheckAgain : Phrase::permAllow,
                     std::move(micAction));
    renderPermission(accessibility_, model_->accessibilityTrusted().get(), pastingMissing(*model_), Phrase::permAllow,
                     [model = model_] { model->requestAccessibility(); });
    renderModel();
    renderFooter();
    fitWindow();
}

QSize OnboardingView::sizeHint() const {
    const int height = layout()->hasHeightForWidth() ? layout()->heightForWidth(width())
                                                     : layout()->sizeHint().height();
    return {width(), std::min(height, maximumHeight())};
}

void OnboardingView::fitWindow() {
    updateGeometry();
    QWidget* sheet = window();
    if (sheet == this || !sheet->layout() || sheet->layout()->indexOf(this) < 0) return;
    // Measured afresh: the steps' heights change with what they show (a note that comes later, a bar for a
    // button, a step that collapses), and the layouts keep the size the scroll view asked for until it says it
    // changed. A widget shown or hidden deep in a step tells the layouts above it one turn of the event loop
    // per level, so they are brought up to date here, the innermost first (a parent follows its children in
    // the reversed list).
    const QList<QWidget*> inside = findChildren<QWidget*>();
    for (auto widget = inside.crbegin(); widget != inside.crend(); ++widget)
        if (QLayout* own = (*widget)->layout()) own->activate();
    scroll_->updateGeometry();
    layout()->invalidate();
    sheet->layout()->activate();
    const int height = sizeHint().height();
    if (sheet->height() != height) sheet->resize(sheet->width(), height);
}

void OnboardingView::renderPermission(PermissionLine& line, bool granted, std::optional<Phrase> missing, Phrase action,
                                      std::function<void()> act) {
    const bool saysMissing = !granted && missing.has_value();
    line.missing->setText(saysMissing ? raw(*missing) : QString());
    line.missing->setVisible(saysMissing);
    if (line.built && line.granted == granted && (granted || line.action == action)) return;
    line.built = true;
    line.granted = granted;
    line.action = action;
    retire(line.button);
    retire(line.mark);
    line.button = nullptr;
    line.mark = nullptr;
    if (granted) {
        line.mark = new TokenLabel(raw(Phrase::permGranted), systemFont(12), &Palette::secondary(), line.status);
        line.status->layout()->addWidget(line.mark);
    } else {
        line.button = new QuietButton(raw(action), QuietButton::Role::normal, line.status);
        QObject::connect(line.button, &QAbstractButton::clicked, this, std::move(act));
        line.status->layout()->addWidget(line.button);
    }
}

void OnboardingView::renderModel() {
    const ModelOption& proposed = model_->catalogue().option(model_->settings().get().modelID);
    modelName_->setText(q(proposed.nameKey ? phraseText(*proposed.nameKey) : std::string_view(proposed.catalogueName)));
    const bool installed = model_->catalogue().isInstalled(proposed);
    modelStep_->setDone(installed);
    failure_->showFailureOf(proposed.id);
    const bool failed = failure_->shown();

    const auto& downloads = model_->downloads().get();
    const auto running = downloads.find(proposed.id);
    if (running != downloads.end()) {
        retire(download_);
        download_ = nullptr;
        if (!bar_) {
            // The interface's own bar: a track and its fill, in sight at its thin height in every style.
            bar_ = new LinearProgress(0, modelTrailing_);
            bar_->setFixedSize(90, 6);
            modelTrailing_->layout()->addWidget(bar_);
        }
        bar_->setFraction(running->second);
        return;
    }
    retire(bar_);
    bar_ = nullptr;
    if (!installed && download_ && downloadOffersRetry_ != failed) {
        retire(download_);
        download_ = nullptr;
    }
    if (!installed && !download_) {
        downloadOffersRetry_ = failed;
        download_ = new QuietButton(raw(failed ? Phrase::modelsTryAgain : Phrase::modelsDownload),
                                    QuietButton::Role::normal, modelTrailing_);
        QObject::connect(download_, &QAbstractButton::clicked, this, [this] {
            // The entry selected at the moment of the press.
            model_->download(model_->catalogue().option(model_->settings().get().modelID));
        });
        modelTrailing_->layout()->addWidget(download_);
    } else if (installed) {
        retire(download_);
        download_ = nullptr;
    }
}

void OnboardingView::renderFooter() {
    const bool done = allDone(*model_);
    if (footerDone_ == done) return;
    footerDone_ = done;
    retire(footer_);
    footer_ = new QuietButton(raw(done ? Phrase::placeDone : Phrase::onboardingSkip),
                              done ? QuietButton::Role::prominent : QuietButton::Role::normal, footerRow_);
    QObject::connect(footer_, &QAbstractButton::clicked, this, [this] {
        if (close_) close_();
    });
    footerRow_->layout()->addWidget(footer_);
}

void OnboardingView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (appeared_) return;
    appeared_ = true;
    fitWindow();
    model_->refreshPermissions();
    model_->checkMicrophone();
}

void OnboardingView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Palette::content().resolve(this));
}

// ---- Sheet

OnboardingSheet::OnboardingSheet(std::shared_ptr<AppModel> model, std::function<void()> close, QWidget* parent)
    : QDialog(parent, Qt::Sheet) {
    setWindowModality(Qt::WindowModal);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    view_ = new OnboardingView(std::move(model), std::move(close), this);
    layout->addWidget(view_);
    setFixedWidth(520);
    setMaximumHeight(620);
    resize(520, view_->sizeHint().height());
    setWindowTitle(QStringLiteral(QUENDEL_PRODUCT_NAME));
}

}  // namespace quendel::ui

namespace quendel::ui {

void OnboardingSheet::closeEvent(QCloseEvent* event) {
    if (event->spontaneous()) {
        event->ignore();
        return;
    }
    event->accept();
}

}  // namespace quendel::ui
