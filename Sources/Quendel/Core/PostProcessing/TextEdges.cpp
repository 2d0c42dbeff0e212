/*
 * Trims by decoding the text to code points, moving two indices inward past tab and Zs characters,
 * and re-encoding only the range between them.
 */
#include "Quendel/Core/PostProcessing/TextEdges.hpp"

#include "Platform/Text/Unicode.hpp"

#include <vector>

namespace quendel::textedges {

namespace pt = platform::text;

bool isHorizontalWhitespace(char32_t codePoint) {
    return codePoint == U'\t' || pt::generalCategory(codePoint) == pt::GeneralCategory::spaceSeparator;
}

std::string trimmedHorizontal(std::string_view text) {
    std::vector<char32_t> points = pt::codePoints(text);
    std::size_t first = 0;
    // Both scans stop once first meets last, so a text made only of tabs and Zs spaces comes back
    // empty; a line break stops the scan and stays.
    std::size_t last = points.size();
    while (first < last && isHorizontalWhitespace(points[first])) ++first;
    while (last > first && isHorizontalWhitespace(points[last - 1])) --last;
    return pt::fromCodePoints(std::vector<char32_t>(points.begin() + first, points.begin() + last));
}

}  // namespace quendel::textedges
