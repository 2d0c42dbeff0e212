/*
 * Reads an image file with Qt, turned upright by its orientation tag, and encodes it as PNG in
 * memory; reading or encoding failure gives nothing.
 */
#include "Platform/Desktop/ImageConversion.hpp"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QString>

namespace platform::desktop {

std::optional<std::vector<std::uint8_t>> pngDataForImage(const std::filesystem::path& file) {
    QImageReader reader(QString::fromStdString(file.string()));
    reader.setAutoTransform(true);  // as the picture is shown, not as the camera stored it
    const QImage image = reader.read();
    if (image.isNull()) return std::nullopt;
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG")) return std::nullopt;
    // The buffer's bytes are copied out here, before the buffer is destroyed.
    const QByteArray& bytes = buffer.data();
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

}  // namespace platform::desktop
