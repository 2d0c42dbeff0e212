// Draws the application icon for the desktop's icon theme at build time:
//   quendel-icons <folder> <icon name> <side>...
// writes <folder>/<side>x<side>/apps/<icon name>.png for each side, in the default (dark) variant, the one the
// program shows until the user chooses another.

#include "Quendel/UI/Design/AppIcon.hpp"

#include <QImage>
#include <QString>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: quendel-icons <folder> <icon name> <side>...\n");
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    const std::string name = argv[2];
    for (int i = 3; i < argc; ++i) {
        const int side = std::atoi(argv[i]);
        if (side < 1) {
            std::fprintf(stderr, "quendel-icons: not a size: %s\n", argv[i]);
            return 2;
        }
        const std::string size = std::to_string(side) + "x" + std::to_string(side);
        const auto file = folder / size / "apps" / (name + ".png");
        std::error_code error;
        std::filesystem::create_directories(file.parent_path(), error);
        const QImage icon = quendel::ui::AppIcon::draw(side, quendel::AppIconVariant::dark);
        if (error || !icon.save(QString::fromStdString(file.string()), "PNG")) {
            std::fprintf(stderr, "quendel-icons: cannot write %s\n", file.c_str());
            return 1;
        }
    }
    return 0;
}
