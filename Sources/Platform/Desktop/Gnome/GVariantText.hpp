#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::desktop::gnome {

// GLib's text form of the two value types GNOME's custom shortcuts keep, as gsettings prints and parses them: a
// string ('text', or "it's" when it holds a single quote) and an array of strings (['a', 'b'], or @as [] when
// empty). Escapes are GLib's: \a \b \f \n \r \t \v, \uXXXX and \UXXXXXXXX, a backslash before a line break
// joins the lines, and before any other character stands for that character.
struct GVariantText {
    // The string the text holds; nothing unless the text is exactly one string (white space around it aside)
    // of UTF-8 text.
    static std::optional<std::string> readString(std::string_view text);
    // The strings the text holds; nothing unless it is exactly one array of strings.
    static std::optional<std::vector<std::string>> readStringArray(std::string_view text);

    // The text of a value, escaped as GLib prints it; nothing when a value is not UTF-8 text or holds a NUL,
    // which no GVariant string can.
    static std::optional<std::string> string(std::string_view value);
    static std::optional<std::string> stringArray(const std::vector<std::string>& values);
};

}  // namespace platform::desktop::gnome
