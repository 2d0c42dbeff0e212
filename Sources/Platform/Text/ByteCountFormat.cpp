#include "Platform/Text/ByteCountFormat.hpp"

#include <cmath>
#include <cstdio>

namespace platform::text {

std::string formatByteCount(std::uint64_t bytes, ByteCountStyle style) {
    if (bytes == 0) return "Zero KB";
    const double base = style == ByteCountStyle::memory ? 1024.0 : 1000.0;
    if (static_cast<double>(bytes) < base) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");

    static const char* const units[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
    static const int fractionDigits[] = {0, 1, 2, 2, 2, 2};
    double value = static_cast<double>(bytes) / base;
    int unit = 0;
    while (unit < 5) {
        // Move up when the value, rounded as it would be shown, reaches the next unit.
        const double scale = std::pow(10.0, fractionDigits[unit]);
        if (std::round(value * scale) / scale < base) break;
        value /= base;
        ++unit;
    }
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", fractionDigits[unit], value);
    std::string number = text;
    if (number.find('.') != std::string::npos) {
        while (number.back() == '0') number.pop_back();
        if (number.back() == '.') number.pop_back();
    }
    return number + " " + units[unit];
}

}  // namespace platform::text
