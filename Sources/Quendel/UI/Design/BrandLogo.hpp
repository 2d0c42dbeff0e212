#pragma once

#include <QSizeF>
#include <QWidget>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

class QSvgRenderer;

namespace quendel::ui {

// The application's resource folder: "Quendel_Quendel.bundle" beside the executable, else the sources'
// resource folder this build was made from. Found once, on first use.
namespace ResourceBundle {
const std::filesystem::path& folder();
// Uses another folder from now on (tests).
void useFolder(std::filesystem::path folder);
}  // namespace ResourceBundle

// A speech-model maker's logo at a side, in the light or the dark variant of the appearance it is drawn in.
// Square marks fill a side × side box, wide word marks a box 0.66 × side high; "openai" is drawn 1.3 times
// larger about the box's centre. A maker without a logo leaves a clear box of side × side.
class BrandLogo : public QWidget {
public:
    BrandLogo(std::string name, double side, QWidget* parent = nullptr);

    // The logo file "<name>.svg" from the bundle's "Logos" folder, else its top level; read once per run,
    // an absence remembered as well.
    static std::shared_ptr<QSvgRenderer> load(const std::string& resourceName);
    // The box a logo of this natural size gets for a side.
    static QSizeF boxSize(QSizeF natural, double side);
    static double opticalScale(const std::string& name);

    // The image chosen for the current appearance (null: the clear placeholder).
    std::shared_ptr<QSvgRenderer> chosen() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::string name_;
    double side_;
};

}  // namespace quendel::ui
