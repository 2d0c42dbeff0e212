/*
 * Builds a history entry's card: its selectable text, a flow of screenshot thumbnails, and a meta
 * line with the time, word count, shot count, and copy and remove buttons that are visible only
 * while the card is hovered. setEntry fills every part from one HistoryEntry. It either reloads
 * the existing thumbnails or rebuilds them when the list of shot paths changed. Buttons and
 * thumbnails animate hover, and press, through StateFade values read at paint time. Copy and
 * remove, from the buttons or the context menu, act on the shared AppModel with the entry last
 * set.
 */
#include "Quendel/UI/History/EntryCard.hpp"

#include "Quendel/Core/History/Statistics.hpp"
#include "Quendel/Localization/Localization.hpp"
#include "Quendel/UI/Design/FlowLayout.hpp"
#include "Quendel/UI/Design/Palette.hpp"
#include "Quendel/UI/Design/Shapes.hpp"
#include "Quendel/UI/Design/Stacks.hpp"
#include "Quendel/UI/Design/StateFade.hpp"
#include "Quendel/UI/Design/Symbols.hpp"
#include "Quendel/UI/Design/TextField.hpp"
#include "Quendel/UI/Design/TokenLabel.hpp"
#include "Quendel/UI/Design/Typography.hpp"
#include "Quendel/UI/QtText.hpp"
#include "Quendel/UI/Workspace.hpp"

#include "Platform/Text/DateFormat.hpp"

#include <QImageReader>
#include <QMenu>
#include <QPainter>

#include <cmath>

namespace quendel::ui {

namespace {

// The size the previews are read for.
constexpr QSize thumbnailSize{96, 60};

// A screenshot read at about the size it is shown (twice over, for sharp screens), or a null image.
QImage previewImage(const std::filesystem::path& file) {
    QImageReader reader(QString::fromStdString(file.string()));
    reader.setAutoTransform(true);
    const QSize full = reader.size();
    if (full.isValid() && full.width() > 0 && full.height() > 0) {
        // A 1920×1080 screenshot gives max(192/1920, 120/1080) ≈ 0.111, so it is read at about
        // 213×120, covering twice 96×60 for cropping in paint. Images already at most that big are
        // read whole.
        const double scale = std::max(2.0 * thumbnailSize.width() / full.width(),
                                      2.0 * thumbnailSize.height() / full.height());
        // expandedTo keeps the scaled size at least 1×1.
        if (scale < 1) reader.setScaledSize((QSizeF(full) * scale).toSize().expandedTo(QSize(1, 1)));
    }
    // A file that cannot be read gives a null image.
    return reader.read();
}

// One item of the meta line: a symbol at 9.5 and a text at 11, rounded, both tertiary.
QWidget* metaItem(const std::string& symbol, TokenLabel** label, QWidget* parent) {
    auto* item = new QWidget(parent);
    auto* row = horizontalStack(item, 3);
    row->addWidget(new SymbolView(symbol, 9.5, QFont::Normal, &Palette::tertiary(), item), 0, Qt::AlignVCenter);
    *label = new TokenLabel({}, systemFont(11, QFont::Normal, FontDesign::rounded), &Palette::tertiary(), item);
    row->addWidget(*label, 0, Qt::AlignVCenter);
    return item;
}

}  // namespace

// ---- Icon button

IconButton::IconButton(std::string symbol, const QString& help, QWidget* parent)
    : QAbstractButton(parent), symbol_(std::move(symbol)), hover_(new StateFade(this, 0)), press_(new StateFade(this, 0)) {
    setToolTip(help);
    // The button never takes the keyboard focus.
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The press fade runs to 1 while the button is held and back to 0 on release.
    QObject::connect(this, &QAbstractButton::pressed, this, [this] { press_->setTarget(1); });
    QObject::connect(this, &QAbstractButton::released, this, [this] { press_->setTarget(0); });
}

void IconButton::setOpacity(double opacity) {
    if (opacity_ == opacity) return;
    opacity_ = opacity;
    update();
}

void IconButton::paintEvent(QPaintEvent*) {
    // At zero opacity, outside a hovered card, nothing is painted.
    if (opacity_ <= 0) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(opacity_);
    const QColor selection = Palette::selection().resolve(this);
    // The surface goes from transparent selection, through 75% selection as hover rises, to full
    // selection as press rises.
    const QColor surface = mixed(mixed(withOpacity(selection, 0), withOpacity(selection, 0.75), hover_->value()),
                                 selection, press_->value());
    painter.fillPath(continuousRoundedRect(QRectF(rect()), 6), surface);
    const QColor tint = mixed(Palette::secondary().resolve(this), Palette::label().resolve(this), hover_->value());
    // The symbol is drawn at 11 points in the secondary colour, moving to the label colour with
    // hover.
    Symbols::paint(painter, symbol_, QRectF(rect()), tint, 11);
}

void IconButton::enterEvent(QEnterEvent* event) {
    QAbstractButton::enterEvent(event);
    hovering_ = true;
    hover_->setTarget(1);
}

void IconButton::leaveEvent(QEvent* event) {
    QAbstractButton::leaveEvent(event);
    hovering_ = false;
    hover_->setTarget(0);
}

// ---- Thumbnail

Thumbnail::Thumbnail(std::filesystem::path url, QWidget* parent)
    : QAbstractButton(parent), url_(std::move(url)), hover_(new StateFade(this, 0)) {
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The tooltip names the file.
    setToolTip(q(L(Phrase::historyRevealInFolder, url_.filename().string())));
    // A click reveals the screenshot in the file manager.
    QObject::connect(this, &QAbstractButton::clicked, this, [this] { Workspace::reveal(url_); });
    reload();
}

void Thumbnail::reload() {
    image_ = previewImage(url_);
    // A thumbnail whose file cannot be read is hidden.
    setVisible(!image_.isNull());
    update();
}

void Thumbnail::paintEvent(QPaintEvent*) {
    if (image_.isNull()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QPainterPath clip = continuousRoundedRect(QRectF(rect()), 6);
    painter.setClipPath(clip);
    // Filling the frame with the aspect ratio kept: the excess is cropped, centred.
    const QSizeF filled = QSizeF(image_.size()).scaled(QSizeF(size()), Qt::KeepAspectRatioByExpanding);
    const QRectF target((width() - filled.width()) / 2, (height() - filled.height()) / 2, filled.width(), filled.height());
    painter.drawImage(target, image_);
    // The hover veil is at most 8% of the label colour.
    if (hover_->value() > 0) painter.fillPath(clip, withOpacity(Palette::label().resolve(this), 0.08 * hover_->value()));
}

void Thumbnail::enterEvent(QEnterEvent* event) {
    QAbstractButton::enterEvent(event);
    hover_->setTarget(1);
}

void Thumbnail::leaveEvent(QEvent* event) {
    QAbstractButton::leaveEvent(event);
    hover_->setTarget(0);
}

// ---- Card

std::string EntryCard::timeText(HistoryEntry::Date date) {
    // The time of day, formatted from the "jmm" skeleton in the system time locale.
    return platform::text::formatDate(date, "jmm", platform::text::systemTimeLocaleIdentifier());
}

EntryCard::EntryCard(std::shared_ptr<AppModel> model, QWidget* parent)
    : HoverArea(parent), model_(std::move(model)) {
    // Margins: 14 left, 12 top, 14 right, 8 bottom.
    auto* stack = verticalStack(this, 10, {14, 12, 14, 8});
    // Extra line spacing above 0 makes the text use its rich-text path.
    text_ = new SelectableText({}, systemFont(13.5), &Palette::label(), 3.5, this);
    stack->addWidget(text_);

    thumbnails_ = new QWidget(this);
    flow_ = new FlowLayout(6, 6, thumbnails_);
    stack->addWidget(thumbnails_);

    auto* meta = new QWidget(this);
    auto* metaRow = horizontalStack(meta, 8);
    time_ = new TokenLabel({}, systemFont(11, QFont::Normal, FontDesign::rounded), &Palette::tertiary(), meta);
    metaRow->addWidget(time_, 0, Qt::AlignVCenter);
    metaRow->addWidget(metaItem("text.alignleft", &words_, meta), 0, Qt::AlignVCenter);
    // The shots item is kept so it can be hidden for an entry without screenshots.
    shotsItem_ = metaItem("camera.viewfinder", &shots_, meta);
    metaRow->addWidget(shotsItem_, 0, Qt::AlignVCenter);
    metaRow->addStretch(1);
    auto* buttons = new QWidget(meta);
    auto* buttonRow = horizontalStack(buttons, 2);
    copy_ = new IconButton("doc.on.doc", q(L(Phrase::historyCopy)), buttons);
    remove_ = new IconButton("trash", q(L(Phrase::historyRemove)), buttons);
    QObject::connect(copy_, &QAbstractButton::clicked, this, [this] { copy(); });
    QObject::connect(remove_, &QAbstractButton::clicked, this, [this] { remove(); });
    buttonRow->addWidget(copy_);
    buttonRow->addWidget(remove_);
    metaRow->addWidget(buttons, 0, Qt::AlignVCenter);
    stack->addWidget(meta);

    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Sets the buttons' opacity for the initial hover state.
    hoverChanged();
}

void EntryCard::setEntry(const HistoryEntry& entry) {
    std::vector<std::filesystem::path> previewed;
    // The shown paths are read before entry_ is replaced. The same paths in the same order mean
    // the thumbnails are kept.
    for (const Thumbnail* thumbnail : thumbnailViews()) previewed.push_back(thumbnail->url());
    const bool sameShots = previewed == entry.shots;
    entry_ = entry;
    text_->setPlainText(q(entry.text));
    time_->setText(q(timeText(entry.date)));
    words_->setText(QString::number(Statistics::countWords(entry.text)));
    shots_->setText(QString::number(entry.shots.size()));
    shotsItem_->setVisible(!entry.shots.empty());
    thumbnails_->setVisible(!entry.shots.empty());
    // The previews are read from disk again at every drawing; a file deleted since shows no preview.
    if (sameShots) {
        // Kept thumbnails read their files again, so a file deleted since hides its preview.
        for (Thumbnail* thumbnail : thumbnailViews()) thumbnail->reload();
    } else {
        // Each item is taken from the front until the layout is empty.
        while (QLayoutItem* item = flow_->takeAt(0)) {
            if (QWidget* widget = item->widget()) {
                widget->hide();
                // The widget is hidden at once so it disappears now, while deleteLater defers its
                // destruction to the event loop rather than deleting it in the middle of an event.
                widget->deleteLater();
            }
            // This deletes the layout item, not its widget.
            delete item;
        }
        for (const auto& shot : entry.shots) flow_->addWidget(new Thumbnail(shot, thumbnails_));
    }
}

std::vector<Thumbnail*> EntryCard::thumbnailViews() const {
    std::vector<Thumbnail*> views;
    for (int i = 0; i < flow_->count(); ++i) {
        // Items whose widget is not a Thumbnail, or that have no widget, are skipped.
        if (auto* thumbnail = dynamic_cast<Thumbnail*>(flow_->itemAt(i)->widget())) views.push_back(thumbnail);
    }
    return views;
}

void EntryCard::copy() {
    // Copies the entry as it was last set, not the text as selected.
    model_->copy(entry_);
}

void EntryCard::remove() {
    // Removal goes through the model by id.
    model_->removeFromHistory(entry_.id);
}

QMenu* EntryCard::makeContextMenu(QWidget* parent) {
    // The menu belongs to the given parent, and its actions stop working once this card is
    // destroyed.
    auto* menu = new QMenu(parent);
    menu->addAction(q(L(Phrase::historyCopy)), this, [this] { copy(); });
    menu->addAction(q(L(Phrase::historyRemove)), this, [this] { remove(); });
    return menu;
}

void EntryCard::hoverChanged() {
    // The buttons stay laid out but are visible only while the card is hovered.
    for (IconButton* button : {copy_, remove_}) button->setOpacity(hovering() ? 1 : 0);
}

void EntryCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The card's background blends the card and card-hover colours by the hover amount, in a
    // rounded rectangle of radius 10.
    painter.fillPath(continuousRoundedRect(QRectF(rect()), 10),
                     mixed(Palette::card().resolve(this), Palette::cardHover().resolve(this), hoverAmount()));
}

}  // namespace quendel::ui
