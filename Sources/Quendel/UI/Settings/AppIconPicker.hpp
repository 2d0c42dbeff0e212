#pragma once

#include "Quendel/Core/Settings/AppIconVariant.hpp"

#include <QAbstractButton>
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

namespace quendel::ui {

// The name of an icon variant in the current interface language ("Dark", "Light").
std::string title(AppIconVariant variant);

// One variant of the picker: the drawn icon at 34 × 34 with 3 of padding, ringed when it is the choice.
class AppIconChoice : public QAbstractButton {
public:
    AppIconChoice(AppIconVariant variant, QWidget* parent = nullptr);

    AppIconVariant variant() const { return variant_; }
    void setChosen(bool chosen);
    bool isChosen() const { return chosen_; }
    QSize sizeHint() const override { return {40, 40}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    AppIconVariant variant_;
    bool chosen_ = false;
    QImage image_;
};

// The Dock icon's variants side by side; a click makes one the choice.
class AppIconPicker : public QWidget {
public:
    AppIconPicker(std::function<AppIconVariant()> choice, std::function<void(AppIconVariant)> choose,
                  QWidget* parent = nullptr);

    // Moves the ring to the current choice.
    void refresh();
    const std::vector<AppIconChoice*>& buttons() const { return buttons_; }

private:
    std::function<AppIconVariant()> choice_;
    std::vector<AppIconChoice*> buttons_;
};

}  // namespace quendel::ui
