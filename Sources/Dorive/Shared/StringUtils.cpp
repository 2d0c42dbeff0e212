/*
 * Text helpers over UTF-8 byte strings. Mark replacement scans bytes, while the text edit distance
 * first splits the text into normalised characters and then reuses the generic element-wise table.
 */
#include "Dorive/Shared/StringUtils.hpp"

#include "Platform/Text/Unicode.hpp"

#include <string>

namespace dorive {

std::string StringUtils::replacingWordBoundaryMarks(std::string_view text, std::string_view replacement) {
    static constexpr std::string_view mark = "\u2581";
    std::string result;
    result.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        // The mark is a multi-byte UTF-8 sequence, so it matches only as a whole; other bytes are
        // copied one at a time. For example, "▁hi▁there" with " " gives " hi there".
        if (text.substr(at).starts_with(mark)) {
            result += replacement;
            at += mark.size();
        } else {
            result += text[at++];
        }
    }
    return result;
}

int StringUtils::levenshteinDistance(std::string_view a, std::string_view b) {
    // Characters compare in composed form, so "é" and "e" + combining acute are one character.
    const auto characters = [](std::string_view text) {
        std::vector<std::string> clusters = platform::text::graphemeClusters(text);
        for (auto& cluster : clusters) cluster = platform::text::normalized(cluster, platform::text::NormalizationForm::NFC);
        return clusters;
    };
    // For example, "café" and "cafe" differ by one substitution, so the distance is 1 in whichever
    // form the é is written.
    return levenshteinDistance(characters(a), characters(b));
}

}  // namespace dorive
