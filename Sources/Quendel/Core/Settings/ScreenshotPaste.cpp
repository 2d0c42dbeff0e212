/*
 * Maps ScreenshotPaste to and from its stored names, including the older names
 * screenshotPasteFromLegacy accepts, and gives each case its localized title and hint.
 */
#include "Quendel/Core/Settings/ScreenshotPaste.hpp"

#include "Quendel/Localization/Localization.hpp"

namespace quendel {

std::string_view rawValue(ScreenshotPaste mode) { return mode == ScreenshotPaste::path ? "path" : "attach"; }

template <>
std::optional<ScreenshotPaste> fromRawValue<ScreenshotPaste>(std::string_view raw) {
    // Unlike screenshotPasteFromLegacy, this accepts only the two current names.
    return caseWithRawValue(allScreenshotPastes, raw);
}

std::optional<ScreenshotPaste> screenshotPasteFromLegacy(std::string_view stored) {
    if (stored == "path") return ScreenshotPaste::path;
    if (stored == "attach" || stored == "file" || stored == "inline") return ScreenshotPaste::attach;
    return std::nullopt;
}

// Looked up per call, so a change of interface language shows at the next call.
std::string title(ScreenshotPaste mode) {
    return L(mode == ScreenshotPaste::path ? Phrase::pasteOnlyPath : Phrase::pasteAttach);
}

std::string explanation(ScreenshotPaste mode) {
    return L(mode == ScreenshotPaste::path ? Phrase::pasteOnlyPathHint : Phrase::pasteAttachHint);
}

}  // namespace quendel
