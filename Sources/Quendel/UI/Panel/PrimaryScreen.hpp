#pragma once

#include <QRect>
#include <QRectF>

#include <functional>
#include <optional>

class QScreen;

namespace quendel::ui {

// The primary screen's geometry in Qt's coordinates; empty without a screen.
QRect primaryScreenGeometry();

// Where the main screen is, in upward coordinates: the primary one, the screen that holds the menu and the key
// window here. Nothing without a screen.
std::optional<QRectF> mainScreen();

// The part of a screen the desktop leaves to windows, its taskbars and docks taken off (the work area on X11),
// in upward coordinates: the floating panel and the placement controls stand inside it, never over a taskbar.
// Nothing without a screen.
std::optional<QRectF> usableArea(const QScreen* screen);
// The main screen's.
std::optional<QRectF> mainUsableArea();

// Tests stand in for the desktop's usable area (a source giving nothing: no screen); an empty source gives
// the desktop's own back.
void setUsableAreaSource(std::function<std::optional<QRectF>()> source);

}  // namespace quendel::ui
