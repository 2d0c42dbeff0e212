#pragma once

#include "Quendel/UI/Panel/PanelGeometry.hpp"

#include <QGuiApplication>
#include <QRect>
#include <QRectF>
#include <QScreen>

#include <optional>

namespace quendel::ui {

// The primary screen's geometry in Qt's coordinates; empty without a screen.
inline QRect primaryScreenGeometry() {
    const QScreen* primary = QGuiApplication::primaryScreen();
    return primary ? primary->geometry() : QRect();
}

// Where the main screen is, in upward coordinates: the primary one, the screen that holds the menu and the key
// window here. Nothing without a screen.
inline std::optional<QRectF> mainScreen() {
    const QScreen* primary = QGuiApplication::primaryScreen();
    if (!primary) return std::nullopt;
    return PanelGeometry::upward(primary->geometry(), primary->geometry());
}

}  // namespace quendel::ui
