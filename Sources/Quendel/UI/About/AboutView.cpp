/*
 * Builds the About page: product name and version, an update row, microphone and accessibility
 * permission rows, a relaunch hint, an interface language picker, and folder and history actions.
 * The constructor lays out the widgets once. showUpdate, showPermissions and showLanguage then
 * patch only the parts that change from the shared AppModel; they run once at construction and
 * again through watch when the update state, permissions, posting readiness or interface language
 * change. PermissionRow switches its status slot between a granted chip and an action button,
 * fading it in only when the granted state flips. Buttons call back into the model.
 */
#include "Quendel/UI/About/AboutView.hpp"

#include "Quendel/UI/Design/Stacks.hpp"
#include "Quendel/Core/Capture/CaptureSession.hpp"
#include "Quendel/Localization/Localization.hpp"
#include "Quendel/Localization/ProductName.hpp"
#include "Quendel/UI/Binding.hpp"
#include "Quendel/UI/Design/Card.hpp"
#include "Quendel/UI/Design/PathRow.hpp"
#include "Quendel/UI/Design/QuietButton.hpp"
#include "Quendel/UI/Design/Row.hpp"
#include "Quendel/UI/Design/StatusChip.hpp"
#include "Quendel/UI/Design/Symbols.hpp"
#include "Quendel/UI/Design/Titles.hpp"
#include "Quendel/UI/Design/TokenLabel.hpp"
#include "Quendel/UI/Design/Typography.hpp"
#include "Quendel/UI/QtText.hpp"
#include "Quendel/UI/Workspace.hpp"

#include <QApplication>
#include <QComboBox>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPropertyAnimation>
#include <QShowEvent>
#include <QVBoxLayout>

#include <cmath>

namespace quendel::ui {

namespace {

// Busy indicator shown as the update row's trailing control while checking or installing; text is
// hidden because an indeterminate bar has no percentage to show.
QProgressBar* spinner(QWidget* parent) {
    auto* bar = new QProgressBar(parent);
    bar->setRange(0, 0);  // indeterminate
    bar->setTextVisible(false);
    bar->setFixedSize(36, 6);
    return bar;
}

// Fades a freshly shown status in over 0.18 s.
void fadeIn(QWidget* widget) {
    // A widget that is not visible gets no effect and no animation, so it simply appears at full
    // opacity when it is later shown.
    if (!widget->isVisible()) return;
    auto* effect = new QGraphicsOpacityEffect(widget);
    widget->setGraphicsEffect(effect);
    auto* animation = new QPropertyAnimation(effect, "opacity", widget);
    animation->setDuration(180);
    animation->setEasingCurve(QEasingCurve::OutQuad);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    // Clearing the effect at the end lets Qt delete the opacity effect, so the finished widget
    // paints without an offscreen pass.
    QObject::connect(animation, &QPropertyAnimation::finished, widget, [widget] { widget->setGraphicsEffect(nullptr); });
    // The animation deletes itself when done; as a child of the widget, it also goes away if the
    // widget is destroyed first.
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

// Adds the rows to a new Card in the order given.
QWidget* card(std::initializer_list<QWidget*> rows, QWidget* parent) {
    auto* container = new Card(parent);
    for (QWidget* row : rows) container->add(row);
    return container;
}

}  // namespace

// ---- Permission row

PermissionRow::PermissionRow(std::string symbol, const QString& title, const QString& consequence, bool granted,
                             const QString& actionTitle, bool showsDivider, std::function<void()> action,
                             QWidget* parent)
    : QWidget(parent), symbol_(std::move(symbol)), granted_(granted), actionTitle_(actionTitle),
      action_(std::move(action)) {
    // The row is one horizontal line (icon, texts, status slot), optionally followed by a hairline
    // when showsDivider is set.
    auto* stack = verticalStack(this, 0);
    auto* line = new QWidget(this);
    auto* layout = horizontalStack(line, 11, {14, 12, 14, 12});

    auto* iconBox = new QWidget(line);
    // The symbol sits one pixel down inside a 19-high box, offsetting it slightly against the
    // title's top edge.
    iconBox->setFixedSize(18, 19);
    icon_ = new SymbolView(symbol_, 13, QFont::Normal, &Palette::secondary(), iconBox);
    icon_->setGeometry(0, 1, 18, 18);
    layout->addWidget(iconBox, 0, Qt::AlignTop);

    auto* texts = new QWidget(line);
    auto* textLayout = verticalStack(texts, 2);
    textLayout->addWidget(new TokenLabel(title, Typography::rowTitle(), &Palette::label(), texts));
    why_ = new TokenLabel(consequence, Typography::subtitle(), &Palette::secondary(), texts);
    why_->setWordWrap(true);
    textLayout->addWidget(why_);
    layout->addWidget(texts, 1, Qt::AlignTop);
    // Tops the layout's 11 px spacing up by 1, so the gap before the status slot is 12 px.
    layout->addSpacing(12 - 11);

    statusFrame_ = new QWidget(line);
    // A minimum width keeps the status column the same size whether it holds a chip or a button;
    // the leading stretch pushes the status to the right edge.
    statusFrame_->setMinimumWidth(132);
    auto* frameLayout = new QHBoxLayout(statusFrame_);
    frameLayout->setContentsMargins(0, 0, 0, 0);
    frameLayout->addStretch(1);
    layout->addWidget(statusFrame_, 0, Qt::AlignTop);
    stack->addWidget(line);
    if (showsDivider) stack->addWidget(new Hairline(14, this));
    // On first build no chip or button exists yet, so showStatus only adds and retires nothing.
    showStatus();
}

void PermissionRow::setState(bool granted, const QString& actionTitle) {
    // Returns early on an unchanged state, so repeated showPermissions calls from the watches do
    // not rebuild the status widgets.
    if (granted == granted_ && actionTitle == actionTitle_) return;
    const bool changed = granted != granted_;
    granted_ = granted;
    actionTitle_ = actionTitle;
    showStatus();
    // Only a flip of granted fades the status in; a title change alone, such as Allow becoming
    // Open System Settings, swaps it silently.
    if (changed) fadeIn(statusFrame_);
}

void PermissionRow::setConsequence(const QString& consequence) { why_->setText(consequence); }

QString PermissionRow::consequence() const { return why_->text(); }

void PermissionRow::showStatus() {
    icon_->setTint(granted_ ? &Palette::positive() : &Palette::secondary());
    auto* layout = static_cast<QHBoxLayout*>(statusFrame_->layout());
    // Captures whichever status widget is current before the pointers are cleared; at most one of
    // them is set after any showStatus.
    QWidget* old = button_ ? static_cast<QWidget*>(button_) : chip_;
    button_ = nullptr;
    chip_ = nullptr;
    if (granted_) {
        chip_ = new StatusChip("checkmark", q(L(Phrase::permGranted)), StatusChip::Tone::positive, statusFrame_);
        layout->addWidget(chip_);
    } else {
        button_ = new QuietButton(actionTitle_, QuietButton::Role::normal, statusFrame_);
        QObject::connect(button_, &QAbstractButton::clicked, this, [this] {
            // action_ may be empty, so it is checked before the call.
            if (action_) action_();
        });
        layout->addWidget(button_);
    }
    // The replaced widget goes to retireView together with its successor rather than being deleted
    // here.
    if (old) retireView(layout, old, button_ ? static_cast<QWidget*>(button_) : chip_);
}

// ---- About view

std::string AboutView::version(const AppModel& model) {
    // Falls back to "0.1.0" when the model has no bundle version.
    return model.bundleVersion().value_or("0.1.0");
}

std::string AboutView::updateTitle(const UpdateState& update) {
    using Kind = UpdateState::Kind;
    switch (update.kind) {
    case Kind::idle:
    // idle shares the "current" text, so the row reads the same before any check has run.
    case Kind::current: return L(Phrase::updateCurrent);
    case Kind::checking: return L(Phrase::updateChecking);
    // Without a release, the version argument is an empty string.
    case Kind::available: return L(Phrase::updateAvailable, update.release() ? update.release()->version : std::string());
    case Kind::downloading: return L(Phrase::updateDownloading);
    case Kind::installing: return L(Phrase::updateInstalling);
    case Kind::failed: return update.message;  // as it came, in the language it came in
    }
    // Reached only for a kind outside the listed enumerators.
    return {};
}

AboutView::UpdateControl AboutView::updateControl(const UpdateState& update) {
    using Kind = UpdateState::Kind;
    switch (update.kind) {
    case Kind::idle:
    case Kind::current:
    // A failed check offers the check button again, so the user can retry.
    case Kind::failed: return UpdateControl::check;
    case Kind::checking:
    case Kind::installing: return UpdateControl::spinner;
    case Kind::available: return UpdateControl::install;
    case Kind::downloading: return UpdateControl::bar;
    }
    return UpdateControl::check;
}

AboutView::AboutView(std::shared_ptr<AppModel> model, QWidget* parent) : QWidget(parent), model_(std::move(model)) {
    auto* page = verticalStack(this, 10);
    // For example "Quendel 0.1.0" when no bundle version is known; the same text also fills the
    // update row's second line.
    const QString nameLine = q(std::string(productName) + " " + version(*model_));

    // Identity.
    auto* identity = new QWidget(this);
    auto* identityLayout = horizontalStack(identity, 12, {4, 0, 4, 6});
    auto* icon = new QLabel(identity);
    icon->setFixedSize(44, 44);
    // Rendering at the device pixel ratio keeps the 44 px icon sharp on high-density screens.
    icon->setPixmap(QApplication::windowIcon().pixmap(QSize(44, 44), devicePixelRatioF()));
    icon->setScaledContents(true);
    identityLayout->addWidget(icon, 0, Qt::AlignVCenter);
    auto* lines = new QWidget(identity);
    auto* linesLayout = verticalStack(lines, 2);
    name_ = new TokenLabel(nameLine, systemFont(15, QFont::DemiBold), &Palette::label(), lines);
    auto* tagline = new TokenLabel(q(L(Phrase::aboutTagline)), systemFont(12.5), &Palette::tertiary(), lines);
    tagline->setWordWrap(true);
    linesLayout->addWidget(name_);
    linesLayout->addWidget(tagline);
    identityLayout->addWidget(lines, 1, Qt::AlignVCenter);
    page->addWidget(identity);

    // Updates.
    page->addWidget(new GroupTitle(q(L(Phrase::updateGroup)), this));
    // Starts with an empty title and no trailing control; showUpdate fills both before the
    // constructor returns.
    updateRow_ = new Row({}, nameLine, false, nullptr);
    page->addWidget(card({updateRow_}, this));

    // Permissions.
    page->addWidget(new GroupTitle(q(L(Phrase::aboutNeedsGroup)), this));
    // Starts with an empty action title; showPermissions sets the real one at the end of
    // construction.
    microphone_ = new PermissionRow(
        "mic", q(L(Phrase::permMicrophone)), q(L(Phrase::permMicrophoneWhy)), false, {}, true,
        [weak = std::weak_ptr<AppModel>(model_)] {
            // The request answers later, on the main thread; the page need not be there then.
            if (auto model = weak.lock()) model->requestMicrophone();
        },
        this);
    accessibility_ = new PermissionRow("hand.raised", q(L(Phrase::permAccessibility)),
                                       q(L(Phrase::permAccessibilityWhy)), false, q(L(Phrase::permAllow)), false,
                                       [model = model_] { model->requestAccessibility(); }, this);
    page->addWidget(card({microphone_, accessibility_}, this));

    // When the prompt never appears.
    page->addWidget(new GroupTitle(q(L(Phrase::aboutNoPromptGroup)), this));
    relaunch_ = new QuietButton(q(L(Phrase::aboutRelaunch)), QuietButton::Role::normal);
    QObject::connect(relaunch_, &QAbstractButton::clicked, this, [model = model_] { model->relaunch(); });
    page->addWidget(card({new Row(q(L(Phrase::aboutApplyGranted)), q(L(Phrase::aboutApplyGrantedHint)), false, relaunch_)},
                         this));
    auto* note = new QWidget(this);
    auto* noteLayout = horizontalStack(note, 9, {4, 10, 4, 0});
    auto* noteIcon = new SymbolView("info.circle", 12, QFont::Normal, &Palette::tertiary(), note);
    noteLayout->addWidget(noteIcon, 0, Qt::AlignTop);
    auto* noteText = new TokenLabel(q(L(Phrase::aboutMicNote)), Typography::subtitle(), &Palette::secondary(), note);
    noteText->setWordWrap(true);
    noteLayout->addWidget(noteText, 1, Qt::AlignTop);
    page->addWidget(note);

    // Interface language.
    page->addWidget(new GroupTitle(q(L(Phrase::aboutLanguageGroup)), this));
    picker_ = new QComboBox();
    for (AppLanguage language : allAppLanguages) {
        // Each item shows the language's native name and stores its raw code as item data, which
        // is what is saved and matched.
        picker_->addItem(q(std::string(nativeName(language))), q(std::string(rawValue(language))));
    }
    picker_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // activated fires only on a user's choice, not on setCurrentIndex from showLanguage, so
    // showing the stored language never writes it back.
    QObject::connect(picker_, &QComboBox::activated, this, [this](int index) {
        const std::string code = picker_->itemData(index).toString().toStdString();
        model_->updateSettings([&](Settings& settings) { settings.interfaceLanguage = code; });
    });
    page->addWidget(card({new Row(q(L(Phrase::aboutInterfaceLanguage)), q(L(Phrase::aboutInterfaceLanguageHint)),
                                  false, picker_)},
                         this));

    // Folders and data.
    page->addWidget(new GroupTitle(q(L(Phrase::aboutFoldersGroup)), this));
    folderRow_ = new PathRow(CaptureSession::systemScreenshotFolder(), q(L(Phrase::aboutShotFolder)),
                             q(L(Phrase::aboutShotFolderNote)), true,
                             // Asked again at the moment of the press.
                             [] { Workspace::open(CaptureSession::systemScreenshotFolder()); });
    clear_ = new QuietButton(q(L(Phrase::aboutClear)), QuietButton::Role::destructive);
    QObject::connect(clear_, &QAbstractButton::clicked, this, [model = model_] { model->clearHistory(); });
    page->addWidget(card({folderRow_, new Hairline(14),
                          new Row(q(L(Phrase::aboutHistoryList)), q(L(Phrase::aboutHistoryListHint)), false, clear_)},
                         this));

    // Fills every dynamic part once before the watches are attached, so the page is complete even
    // before any model change.
    showUpdate();
    showPermissions();
    showLanguage();
    watch(this, model_, &AppModel::update, [this](const UpdateState&) { showUpdate(); });
    watch(this, model_, &AppModel::micPermission, [this](AudioDevices::Permission) { showPermissions(); });
    watch(this, model_, &AppModel::accessibilityTrusted, [this](bool) { showPermissions(); });
    watch(this, model_, &AppModel::postingReadiness, [this](platform::desktop::PostingReadiness) { showPermissions(); });
    // The extra function picks interfaceLanguage out of the settings for this watch.
    watch(this, model_, &AppModel::settings, [](const Settings& s) { return s.interfaceLanguage; },
          [this](const std::string&) { showLanguage(); });
}

QString AboutView::nameLine() const { return name_->text(); }

void AboutView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Spontaneous show events come from the window system; only shows raised by the program, such
    // as switching to this page, refresh the permissions.
    if (!event->spontaneous()) model_->refreshPermissions();
}

void AboutView::showUpdate() {
    const UpdateState& update = model_->update().get();
    // With updates disabled, the title says updates are off and the trailing slot is cleared.
    if (!model_->updatesEnabled()) {
        // Nothing to check and nothing that could be the latest: the row says updates are off.
        updateRow_->setTitle(q(L(Phrase::updateOff)));
        shownControl_ = UpdateControl::none;
        updateRow_->setTrailing(nullptr);
        return;
    }
    updateRow_->setTitle(q(updateTitle(update)));
    shownControl_ = updateControl(update);
    QWidget* control = nullptr;
    // Each call creates a fresh control even when the kind is unchanged, and hands it to
    // setTrailing.
    switch (shownControl_) {
    case UpdateControl::check: {
        auto* button = new QuietButton(q(L(Phrase::updateCheckNow)), QuietButton::Role::normal);
        // Passes true to checkForUpdate for a check the user started.
        QObject::connect(button, &QAbstractButton::clicked, this, [model = model_] { model->checkForUpdate(true); });
        control = button;
        break;
    }
    case UpdateControl::spinner: control = spinner(nullptr); break;
    case UpdateControl::install: {
        auto* button = new QuietButton(q(L(Phrase::updateInstall)), QuietButton::Role::prominent);
        QObject::connect(button, &QAbstractButton::clicked, this, [model = model_] { model->installUpdate(); });
        control = button;
        break;
    }
    case UpdateControl::bar: {
        control = fractionBar(update.fraction, 90);
        break;
    }
    case UpdateControl::none: break;
    }
    updateRow_->setTrailing(control);
}

void AboutView::showPermissions() {
    // Granted shows the chip; denied offers Open System Settings; any other state offers Allow.
    const auto microphone = model_->micPermission().get();
    microphone_->setState(microphone == AudioDevices::Permission::granted,
                          q(L(microphone == AudioDevices::Permission::denied ? Phrase::permOpenSystemSettings
                                                                             : Phrase::permAllow)));
    accessibility_->setState(model_->accessibilityTrusted().get(), q(L(Phrase::permAllow)));
    // A no in the desktop's dialog is said as such, with the way to be asked again, as on the other pages.
    const bool declined = model_->postingReadiness().get() == platform::desktop::PostingReadiness::declined;
    // A declined posting readiness replaces the accessibility explanation; any other readiness
    // restores the usual reason text.
    accessibility_->setConsequence(q(L(declined ? Phrase::permPasteDeclined : Phrase::permAccessibilityWhy)));
}

void AboutView::showLanguage() {
    // A stored code that is no interface language shows no selection.
    picker_->setCurrentIndex(picker_->findData(q(model_->settings().get().interfaceLanguage)));
}

}  // namespace quendel::ui
