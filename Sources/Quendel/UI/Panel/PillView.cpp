/*
 * Lays out and paints the floating panel's content from the AppModel's state, and turns presses
 * over it into deletions and panel drags. parts() is the single layout: sizeHint, paintEvent, the
 * tooltip and the mouse handlers each recompute it from the current settings, phase and captured
 * marks instead of storing it, so they always agree. Model changes arrive through watch: those
 * that change sizes ask the PillPanel for a relayout or call updateGeometry. Each new level shifts
 * a five-slot trail, and a short animation blends it into the bars shown. Thumbnails are decoded
 * once per file and cached for the view's life.
 */
#include "Quendel/UI/Panel/PillView.hpp"

#include "Quendel/Core/Hotkeys/Hotkey.hpp"
#include "Quendel/Localization/Localization.hpp"
#include "Quendel/UI/Binding.hpp"
#include "Quendel/UI/Design/Palette.hpp"
#include "Quendel/UI/Design/Shapes.hpp"
#include "Quendel/UI/Design/Symbols.hpp"
#include "Quendel/UI/Design/Typography.hpp"
#include "Quendel/UI/Panel/PanelGeometry.hpp"
#include "Quendel/UI/Panel/PillPanel.hpp"

#include <QApplication>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>
#include <QTimer>
#include <QToolTip>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace quendel::ui {

namespace {

// Components are fractions from 0 to 1; alpha defaults to opaque.
QColor themeRgb(double r, double g, double b, double a = 1) {
    return QColor::fromRgbF(float(r), float(g), float(b), float(a));
}

// Of this width, 28 are the two 14-wide side margins, so the content is capped at 432 × scale.
constexpr double widest = 460;  // the panel lying, at scale 1

}  // namespace

// Colours come in the order background, accent, border, foreground. The system theme takes only
// its background from the application palette. The fallback after the switch matches dark, for a
// value outside the listed themes.
PillThemeColors themeColors(PillTheme theme) {
    switch (theme) {
    case PillTheme::dark: return {Qt::black, Qt::white, whiteAt(0.1), Qt::white};
    case PillTheme::light: return {grey(0.97), grey(0.1), blackAt(0.08), grey(0.1)};
    case PillTheme::system:
        return {QApplication::palette().color(QPalette::Window), Qt::white, whiteAt(0.1), Qt::white};
    case PillTheme::terminal:
        return {themeRgb(0.02, 0.07, 0.03), themeRgb(0.35, 1.0, 0.45), themeRgb(0.2, 0.9, 0.35, 0.35),
                themeRgb(0.35, 1.0, 0.45)};
    case PillTheme::cyber:
        return {themeRgb(0.05, 0.02, 0.11), themeRgb(0.98, 0.3, 0.86), themeRgb(0.95, 0.25, 0.85, 0.4),
                themeRgb(0.4, 0.95, 1.0)};
    case PillTheme::retro:
        return {themeRgb(0.11, 0.07, 0.03), themeRgb(1.0, 0.72, 0.28), themeRgb(1.0, 0.68, 0.2, 0.35),
                themeRgb(1.0, 0.72, 0.28)};
    }
    return {Qt::black, Qt::white, whiteAt(0.1), Qt::white};
}

float PillView::barLevel(int index, const std::array<float, barCount>& trail) {
    // Distance from the middle bar: with five bars the middle is index 2. Bars 0 and 4 are 2 away
    // and show trail[2], bars 1 and 3 show trail[1], and bar 2 shows the newest, trail[0]. The min
    // caps the index at the trail's last slot.
    const double distance = std::abs(index - (barCount - 1) / 2.0);
    const auto k = std::min<std::size_t>(trail.size() - 1, static_cast<std::size_t>(std::lround(distance)));
    return trail[k];
}

double PillView::barHeight(int index, const std::array<float, barCount>& trail, double scale) {
    // A level from 0 to 1 gives between 3 and 3 + 15 × weight points. The middle bar at level 1
    // and scale 1 is 1 × 1 × 15 + 3 = 18; a silent bar is 3.
    return (barWeights[static_cast<std::size_t>(index)] * barLevel(index, trail) * 15 + 3) * scale;
}

std::string PillView::labelText(const AppModel::Phase& phase, bool arranging) {
    using Kind = AppModel::Phase::Kind;
    switch (phase.kind) {
    // The load fraction is truncated to a whole percent: 0.427 shows 42.
    case Kind::loadingModel: return L(Phrase::statusLoadingModel, static_cast<int>(std::trunc(phase.fraction * 100)));
    case Kind::idle: return L(arranging ? Phrase::pillDragMe : Phrase::pillReady);
    case Kind::preparingModel: return L(Phrase::statusPreparingModel);
    case Kind::listening: return L(Phrase::statusListening);
    case Kind::transcribing: return L(Phrase::statusTranscribing);
    case Kind::polishing: return L(Phrase::statusPolishing);
    }
    // Reached only for a kind outside those listed; the empty label then measures zero wide in
    // parts().
    return {};
}

int PillView::thumbnailsPerRow(bool vertical, double scale) {
    if (vertical) return 1;
    // The scale cancels out: (460 − 28) / 46 = 9.39, floored to 9. The 46 is a 42-wide thumbnail
    // plus its 4 gap, and nine of them take 410 of the 432 of content.
    return std::max(1, static_cast<int>(std::floor((widest * scale - 28 * scale) / (46 * scale))));
}

QPainterPath PillView::outline(QSizeF size, ScreenEdges touched, double scale) {
    // The path starts at the view's own origin, so it fits the widget as painted; which corners
    // stay square is left to PanelGeometry::panelCorners.
    return continuousRoundedRect(QRectF(QPointF(0, 0), size), PanelGeometry::panelCorners(touched, scale));
}

PillView::PillView(std::shared_ptr<AppModel> model, PillPanel* panel, QWidget* parent)
    : QWidget(parent), model_(std::move(model)), panel_(panel), barAnimation_(new QVariantAnimation(this)) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_Hover);
    setMouseTracking(true);
    // Each level eases the bars over 90 ms; the animated value runs from 0 to 1 and is the blend
    // weight below.
    barAnimation_->setDuration(90);
    barAnimation_->setEasingCurve(QEasingCurve::OutQuad);
    barAnimation_->setStartValue(0.0);
    barAnimation_->setEndValue(1.0);
    QObject::connect(barAnimation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        const float t = value.toFloat();
        // Blends every slot linearly from where the bars stood when the level arrived to the new
        // trail: at t = 0.5 a slot going from 0.2 to 0.6 shows 0.4.
        for (std::size_t i = 0; i < trail_.size(); ++i) shownTrail_[i] = fromTrail_[i] + (trail_[i] - fromTrail_[i]) * t;
        update();
    });

    // Reactions to later changes only; the level alone repaints nothing but the bars' owner.
    watch(this, model_, &AppModel::level, [this](float level) { pushLevel(level); });
    watch(this, model_, &AppModel::isArrangingPanel, [this](bool arranging) {
        // Placement mode can end while the pointer is still over the view, with no leave event to
        // pop it, so the open-hand override cursor is released here.
        if (!arranging && holdingCursor_) {
            holdingCursor_ = false;
            QGuiApplication::restoreOverrideCursor();
        }
        // The grip and the "Drag me" label come and go with placement mode, so the panel must
        // resize once this update has finished.
        relayoutSoon();
        update();
    });
    watch(this, model_, &AppModel::phase, [this](const AppModel::Phase&) {
        relayoutSoon();
        update();
    });
    // Changes to the marks, the dragged anchor, the touched edges or the settings alter part sizes
    // or the outline, so the size hint is invalidated as well as the pixels.
    const auto repaint = [this](const auto&) {
        updateGeometry();
        update();
    };
    watch(this, model_, &AppModel::liveMarks, repaint);
    watch(this, model_, &AppModel::draggedAnchor, repaint);
    watch(this, model_, &AppModel::panelEdges, repaint);
    watch(this, model_, &AppModel::settings,
          [](const Settings& s) {
              // The projection narrows the settings to the anchor, scale, theme, the two capture
              // switches that decide which chips show, the delete hotkey named in the tooltip, and
              // the interface language of the label.
              return std::make_tuple(s.pill.anchor, s.pill.scale, s.pill.theme, s.captureScreenshots,
                                     s.captureClipboard, s.deleteHotkey, s.interfaceLanguage);
          },
          repaint);
}

PillAnchor PillView::anchor() const {
    // An anchor being dragged to takes precedence over the stored one, so the layout previews the
    // new arrangement during a drag.
    return model_->draggedAnchor().get().value_or(model_->settings().get().pill.anchor);
}

void PillView::pushLevel(float level) {
    // Starts the blend from what is on screen, even in the middle of an animation, so a new level
    // never makes the bars jump.
    fromTrail_ = shownTrail_;
    // Shifts the trail one slot right and drops the oldest: [a, b, c, d, e] becomes [level, a, b,
    // c, d].
    std::rotate(trail_.rbegin(), trail_.rbegin() + 1, trail_.rend());
    trail_[0] = level;
    if (!isVisible()) {
        // A hidden view skips the animation and holds the target directly, so the first paint
        // after showing is current.
        shownTrail_ = trail_;
        return;
    }
    // Restarting from 0 gives every level the full 90 ms from the heights currently shown.
    barAnimation_->stop();
    barAnimation_->start();
}

void PillView::relayoutSoon() {
    if (panel_) panel_->relayoutSoon();
}

QFont PillView::font(double size, QFont::Weight weight) const {
    return systemFont(size, weight,
                      isMonospaced(model_->settings().get().pill.theme) ? FontDesign::monospaced : FontDesign::standard);
}

const QImage* PillView::thumbnail(const std::filesystem::path& file) const {
    // Failures are cached as nullopt too, so an unreadable file is not decoded again on each
    // paint. Entries are never removed, and std::map keeps the returned pointer valid across later
    // insertions.
    auto found = thumbnails_.find(file);
    if (found == thumbnails_.end()) {
        QImage image(QString::fromStdString(file.string()));
        found = thumbnails_.emplace(file, image.isNull() ? std::nullopt : std::optional<QImage>(std::move(image))).first;
    }
    return found->second ? &*found->second : nullptr;
}

std::vector<std::filesystem::path> PillView::readableShots() const {
    std::vector<std::filesystem::path> files;
    for (const auto& mark : model_->liveShots()) {
        const auto* file = mark.screenshotFile();
        if (!file) continue;
        // A file gone from disk shows no thumbnail (its mark still counts).
        std::error_code error;
        // The error_code overload reports failure as false instead of throwing, so an unreachable
        // path is skipped.
        if (!std::filesystem::exists(*file, error)) continue;
        // Only files that decode are listed; parts() places one thumbnail for each of them.
        if (thumbnail(*file)) files.push_back(*file);
    }
    return files;
}

QSizeF PillView::chipSize(std::size_t count) const {
    const double s = model_->settings().get().pill.scale;
    // At scale 1 the symbol is 11.875 square and a chip with no count is 23.875 × 17.875. A count
    // adds 3 plus the digits' width and may raise the height to the font's.
    const double symbol = 9.5 * s * 1.25;
    double width = 6 * s + symbol + 6 * s;
    double height = symbol;
    if (count >= 1) {
        const QFontMetricsF metrics(font(10 * s, QFont::DemiBold));
        width += 3 * s + metrics.horizontalAdvance(QString::number(count));
        height = std::max(height, metrics.height());
    }
    return {width, height + 6 * s};
}

PillView::Parts PillView::parts() const {
    Parts parts;
    const Settings& settings = model_->settings().get();
    const double s = settings.pill.scale;
    const bool arranging = model_->isArrangingPanel().get();
    const bool listening = model_->phase().get().is(AppModel::Phase::Kind::listening);
    // Counters show only while listening or placing the panel, and each capture kind's chip shows
    // only when that capture is enabled.
    const bool chips = listening || arranging;
    const auto shots = model_->liveShots();
    const auto clips = model_->liveClips();
    const auto files = readableShots();
    // The delete button follows the live shots, while thumbnails follow only readable files. A
    // shot whose file is gone keeps the button but has no thumbnail.
    const bool hasShots = !shots.empty();
    parts.vertical = isVertical(anchor());

    const QSizeF gripSize(10 * s * 1.25, 10 * s * 1.25);
    // The column's waveform is 18 × 40 because the bars are painted turned a quarter. Lying, it is
    // 22.5 wide: five bars 2.5 wide with four 2.5 gaps.
    const QSizeF waveSize = parts.vertical ? QSizeF(18 * s, 40 * s) : QSizeF(5 * 2.5 * s + 4 * 2.5 * s, 18 * s);
    std::vector<std::pair<bool, QSizeF>> chipSizes;  // (screenshot chip?, size)
    if (chips && settings.captureScreenshots) chipSizes.emplace_back(true, chipSize(shots.size()));
    if (chips && settings.captureClipboard) chipSizes.emplace_back(false, chipSize(clips.size()));
    const QSizeF deleteSize(22 * s, 22 * s);
    const int perRow = thumbnailsPerRow(parts.vertical, s);
    const QSizeF thumb = parts.vertical ? QSizeF(34 * s, 22 * s) : QSizeF(42 * s, 27 * s);

    if (parts.vertical) {
        // A column 46 wide: grip, waveform, chips, thumbnails and the delete button, 10 apart, centred.
        const double width = 46 * s;
        double y = 12 * s;
        auto place = [&](QSizeF size) {
            const QRectF rect((width - size.width()) / 2, y, size.width(), size.height());
            y += size.height() + 10 * s;
            return rect;
        };
        if (arranging) parts.grip = place(gripSize);
        parts.waveform = place(waveSize);
        if (!chipSizes.empty()) {
            for (std::size_t i = 0; i < chipSizes.size(); ++i) {
                QRectF rect = place(chipSizes[i].second);
                // Consecutive chips sit 5 apart instead of 10, by taking back part of the gap that
                // place just added.
                if (i + 1 < chipSizes.size()) y -= 10 * s - 5 * s;
                (chipSizes[i].first ? parts.screenshotChip : parts.clipboardChip) = rect;
            }
        }
        if (hasShots) {
            for (std::size_t i = 0; i < files.size(); ++i) {
                parts.thumbnails.push_back(place(thumb));
                // Thumbnails in the column stack 4 apart instead of 10.
                if (i + 1 < files.size()) y -= 10 * s - 4 * s;
            }
            parts.deleteButton = place(deleteSize);
        }
        // Drops the trailing 10 gap left by the last place and adds the 12 bottom margin. A
        // waveform alone at scale 1 gives 12 + 40 − 10 + 10 + 12 = 64 tall.
        parts.size = QSizeF(width, y - 10 * s + 12 * s);
        return parts;
    }

    // A bar: the header row, then the thumbnails' rows 7 below.
    const QString label = QString::fromStdString(labelText(model_->phase().get(), arranging));
    const QFontMetricsF metrics(font(12 * s, QFont::Medium));
    const QSizeF labelSize(metrics.horizontalAdvance(label), metrics.height());
    std::vector<QSizeF> items;
    if (arranging) items.push_back(gripSize);
    items.push_back(waveSize);
    items.push_back(labelSize);
    for (const auto& chip : chipSizes) items.push_back(chip.second);
    double rowHeight = 0, natural = 0;
    for (const QSizeF& item : items) {
        rowHeight = std::max(rowHeight, item.height());
        natural += item.width();
    }
    // Header items are 10 apart. The delete button adds its own gap and 22 of width, though it is
    // placed at the right end of the content rather than after the chips.
    natural += 10 * s * double(items.size() - 1);
    if (hasShots) {
        rowHeight = std::max(rowHeight, deleteSize.height());
        natural += 10 * s + deleteSize.width();
    }
    // Rows round up: ten files at nine per row make two rows.
    const std::size_t rows = (files.size() + std::size_t(perRow) - 1) / std::size_t(perRow);
    double thumbsWidth = 0;
    if (!files.empty()) {
        const std::size_t widest = std::min(files.size(), std::size_t(perRow));
        // The widest row of thumbnails: nine at scale 1 are 9 × 42 + 8 × 4 = 410.
        thumbsWidth = double(widest) * thumb.width() + double(widest - 1) * 4 * s;
    }
    // Content takes the wider of the header and the thumbnails, capped at 432 × scale. The 14
    // margin on each side then brings the panel to at most 460.
    const double contentWidth = std::min(std::max(natural, thumbsWidth), widest * s - 28 * s);
    const double width = contentWidth + 28 * s;
    double x = 14 * s;
    const double rowTop = 8 * s;
    auto next = [&](QSizeF size) {
        // Each header item is centred vertically within the tallest item's height, 8 below the
        // top.
        const QRectF rect(x, rowTop + (rowHeight - size.height()) / 2, size.width(), size.height());
        x += size.width() + 10 * s;
        return rect;
    };
    if (arranging) parts.grip = next(gripSize);
    parts.waveform = next(waveSize);
    parts.label = next(labelSize);
    for (const auto& chip : chipSizes) {
        QRectF rect = next(chip.second);
        // Chips sit 5 apart, as in the column.
        x -= 10 * s - 5 * s;
        (chip.first ? parts.screenshotChip : parts.clipboardChip) = rect;
    }
    if (hasShots) {
        // Pinned to the right end of the content, so it stays in the corner whatever the header's
        // width.
        parts.deleteButton = QRectF(14 * s + contentWidth - deleteSize.width(), rowTop + (rowHeight - deleteSize.height()) / 2,
                                    deleteSize.width(), deleteSize.height());
    }
    double y = rowTop + rowHeight;
    if (!files.empty()) {
        y += 7 * s;
        for (std::size_t row = 0; row < rows; ++row) {
            const std::size_t first = row * std::size_t(perRow);
            const std::size_t count = std::min(std::size_t(perRow), files.size() - first);
            const double rowWidth = double(count) * thumb.width() + double(count - 1) * 4 * s;
            // Each row is centred within the content, so a short last row sits in the middle.
            double tx = 14 * s + (contentWidth - rowWidth) / 2;
            for (std::size_t i = 0; i < count; ++i) {
                parts.thumbnails.emplace_back(tx, y, thumb.width(), thumb.height());
                tx += thumb.width() + 4 * s;
            }
            // Rows are 4 apart, with no gap after the last; the 8 bottom margin follows.
            y += thumb.height() + (row + 1 < rows ? 4 * s : 0);
        }
    }
    parts.size = QSizeF(width, y + 8 * s);
    return parts;
}

QSize PillView::sizeHint() const {
    const QSizeF size = parts().size;
    // Rounded up so a fractional layout is never cut off.
    return {int(std::ceil(size.width())), int(std::ceil(size.height()))};
}

void PillView::paintEvent(QPaintEvent*) {
    const Settings& settings = model_->settings().get();
    const double s = settings.pill.scale;
    const PillThemeColors colors = themeColors(settings.pill.theme);
    const Parts p = parts();
    const bool listening = model_->phase().get().is(AppModel::Phase::Kind::listening);

    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPainterPath shape = outline(QSizeF(size()), model_->panelEdges().get(), s);
    // The panel records whether the desktop composited when it was last shown.
    if (panel_ && !panel_->composited()) {
        // Nothing shows through without a compositor: whatever of the corners a window manager leaves uncut
        // (the window is cut to the outline) is the panel's own background, never black.
        QColor solid = colors.background;
        solid.setAlpha(255);
        painter.fillRect(rect(), solid);
    }
    painter.fillPath(shape, colors.background);
    // The border lies inside the filled area.
    painter.save();
    painter.setClipPath(shape);
    // The 2-wide pen straddles the outline, and clipping to the shape leaves only its inner 1
    // unit.
    painter.strokePath(shape, QPen(colors.border, 2));
    painter.restore();

    if (p.grip) {
        Symbols::paint(painter, "arrow.up.and.down.and.arrow.left.and.right", *p.grip, withOpacity(colors.foreground, 0.5),
                       10 * s, QFont::DemiBold);
    }

    // The level bars, turned a quarter clockwise in the column.
    painter.save();
    const QRectF wave = p.waveform;
    // The bars are laid out around the waveform's centre, so the rotation turns them into a column
    // in place.
    painter.translate(wave.center());
    if (p.vertical) painter.rotate(90);
    const QColor barColor = withOpacity(colors.accent, listening ? 1.0 : 0.45);
    const double barsWidth = 5 * 2.5 * s + 4 * 2.5 * s;
    for (int i = 0; i < barCount; ++i) {
        const double height = barHeight(i, shownTrail_, s);
        // Bars start at −11.25 × scale and step 5 × scale. At scale 1, bar 0 spans −11.25 to −8.75
        // and bar 4 spans 8.75 to 11.25, centred on the waveform.
        const QRectF bar(-barsWidth / 2 + i * 5 * s, -height / 2, 2.5 * s, height);
        painter.fillPath(capsule(bar), barColor);
    }
    painter.restore();

    // Only the horizontal layout has a label.
    if (p.label) {
        painter.setFont(font(12 * s, QFont::Medium));
        painter.setPen(colors.foreground);
        painter.drawText(*p.label, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                         QString::fromStdString(labelText(model_->phase().get(), model_->isArrangingPanel().get())));
    }

    auto chip = [&](const QRectF& rect, const char* symbol, std::size_t count) {
        const bool some = count >= 1;
        const QColor color = withOpacity(colors.foreground, some ? 1.0 : 0.45);
        painter.fillPath(capsule(rect), withOpacity(colors.foreground, some ? 0.16 : 0.08));
        const double symbolSide = 9.5 * s * 1.25;
        // The symbol and count use the same 6 inset and 3 gap that chipSize measured.
        Symbols::paint(painter, symbol, QRectF(rect.x() + 6 * s, rect.center().y() - symbolSide / 2, symbolSide, symbolSide),
                       color, 9.5 * s);
        if (some) {
            painter.setFont(font(10 * s, QFont::DemiBold));
            painter.setPen(color);
            painter.drawText(QRectF(rect.x() + 6 * s + symbolSide + 3 * s, rect.y(), rect.width(), rect.height()),
                             Qt::AlignLeft | Qt::AlignVCenter, QString::number(count));
        }
    };
    if (p.screenshotChip) chip(*p.screenshotChip, "camera.viewfinder", model_->liveShots().size());
    if (p.clipboardChip) chip(*p.clipboardChip, "doc.on.clipboard", model_->liveClips().size());

    const auto files = readableShots();
    // The files are listed again here, so the loop stops at whichever list is shorter.
    for (std::size_t i = 0; i < p.thumbnails.size() && i < files.size(); ++i) {
        const QImage* image = thumbnail(files[i]);
        if (!image) continue;
        const QRectF frame = p.thumbnails[i];
        painter.save();
        painter.setClipPath(continuousRoundedRect(frame, 4 * s));
        // Filled, keeping the aspect ratio, then cropped to the frame.
        const QSizeF filled = QSizeF(image->size()).scaled(frame.size(), Qt::KeepAspectRatioByExpanding);
        painter.drawImage(QRectF(frame.center().x() - filled.width() / 2, frame.center().y() - filled.height() / 2,
                                 filled.width(), filled.height()),
                          *image);
        painter.restore();
    }
    if (p.deleteButton) {
        // The same red in every theme.
        Symbols::paint(painter, "trash", *p.deleteButton, QColor(255, 59, 48), 11 * s, QFont::Medium);
    }
}

bool PillView::event(QEvent* event) {
    // Every tooltip event is consumed: only the delete button shows one, naming the delete hotkey,
    // and anywhere else an open tooltip is hidden.
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const Parts p = parts();
        if (p.deleteButton && p.deleteButton->contains(help->pos())) {
            QToolTip::showText(help->globalPos(),
                               QString::fromStdString(L(Phrase::pillDeleteHelp,
                                                        Hotkey::display(model_->settings().get().deleteHotkey))),
                               this);
        } else {
            QToolTip::hideText();
        }
        return true;
    }
    return QWidget::event(event);
}

void PillView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    const Parts p = parts();
    // A press on the delete button deletes and records no press, so it can never begin a drag.
    if (p.deleteButton && p.deleteButton->contains(event->position())) {
        model_->deleteLatestShot();
        return;
    }
    pressedAt_ = event->position();
}

void PillView::mouseMoveEvent(QMouseEvent* event) {
    if (!pressedAt_) return;
    // Outside placement mode a drag moves nothing.
    if (!model_->isArrangingPanel().get()) return;
    if (!dragging_) {
        // A drag begins once the pointer has moved 2 (Manhattan) from the press, so a click does
        // not nudge the panel. beginDrag runs once; dragToPointer then runs on this move and on
        // each later one.
        if ((event->position() - *pressedAt_).manhattanLength() < 2) return;
        dragging_ = true;
        if (panel_) panel_->beginDrag();
    }
    if (panel_) panel_->dragToPointer();
}

void PillView::mouseReleaseEvent(QMouseEvent*) {
    // Any button's release ends the press, and endDrag runs only if a drag began.
    pressedAt_.reset();
    if (!dragging_) return;
    dragging_ = false;
    if (panel_) panel_->endDrag();
}

void PillView::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    // The open hand is held only in placement mode; passing false releases nothing unless a cursor
    // is held.
    setCursor(model_->isArrangingPanel().get());
}

void PillView::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    setCursor(false);
}

void PillView::setCursor(bool grabbing) {
    // holdingCursor_ records whether this view has pushed an override, so repeating the same value
    // changes nothing.
    if (grabbing == holdingCursor_) return;
    holdingCursor_ = grabbing;
    // Pushes and pops pair, so the cursor stack is left as it was found.
    if (grabbing) {
        QGuiApplication::setOverrideCursor(Qt::OpenHandCursor);
    } else {
        QGuiApplication::restoreOverrideCursor();
    }
}

}  // namespace quendel::ui
