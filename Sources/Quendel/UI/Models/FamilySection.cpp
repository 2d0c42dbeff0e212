/*
 * Builds a collapsible card for one model family: a clickable header over a body that holds one
 * row per entry. The page drives it through FamilySection::setOptions. That call stores the
 * options and the toggle callback, updates the header's counts and chevron, shows or hides the
 * body, and syncs the keyed rows. New rows come from the page's make function, and every row is
 * updated through refresh. A click on the header calls the stored toggle. Two StateFade values in
 * the header animate its hover fill and the turn of its chevron. Each row is wrapped in a
 * FamilyItem that carries its own separating hairline.
 */
#include "Quendel/UI/Models/FamilySection.hpp"

#include "Quendel/Localization/Localization.hpp"
#include "Quendel/UI/Design/BrandLogo.hpp"
#include "Quendel/UI/Design/Palette.hpp"
#include "Quendel/UI/Design/Stacks.hpp"
#include "Quendel/UI/Design/StateFade.hpp"
#include "Quendel/UI/Design/Symbols.hpp"
#include "Quendel/UI/Design/Tag.hpp"
#include "Quendel/UI/Design/TokenLabel.hpp"
#include "Quendel/UI/Design/Typography.hpp"
#include "Quendel/UI/Models/ModelPresentation.hpp"
#include "Quendel/UI/QtText.hpp"

#include <QPainter>

#include <algorithm>

namespace quendel::ui {

namespace {

// The chevron, turned a quarter clockwise as its turn goes from 0 to 1.
class Chevron : public QWidget {
public:
    Chevron(const StateFade* turn, QWidget* parent) : QWidget(parent), turn_(turn) {
        setFixedSize(16, 16);  // 4 of padding on the left, then a frame 12 wide
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        // The 12-wide frame starts at x 4, after the padding; y 2 centres it vertically in the
        // widget, which is 16 high.
        const QRectF box(4, 2, 12, 12);
        // Rotating about the frame's centre keeps the chevron in place: a turn of 0 points it
        // right, and 1 turns it 90 degrees so it points down.
        painter.translate(box.center());
        painter.rotate(90 * turn_->value());
        painter.translate(-box.center());
        Symbols::paint(painter, "chevron.right", box, Palette::tertiary().resolve(this), 10, QFont::DemiBold);
    }

private:
    const StateFade* turn_;
};

// A row of the list with the hairline that separates it from the one before (padded 14 on both sides, inset 14).
class FamilyItem : public QWidget {
public:
    FamilyItem(QWidget* row, QWidget* parent = nullptr) : QWidget(parent), row_(row) {
        auto* stack = verticalStack(this, 0);
        auto* rule = new QWidget(this);
        horizontalStack(rule, 0, {14, 0, 14, 0})->addWidget(new Hairline(14, rule));
        rule_ = rule;
        stack->addWidget(rule_);
        // The row is reparented into the item, so deleting the item also deletes the row.
        row->setParent(this);
        stack->addWidget(row);
    }
    QWidget* row() const { return row_; }
    void setRuleShown(bool shown) { rule_->setVisible(shown); }

private:
    QWidget* row_;
    QWidget* rule_;
};

}  // namespace

// ---- Header

FamilyHeader::FamilyHeader(ModelFamily family, QWidget* parent)
    : QAbstractButton(parent), hover_(new StateFade(this, 0)), turn_(new StateFade(this, 0, 140)) {
    // The 14 of horizontal padding matches the 14 inset of the hairlines between rows.
    auto* row = horizontalStack(this, 12, {14, 13, 14, 13});
    // A family without a logo name gets no mark, and its titles lead the row.
    if (const auto logo = ModelPresentation::logoName(family)) {
        auto* mark = new BrandLogo(*logo, 26, this);
        mark->setAttribute(Qt::WA_TransparentForMouseEvents);
        row->addWidget(mark, 0, Qt::AlignVCenter);
    }
    auto* titles = new QWidget(this);
    auto* titleStack = verticalStack(titles, 2);
    titleStack->addWidget(new TokenLabel(q(title(family)), systemFont(15, QFont::DemiBold), &Palette::label(), titles));
    auto* maker = new TokenLabel(q(quendel::maker(family)), systemFont(12.5), &Palette::tertiary(), titles);
    maker->setWordWrap(true);
    titleStack->addWidget(maker);
    // The child widgets pass mouse events through, so a press anywhere on the header reaches the
    // button as its own click.
    titles->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(titles, 1, Qt::AlignVCenter);
    onDisk_ = new Tag({}, Tag::Tone::positive, this);
    onDisk_->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(onDisk_, 0, Qt::AlignVCenter);
    count_ = new TokenLabel({}, systemFont(13, QFont::Normal, FontDesign::rounded), &Palette::tertiary(), this);
    count_->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(count_, 0, Qt::AlignVCenter);
    chevron_ = new Chevron(turn_, this);
    row->addWidget(chevron_, 0, Qt::AlignVCenter);
    // Repaints the chevron at every step of the turn animation.
    turn_->onValue([this](double) { chevron_->update(); });
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void FamilyHeader::setCounts(int installed, int listed, bool isOpen) {
    onDisk_->setText(q(L(Phrase::modelsOnDiskTag, installed)));
    // The on-disk tag appears only when at least one entry is installed: setCounts(0, 5, false)
    // hides it and shows "5".
    onDisk_->setVisible(installed >= 1);
    count_->setText(QString::number(listed));
    open_ = isOpen;
    // open_ changes at once, while the chevron animates toward down (1) when open and toward right
    // (0) when closed.
    turn_->setTarget(isOpen ? 1 : 0);
}

QSize FamilyHeader::sizeHint() const {
    // The size hint is taken from the row layout alone.
    return layout()->sizeHint();
}

void FamilyHeader::paintEvent(QPaintEvent*) {
    // Nothing is painted until the hover fade rises above 0, so a header at rest shows the card
    // beneath it.
    if (hover_->value() <= 0) return;
    QPainter painter(this);
    painter.setOpacity(hover_->value());
    painter.fillRect(rect(), Palette::cardHover().resolve(this));
}

void FamilyHeader::enterEvent(QEnterEvent* event) {
    QAbstractButton::enterEvent(event);
    hovering_ = true;
    hover_->setTarget(1);
}

void FamilyHeader::leaveEvent(QEvent* event) {
    QAbstractButton::leaveEvent(event);
    hovering_ = false;
    hover_->setTarget(0);
}

// ---- Section

FamilySection::FamilySection(ModelFamily family, std::function<bool(const ModelOption&)> isInstalled, QWidget* parent)
    : Card(parent), family_(family), isInstalled_(std::move(isInstalled)) {
    header_ = new FamilyHeader(family, this);
    // The click goes through toggle_, which stays empty until setOptions stores one, so earlier
    // clicks do nothing.
    QObject::connect(header_, &QAbstractButton::clicked, this, [this] {
        if (toggle_) toggle_();
    });
    add(header_);
    body_ = new QWidget(this);
    auto* bodyStack = verticalStack(body_, 0);
    // This hairline separates the header from the first row; it sits inside the body, so it hides
    // along with it.
    bodyStack->addWidget(new Hairline(14, body_));
    items_ = std::make_unique<KeyedViews<std::string, QWidget>>(bodyStack, 1);
    add(body_);
}

void FamilySection::setOptions(const std::vector<ModelOption>& options, bool isOpen, std::function<void()> toggle,
                               const MakeRow& make, const RefreshRow& refresh) {
    options_ = options;
    toggle_ = std::move(toggle);
    header_->setCounts(installed(), static_cast<int>(options.size()), isOpen);
    body_->setVisible(isOpen);
    std::vector<std::string> keys;
    // While the family is closed no keys are passed to sync, so no row is on show, which is what
    // rows() reports.
    if (isOpen) {
        for (const ModelOption& option : options) keys.push_back(option.id);
    }
    items_->sync(
        keys, [&](const std::string& id) -> QWidget* {
            // Every key was built from these options, so the entry is found; if two entries share
            // an id, the first one is used.
            const auto option = std::find_if(options.begin(), options.end(), [&](const ModelOption& o) { return o.id == id; });
            return new FamilyItem(make(*option));
        },
        [&](QWidget& item, const std::string&, std::size_t position) {
            auto& familyItem = static_cast<FamilyItem&>(item);
            // The first row hides its hairline because the body's own hairline already separates
            // it from the header.
            familyItem.setRuleShown(position > 0);
            // Position can index the options directly because the keys were built in the same
            // order from every option.
            refresh(*familyItem.row(), options[position]);
        });
}

int FamilySection::installed() const {
    int count = 0;
    // Counts with the injected predicate over the stored options, even while closed: three entries
    // of which two pass give 2.
    for (const ModelOption& option : options_) count += isInstalled_(option) ? 1 : 0;
    return count;
}

std::vector<QWidget*> FamilySection::rows() const {
    std::vector<QWidget*> shown;
    // Keeps the order of the keyed views and unwraps each row from its FamilyItem.
    for (const auto& [id, item] : items_->views()) shown.push_back(static_cast<FamilyItem*>(item)->row());
    return shown;
}

}  // namespace quendel::ui
