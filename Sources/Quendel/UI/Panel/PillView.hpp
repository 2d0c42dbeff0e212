#pragma once

#include "Quendel/Core/App/AppModel.hpp"

#include <QColor>
#include <QImage>
#include <QPainterPath>
#include <QRectF>
#include <QWidget>

#include <array>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QVariantAnimation;

namespace quendel::ui {

class PillPanel;

// The four colours of a panel theme.
struct PillThemeColors {
    QColor background;
    QColor accent;      // the level bars
    QColor border;
    QColor foreground;  // text, chips, grip
};
PillThemeColors themeColors(PillTheme theme);

// The content of the floating panel: level bars, the phase in words, counters of captured screenshots and
// clipboard items, a stop button while listening (a dictation can always be finished without its hotkey), and
// the screenshots' thumbnails with a button that moves the newest to the Trash; in placement mode a grip and
// "Drag me", and it takes the drag. A bar along the bottom or free, a narrow column
// at the left or right edge; every length times the panel's scale.
class PillView : public QWidget {
public:
    static constexpr int barCount = 5;
    static constexpr std::array<double, barCount> barWeights{0.55, 0.85, 1.0, 0.85, 0.55};

    PillView(std::shared_ptr<AppModel> model, PillPanel* panel, QWidget* parent = nullptr);

    // The trail level bar i shows: the newest in the middle, older ones outward.
    static float barLevel(int index, const std::array<float, barCount>& trail);
    // Bar i's height at a scale.
    static double barHeight(int index, const std::array<float, barCount>& trail, double scale);
    // The label of the horizontal arrangement for a phase.
    static std::string labelText(const AppModel::Phase& phase, bool arranging);
    // Thumbnails per row: one standing, nine lying.
    static int thumbnailsPerRow(bool vertical, double scale);
    // The panel's outline at a size: corners rounded 16 × scale, square next to a screen edge it touches.
    static QPainterPath outline(QSizeF size, ScreenEdges touched, double scale);

    // Where each part sits, for the current state.
    struct Parts {
        QSizeF size;
        bool vertical = false;
        std::optional<QRectF> grip;
        QRectF waveform;
        std::optional<QRectF> label;
        std::optional<QRectF> screenshotChip;
        std::optional<QRectF> clipboardChip;
        std::optional<QRectF> stopButton;
        std::vector<QRectF> thumbnails;  // one per screenshot that can be read, in capture order
        std::optional<QRectF> deleteButton;
    };
    Parts parts() const;

    const std::array<float, barCount>& trail() const { return trail_; }
    bool holdingCursor() const { return holdingCursor_; }
    bool dragging() const { return dragging_; }
    PillAnchor anchor() const;
    QSize sizeHint() const override;

    // As the pointer would: entering or leaving the view.
    void setCursor(bool grabbing);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    bool event(QEvent* event) override;

private:
    QFont font(double size, QFont::Weight weight) const;
    const QImage* thumbnail(const std::filesystem::path& file) const;
    std::vector<std::filesystem::path> readableShots() const;
    QSizeF chipSize(std::size_t count) const;
    void pushLevel(float level);
    void relayoutSoon();

    std::shared_ptr<AppModel> model_;
    PillPanel* panel_;
    std::array<float, barCount> trail_{};
    std::array<float, barCount> shownTrail_{};
    std::array<float, barCount> fromTrail_{};
    QVariantAnimation* barAnimation_;
    bool dragging_ = false;
    bool holdingCursor_ = false;
    std::optional<QPointF> pressedAt_;
    // Decoded once per file: the level repaints many times a second.
    mutable std::map<std::filesystem::path, std::optional<QImage>> thumbnails_;
};

}  // namespace quendel::ui
