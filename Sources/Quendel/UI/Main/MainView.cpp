/*
 * Builds the main window's content: a sidebar of SidebarRow widgets over the status footer, a
 * hairline, and a scroll area whose holder stacks the PageTitle above the chosen section's page,
 * with a Toast laid over everything. A row's click calls select, which moves the selection and
 * calls showPage; showPage drops the old page with deleteLater and builds the new one from the
 * Pages map, or a placeholder. Model watches re-evaluate the About row's dot and, on a language
 * change, retitle the rows and rebuild the page, with keepScrolledTo and the rangeChanged handler
 * bringing back the earlier scroll position.
 */
#include "Quendel/UI/Main/MainView.hpp"

#include "Quendel/UI/Design/Stacks.hpp"
#include "Quendel/UI/About/AboutView.hpp"
#include "Quendel/UI/Agent/AgentView.hpp"
#include "Quendel/UI/Binding.hpp"
#include "Quendel/UI/Design/AppIcon.hpp"
#include "Quendel/UI/Design/EmptyState.hpp"
#include "Quendel/UI/Design/Palette.hpp"
#include "Quendel/UI/Design/Shapes.hpp"
#include "Quendel/UI/Design/Symbols.hpp"
#include "Quendel/UI/Design/Titles.hpp"
#include "Quendel/UI/Design/TokenLabel.hpp"
#include "Quendel/UI/Design/Typography.hpp"
#include "Quendel/UI/History/HistoryView.hpp"
#include "Quendel/UI/Main/StatusFooter.hpp"
#include "Quendel/UI/Main/Toast.hpp"
#include "Quendel/UI/Models/ModelsView.hpp"
#include "Quendel/UI/Panel/PanelView.hpp"
#include "Quendel/UI/Settings/SettingsView.hpp"
#include "Quendel/UI/Terms/TermsView.hpp"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace quendel::ui {

namespace {

// The sidebar's icon of the agent row: the sparkles filled in the row's tint.
class SparklesView : public QWidget {
public:
    // Holds the address of the row's tint pointer, so a tint swapped in setSelected shows at the
    // next paint; the row owns this widget through its box, so the pointer lives as long as it
    // does.
    SparklesView(const DynamicColor* const* tint, QWidget* parent) : QWidget(parent), tint_(tint) {
        setFixedSize(15, 15);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The sparkles fill the whole 15 × 15 widget.
        painter.fillPath(Sparkles::path(QRectF(rect())), (*tint_)->resolve(this));
    }

private:
    const DynamicColor* const* tint_;
};

// The row's section symbol at 15 in its tint.
class RowSymbol : public QWidget {
public:
    RowSymbol(std::string name, const DynamicColor* const* tint, QWidget* parent)
        : QWidget(parent), name_(std::move(name)), tint_(tint) {
        // Twenty square, while the symbol is drawn at 15, the same as the agent row's 20 × 20 box,
        // so every row's title starts at the same x.
        setFixedSize(20, 20);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        Symbols::paint(painter, name_, QRectF(rect()), (*tint_)->resolve(this), 15);
    }

private:
    std::string name_;
    const DynamicColor* const* tint_;
};

// What a section without a page shows: its symbol and title.
QWidget* placeholderPage(Section section) {
    // symbolName gives "" only for the agent section, so the "waveform" fallback shows only for an
    // agent placeholder.
    std::string symbol(symbolName(section));
    // Built without a parent; showPage reparents it into the page holder.
    return new EmptyState(symbol.empty() ? "waveform" : symbol, QString::fromStdString(title(section)), nullptr);
}

}  // namespace

// ---- Sidebar row

SidebarRow::SidebarRow(Section section, std::function<void()> choose, QWidget* parent)
    : QWidget(parent), section_(section), choose_(std::move(choose)), tint_(&Palette::secondary()) {
    auto* layout = horizontalStack(this, 11, {10, 8, 10, 8});
    // Points at the member tint_ rather than at a colour, so both icon kinds see later swaps
    // without being told.
    const DynamicColor* const* tint = &tint_;  // the icon reads the row's tint when it paints
    if (section == Section::agent) {
        auto* box = new QWidget(this);
        box->setFixedSize(20, 20);
        auto* sparkles = new SparklesView(tint, box);
        // (20 − 15) / 2 = 2.5, so the sparkles sit at 2, 2 in the box.
        sparkles->move(2, 2);
        icon_ = box;
    } else {
        icon_ = new RowSymbol(std::string(symbolName(section)), tint, this);
    }
    // Qualified because the member title() hides the free function of the same name.
    title_ = new TokenLabel(QString::fromStdString(quendel::ui::title(section)), systemFont(14), &Palette::label(), this);
    // dot_ paints nothing; it only reserves the place in the layout where paintEvent draws the
    // circle. A hidden widget takes no room in the layout, so it is shown before its geometry is
    // used.
    dot_ = new QWidget(this);
    dot_->setFixedSize(6, 6);
    dot_->hide();
    layout->addWidget(icon_, 0, Qt::AlignVCenter);
    layout->addWidget(title_, 0, Qt::AlignVCenter);
    // Pushes the dot to the right edge of the row.
    layout->addStretch(1);
    layout->addWidget(dot_, 0, Qt::AlignVCenter);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setCursor(Qt::ArrowCursor);
}

void SidebarRow::setSelected(bool selected) {
    selected_ = selected;
    // Only the pointer changes; both icon kinds read it when they next paint.
    tint_ = selected ? &Palette::label() : &Palette::secondary();
    title_->setFont(systemFont(14, selected ? QFont::Medium : QFont::Normal));
    update();
    icon_->update();
    // On the agent row icon_ is the plain box and the sparkles are its child, so the child must be
    // repainted too; a RowSymbol has no children and this loop does nothing.
    for (QObject* child : icon_->children()) {
        if (auto* widget = qobject_cast<QWidget*>(child)) widget->update();
    }
}

void SidebarRow::setAttention(bool shown) {
    // A repeated value changes nothing, so the repaint is skipped.
    if (attention_ == shown) return;
    attention_ = shown;
    dot_->setVisible(shown);
    update();
}

void SidebarRow::retitle() {
    title_->setText(QString::fromStdString(quendel::ui::title(section_)));
}

QString SidebarRow::title() const { return title_->text(); }
const QColor SidebarRow::iconColor() const { return tint_->resolve(this); }
QFont::Weight SidebarRow::titleWeight() const { return QFont::Weight(title_->font().weight()); }

void SidebarRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The selection fill covers the whole row with a radius of 8.
    if (selected_) painter.fillPath(continuousRoundedRect(QRectF(rect()), 8), Palette::selection().resolve(this));
    if (attention_) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(Palette::attention().resolve(this));
        // dot_ is a direct child of the row, so its geometry is already in the row's coordinates.
        painter.drawEllipse(QRectF(dot_->geometry()));
    }
}

void SidebarRow::mousePressEvent(QMouseEvent* event) {
    // Remembered so that a release only chooses when the press also began on this row.
    if (event->button() == Qt::LeftButton) pressed_ = true;
}

void SidebarRow::mouseReleaseEvent(QMouseEvent* event) {
    // The whole padded rectangle is the hit area, the empty stretch included.
    if (pressed_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && choose_) {
        choose_();
    }
    // Cleared on every release, whatever the button or place, so a later stray release does not
    // choose.
    pressed_ = false;
}

// ---- Main view

MainView::Pages MainView::defaultPages() {
    // Every one of the seven sections gets a factory here; the placeholder only shows for Pages
    // passed in without one.
    Pages pages;
    pages[Section::history] = [](const std::shared_ptr<AppModel>& model) { return new HistoryView(model); };
    pages[Section::models] = [](const std::shared_ptr<AppModel>& model) { return new ModelsView(model); };
    pages[Section::terms] = [](const std::shared_ptr<AppModel>& model) { return new TermsView(model); };
    pages[Section::agent] = [](const std::shared_ptr<AppModel>& model) { return new AgentView(model); };
    pages[Section::settings] = [](const std::shared_ptr<AppModel>& model) { return new SettingsView(model); };
    pages[Section::about] = [](const std::shared_ptr<AppModel>& model) { return new AboutView(model); };
    pages[Section::panel] = [](const std::shared_ptr<AppModel>& model) { return new PanelView(model); };
    return pages;
}

bool MainView::needsAttention(AudioDevices::Permission microphone, bool autoPaste, bool accessibilityTrusted) {
    // Example: microphone granted, auto paste on, accessibility not trusted gives true; with auto
    // paste off only the microphone counts.
    return microphone != AudioDevices::Permission::granted || (autoPaste && !accessibilityTrusted);
}

MainView::MainView(std::shared_ptr<AppModel> model, Pages pages, QWidget* parent)
    : QWidget(parent), model_(std::move(model)), pages_(std::move(pages)) {
    setMinimumSize(minimumWidth, 540);
    auto* root = horizontalStack(this, 0);

    sidebar_ = new QWidget(this);
    sidebar_->setObjectName(QStringLiteral("sidebar"));
    sidebar_->setFixedWidth(sidebarWidth);
    auto* side = verticalStack(sidebar_, 0);
    side->addSpacing(38);
    auto* mainGroup = verticalStack(nullptr, 3, {10, 0, 10, 0});
    // The loop's order is the order of the rows on screen; About is left out here to sit alone in
    // the bottom group.
    for (Section section : {Section::history, Section::models, Section::terms, Section::agent, Section::panel,
                            Section::settings}) {
        // The lambda captures this; the rows are children of the sidebar, so they never outlive
        // the view.
        auto* row = new SidebarRow(section, [this, section] { select(section); }, sidebar_);
        rows_[section] = row;
        mainGroup->addWidget(row);
    }
    side->addLayout(mainGroup);
    side->addSpacing(18);
    // The stretch pushes the About row and the footer to the bottom of the sidebar.
    side->addStretch(1);
    auto* bottomGroup = verticalStack(nullptr, 3, {10, 0, 10, 10});
    rows_[Section::about] = new SidebarRow(Section::about, [this] { select(Section::about); }, sidebar_);
    bottomGroup->addWidget(rows_[Section::about]);
    side->addLayout(bottomGroup);
    footer_ = new StatusFooter(model_, sidebar_);
    side->addWidget(footer_);
    root->addWidget(sidebar_);

    // The hairline has no paint of its own; MainView::paintEvent fills its geometry with the
    // separator colour.
    hairline_ = new QWidget(this);
    hairline_->setFixedWidth(1);
    root->addWidget(hairline_);

    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    // The holder follows the viewport's width, so pages reflow down to the holder's minimum width
    // before the horizontal bar appears.
    scroll_->setWidgetResizable(true);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // A page that cannot reflow into a narrow window (one tiled to half a screen) scrolls rather than being cut.
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto* holder = new QWidget(scroll_);
    // The stack keeps the title at index 0, the page inserted at index 1, and the stretch last.
    pageStack_ = verticalStack(holder, 10, {26, 20, 26, 44});
    title_ = new PageTitle({}, holder);
    pageStack_->addWidget(title_);
    // Keeps a short page at the top instead of spreading it down the viewport.
    pageStack_->addStretch(1);
    scroll_->setWidget(holder);
    // The page runs on the content colour this view paints (setWidget turned the holder's own fill on).
    for (QWidget* layer : {static_cast<QWidget*>(scroll_), scroll_->viewport(), holder}) clearBackground(layer);
    root->addWidget(scroll_, 1);

    // The toast is not in any layout; resizeEvent places it and keeps it above the scroll area.
    toast_ = new Toast(model_, this);

    // rows_ holds all seven rows by now, so the starting History row can be marked before the
    // first page is built.
    rows_[section_]->setSelected(true);
    showPage();
    showAttention();

    watch(this, model_, &AppModel::micPermission, [this](AudioDevices::Permission) { showAttention(); });
    watch(this, model_, &AppModel::accessibilityTrusted, [this](bool) { showAttention(); });
    watch(this, model_, &AppModel::settings, [](const Settings& s) { return s.autoPaste; },
          [this](bool) { showAttention(); });
    // The page's identity is the interface language: a new language builds the page anew, where the reader was
    // on it (the language picker itself lies low on a page).
    watch(this, model_, &AppModel::settings, [](const Settings& s) { return s.interfaceLanguage; },
          [this](const std::string&) {
              // Read before showPage, which scrolls back to 0.
              const int top = scroll_->verticalScrollBar()->value();
              retitle();
              showPage();
              keepScrolledTo(top);
          });
    // The new page settles its height over a few rounds of layout: the place is taken as soon as the page reaches
    // it, unless the reader scrolls first.
    QScrollBar* bar = scroll_->verticalScrollBar();
    // While a target is pending, each new range scrolls as far as it allows; the target is dropped
    // once the maximum reaches it. Example: target 900, maximum 400 scrolls to 400 and waits;
    // maximum 1200 then scrolls to 900 and clears it.
    QObject::connect(bar, &QScrollBar::rangeChanged, this, [this, bar](int, int maximum) {
        if (!scrollTarget_) return;
        bar->setValue(std::min(*scrollTarget_, maximum));
        if (maximum >= *scrollTarget_) scrollTarget_.reset();
    });
    // actionTriggered comes from the reader's own scrolling and not from setValue, so the view's
    // own moves above do not cancel the target.
    QObject::connect(bar, &QScrollBar::actionTriggered, this, [this](int) { scrollTarget_.reset(); });
}

SidebarRow* MainView::sidebarRow(Section section) const {
    // at() rather than [] so a lookup from a const view never inserts a null row.
    return rows_.at(section);
}

void MainView::select(Section section) {
    // Choosing the section already shown keeps its page and its scroll position.
    if (section == section_) return;
    // A pending restore from a language change must not carry over to another section's page.
    scrollTarget_.reset();
    rows_[section_]->setSelected(false);
    section_ = section;
    rows_[section_]->setSelected(true);
    showPage();
}

void MainView::showPage() {
    title_->setText(QString::fromStdString(title(section_)));
    if (page_) {
        // Possibly from inside one of the old page's own signals: it goes once they have returned.
        pageStack_->removeWidget(page_);
        page_->hide();
        // hide takes it off screen at once; deleteLater waits for the event loop, as the old page
        // may be in one of its own handlers.
        page_->deleteLater();
    }
    const auto factory = pages_.find(section_);
    // An empty function in the map also gets the placeholder.
    page_ = factory != pages_.end() && factory->second ? factory->second(model_) : placeholderPage(section_);
    page_->setParent(pageStack_->parentWidget());
    // Index 1: between the title and the trailing stretch.
    pageStack_->insertWidget(1, page_);
    page_->show();
    // Every new page starts at the top; keepScrolledTo may move it afterwards.
    scroll_->verticalScrollBar()->setValue(0);
}

void MainView::keepScrolledTo(int top) {
    // Zero or less needs no restoring, as showPage already scrolled to 0.
    if (top <= 0) return;
    QScrollBar* bar = scroll_->verticalScrollBar();
    scrollTarget_ = top;
    bar->setValue(std::min(top, bar->maximum()));
    // If the page is already tall enough the target is reached here; otherwise it stays for the
    // rangeChanged handler.
    if (bar->maximum() >= top) scrollTarget_.reset();
}

void MainView::retitle() {
    // Only the rows' titles; showPage sets the page title from title(section_).
    for (auto& [section, row] : rows_) row->retitle();
}

bool MainView::showsAttention() const {
    // Only the About row ever takes the attention dot.
    return rows_.at(Section::about)->showsAttention();
}

void MainView::showAttention() {
    rows_[Section::about]->setAttention(needsAttention(model_->micPermission().get(),
                                                       model_->settings().get().autoPaste,
                                                       model_->accessibilityTrusted().get()));
}

void MainView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Only the first show asks the model to refresh permissions; later shows of the same view do
    // not.
    if (appeared_) return;
    appeared_ = true;
    model_->refreshPermissions();
}

void MainView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The toast is placed again on each resize and raised so it stays over the scroll area.
    toast_->place();
    toast_->raise();
}

void MainView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // Painted in order: the content colour everywhere, then the sidebar and the hairline over
    // their own rectangles.
    painter.fillRect(rect(), Palette::content().resolve(this));
    painter.fillRect(sidebar_->geometry(), Palette::sidebar().resolve(this));
    painter.fillRect(hairline_->geometry(), Palette::separator().resolve(this));
}

}  // namespace quendel::ui
