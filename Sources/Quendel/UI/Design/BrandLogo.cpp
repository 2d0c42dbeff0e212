/*
 * Finds the resource folder once, then loads, caches and draws makers' logos from it. BrandLogo
 * resolves its image through chosen on each size query and each paint. When the view is dark,
 * chosen asks load for the dark variant first. load reads each name's SVG at most once and caches
 * even a miss. boxSize sets the layout box, and opticalScale enlarges the drawing inside it.
 */
#include "Quendel/UI/Design/BrandLogo.hpp"

#include "Quendel/UI/Design/Palette.hpp"

#include <QCoreApplication>
#include <QPainter>
#include <QSvgRenderer>

#include <cmath>
#include <map>

namespace quendel::ui {

namespace ResourceBundle {

namespace {

std::optional<std::filesystem::path>& chosenFolder() {
    // Stays empty until the first folder() call or a useFolder call fills it.
    static std::optional<std::filesystem::path> folder;
    return folder;
}

}  // namespace

const std::filesystem::path& folder() {
    auto& chosen = chosenFolder();
    if (!chosen) {
        const std::filesystem::path beside =
            std::filesystem::path(QCoreApplication::applicationDirPath().toStdString()) / "Quendel_Quendel.bundle";
        std::error_code error;
        // A failed directory check counts as absent, so the build-time QUENDEL_RESOURCE_FOLDER is
        // used without throwing.
        chosen = std::filesystem::is_directory(beside, error) ? beside : std::filesystem::path(QUENDEL_RESOURCE_FOLDER);
    }
    return *chosen;
}

void useFolder(std::filesystem::path folder) {
    chosenFolder() = std::move(folder);
}

}  // namespace ResourceBundle

namespace {

// Every resource name asked for, with its image or the remembered absence; never cleared. Main thread only.
std::map<std::string, std::shared_ptr<QSvgRenderer>>& cache() {
    static std::map<std::string, std::shared_ptr<QSvgRenderer>> entries;
    return entries;
}

}  // namespace

std::shared_ptr<QSvgRenderer> BrandLogo::load(const std::string& resourceName) {
    auto& entries = cache();
    if (const auto found = entries.find(resourceName); found != entries.end()) return found->second;
    std::shared_ptr<QSvgRenderer> image;
    const std::string file = resourceName + ".svg";
    // The first candidate that exists as a regular file decides. If it does not parse, the result
    // stays null and the other candidate is not tried.
    for (const auto& candidate : {ResourceBundle::folder() / "Logos" / file, ResourceBundle::folder() / file}) {
        std::error_code error;
        if (!std::filesystem::is_regular_file(candidate, error)) continue;
        auto renderer = std::make_shared<QSvgRenderer>(QString::fromStdString(candidate.string()));
        if (renderer->isValid()) image = std::move(renderer);
        break;
    }
    // Nulls are cached too, so a missing logo is looked up only once per run.
    entries.emplace(resourceName, image);
    return image;
}

QSizeF BrandLogo::boxSize(QSizeF natural, double side) {
    // Wide marks get a shorter box. A 200 × 50 image at side 30 has ratio 4, so its box is 79.2 ×
    // 19.8. A zero height falls back to a square.
    if (natural.height() > 0 && natural.width() / natural.height() > 1.6) {
        const double height = 0.66 * side;
        return {natural.width() / natural.height() * height, height};
    }
    return {side, side};
}

double BrandLogo::opticalScale(const std::string& name) {
    static const std::map<std::string, double> factors{{"openai", 1.3}};
    const auto found = factors.find(name);
    return found == factors.end() ? 1.0 : found->second;
}

BrandLogo::BrandLogo(std::string name, double side, QWidget* parent)
    : QWidget(parent), name_(std::move(name)), side_(side) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

std::shared_ptr<QSvgRenderer> BrandLogo::chosen() const {
    if (appearanceOf(this) == Appearance::dark) {
        // Falls back to the plain name when no usable dark file exists.
        if (auto dark = load(name_ + "-dark")) return dark;
    }
    return load(name_);
}

QSize BrandLogo::sizeHint() const {
    const auto image = chosen();
    const QSizeF box = image ? boxSize(QSizeF(image->defaultSize()), side_) : QSizeF(side_, side_);
    return {int(std::ceil(box.width())), int(std::ceil(box.height()))};
}

void BrandLogo::paintEvent(QPaintEvent*) {
    const auto image = chosen();
    if (!image) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF box(QPointF(0, 0), boxSize(QSizeF(image->defaultSize()), side_));
    // Fitted with its own proportions, then scaled about the box's centre; the layout size stays the box.
    QSizeF fitted = QSizeF(image->defaultSize()).scaled(box.size(), Qt::KeepAspectRatio);
    const double factor = opticalScale(name_);
    fitted *= factor;
    const QRectF target(box.center().x() - fitted.width() / 2, box.center().y() - fitted.height() / 2, fitted.width(),
                        fitted.height());
    image->render(&painter, target);
}

}  // namespace quendel::ui
