#pragma once

#include "Quendel/Core/App/AppModel.hpp"

#include <QWidget>

#include <memory>

class QComboBox;
class QSlider;

namespace quendel::ui {

class QuietButton;
class Row;
class Switch;
class TokenLabel;

// The miniature screen of the panel page: a 132 × 82 screen with the panel drawn where, in what shape, theme
// and opacity it sits, from the proportions of the main screen's usable area.
class ScreenIllustration : public QWidget {
public:
    ScreenIllustration(PillSettings pill, PillAnchor anchor, QWidget* parent = nullptr);

    void set(PillSettings pill, PillAnchor anchor);
    // The miniature panel's rectangle inside the 132 × 82 screen.
    QRectF geometry() const;
    const PillSettings& pill() const { return pill_; }
    PillAnchor anchor() const { return anchor_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    PillSettings pill_;
    PillAnchor anchor_;
};

// The panel page: where the panel sits (with the miniature screen), placement mode, the reset to the default
// place, and the panel's look: shown or not, size, opacity and theme. Leaving the page ends a placement still
// under way.
class PanelView : public QWidget {
public:
    explicit PanelView(std::shared_ptr<AppModel> model, QWidget* parent = nullptr);
    ~PanelView() override;

    // The hint of an anchor in the current language. `desktopPlaces`: the desktop puts the panel's window where
    // it chooses (GNOME), so the anchor gives the panel its shape only.
    static std::string hint(PillAnchor anchor, bool desktopPlaces);
    // Whether the desktop of this session places the panel's window itself; there placement mode dims nothing.
    static bool desktopPlacesPanel();
    // The size row's subtitle and the opacity row's.
    static std::string sizeLabel(double scale);
    static std::string opacityLabel(double opacity);

    ScreenIllustration* illustration() const { return illustration_; }
    TokenLabel* anchorHint() const { return hint_; }
    TokenLabel* dragNote() const { return note_; }
    QuietButton* arrangeButton() const { return arrange_; }
    QuietButton* resetButton() const { return reset_; }
    Switch* showSwitch() const { return show_; }
    QSlider* sizeSlider() const { return size_; }
    QSlider* opacitySlider() const { return opacity_; }
    QComboBox* themePicker() const { return theme_; }
    Row* sizeRow() const { return sizeRow_; }
    Row* opacityRow() const { return opacityRow_; }

private:
    void showSettings();

    std::shared_ptr<AppModel> model_;
    ScreenIllustration* illustration_;
    TokenLabel* hint_;
    TokenLabel* note_;
    QuietButton* arrange_;
    QuietButton* reset_;
    Switch* show_;
    QSlider* size_;
    QSlider* opacity_;
    QComboBox* theme_;
    Row* sizeRow_;
    Row* opacityRow_;
};

}  // namespace quendel::ui
