/*
 * Byte-level helpers for joined pieces: markersToSpaces scans for the multi-byte marker and copies
 * all other bytes unchanged, and trimBlanks cuts spaces and tabs from both ends.
 */
#include "Dorive/ASR/Shared/PieceText.hpp"

namespace dorive::PieceText {

std::string markersToSpaces(std::string_view text) {
    constexpr std::string_view marker = "\u2581";
    std::string spaced;
    spaced.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        // substr clamps at the end, so an incomplete marker in the last bytes compares unequal and
        // is copied byte by byte.
        if (text.substr(at, marker.size()) == marker) {
            spaced += ' ';
            at += marker.size();
        } else {
            spaced += text[at++];
        }
    }
    return spaced;
}

std::string trimBlanks(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    // The last non-blank always exists once the first one does: for "  ab\t" the first is 2, the
    // last is 3, and the length is 2.
    return std::string(text.substr(first, text.find_last_not_of(" \t") - first + 1));
}

}  // namespace dorive::PieceText
