/*
 * Answers for the primary screen's frame and for a screen's usable area, both converted to upward
 * coordinates against the primary screen's geometry. A source set through setUsableAreaSource
 * replaces the usable area of every screen. With no primary screen, the answers are empty.
 */
#include "Quendel/UI/Panel/PrimaryScreen.hpp"

#include "Quendel/UI/Panel/PanelGeometry.hpp"

#include <QGuiApplication>
#include <QScreen>

namespace quendel::ui {

namespace {

std::function<std::optional<QRectF>()>& usableAreaSource() {
    static std::function<std::optional<QRectF>()> source;
    return source;
}

}  // namespace

QRect primaryScreenGeometry() {
    const QScreen* primary = QGuiApplication::primaryScreen();
    return primary ? primary->geometry() : QRect();
}

std::optional<QRectF> mainScreen() {
    const QScreen* primary = QGuiApplication::primaryScreen();
    if (!primary) return std::nullopt;
    return PanelGeometry::upward(primary->geometry(), primary->geometry());
}

std::optional<QRectF> usableArea(const QScreen* screen) {
    // Once a source is set, it answers even for a null screen.
    if (usableAreaSource()) return usableAreaSource()();
    if (!screen) return std::nullopt;
    return PanelGeometry::upward(screen->availableGeometry(), primaryScreenGeometry());
}

std::optional<QRectF> mainUsableArea() { return usableArea(QGuiApplication::primaryScreen()); }

void setUsableAreaSource(std::function<std::optional<QRectF>()> source) { usableAreaSource() = std::move(source); }

}  // namespace quendel::ui
