#pragma once

#include "Quendel/Core/Support/RawValue.hpp"

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace quendel {

// How a screenshot taken during a dictation reaches the text: its file path stands in the text, or the image
// itself is pasted at its place.
enum class ScreenshotPaste { path, attach };

inline constexpr std::array<ScreenshotPaste, 2> allScreenshotPastes{ScreenshotPaste::path, ScreenshotPaste::attach};

std::string_view rawValue(ScreenshotPaste mode);  // "path", "attach"
template <>
std::optional<ScreenshotPaste> fromRawValue<ScreenshotPaste>(std::string_view raw);

// The stored text of this and of earlier versions: "path" -> path; "attach", "file", "inline" -> attach;
// anything else (compared exactly) -> nothing.
std::optional<ScreenshotPaste> screenshotPasteFromLegacy(std::string_view stored);

// Texts in the current interface language.
std::string title(ScreenshotPaste mode);
std::string explanation(ScreenshotPaste mode);

}  // namespace quendel
