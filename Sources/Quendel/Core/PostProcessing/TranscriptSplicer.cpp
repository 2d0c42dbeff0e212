/*
 * Builds one text out of recognised words and timed marks. It gives each gap between words a time,
 * sends every mark to the gap nearest its offset, then interleaves the mark renderings with the
 * words. All parts are joined with single spaces. The Render callback is called once per mark, in
 * list order, and only after the early cases for missing words or marks are ruled out.
 */
#include "Quendel/Core/PostProcessing/TranscriptSplicer.hpp"

#include "Quendel/Core/PostProcessing/TextEdges.hpp"

#include <cmath>

namespace quendel {

const TranscriptSplicer::Render TranscriptSplicer::plainRender = [](std::size_t, const ContextMark& mark) {
    return mark.inserted();
};

namespace {

constexpr double pauseThreshold = 0.35;  // seconds; a longer pause places marks at its middle

// A part that is empty after trimming adds no separator, so empty words or renderings never
// produce double spaces.
std::string joined(const std::vector<std::string>& parts) {
    std::string out;
    for (const std::string& part : parts) {
        std::string trimmed = textedges::trimmedHorizontal(part);
        if (trimmed.empty()) continue;
        if (!out.empty()) out += ' ';
        out += trimmed;
    }
    return out;
}

}  // namespace

std::string TranscriptSplicer::splice(const std::vector<TimedWord>& words, const std::vector<ContextMark>& marks,
                                      std::string_view fallbackText, const Render& render) {
    const std::size_t n = words.size();
    const std::size_t m = marks.size();
    if (m == 0 && n == 0) return std::string(fallbackText);

    std::vector<std::string> wordTexts;
    wordTexts.reserve(n);
    for (const TimedWord& word : words) wordTexts.push_back(word.text);
    if (m == 0) return joined(wordTexts);

    if (n == 0) {
        std::vector<std::string> parts{std::string(fallbackText)};
        for (std::size_t k = 0; k < m; ++k) parts.push_back(render(k, marks[k]));
        return joined(parts);
    }

    // Slot k is the place just before word k; slot n the place after the last word.
    std::vector<double> slotTimes(n + 1);
    slotTimes[0] = words[0].start;
    slotTimes[n] = words[n - 1].end;
    for (std::size_t k = 1; k < n; ++k) {
        double gap = words[k].start - words[k - 1].end;
        // Example: one word ends at 1.0 and the next starts at 1.5; the gap of 0.5 exceeds 0.35,
        // so the slot time is 1.25. With a gap of 0.2, the slot sits at 1.5, the next word's
        // start.
        slotTimes[k] = gap > pauseThreshold ? words[k - 1].end + gap * 0.5 : words[k].start;
    }

    std::vector<std::vector<std::string>> renderingsAt(n + 1);
    for (std::size_t k = 0; k < m; ++k) {
        std::size_t best = 0;
        double bestDifference = std::fabs(slotTimes[0] - marks[k].offset);
        for (std::size_t slot = 1; slot <= n; ++slot) {
            double difference = std::fabs(slotTimes[slot] - marks[k].offset);
            // Strict less-than keeps the earlier slot on a tie, so a mark equally far from two
            // slots lands before the later word.
            if (difference < bestDifference) {
                best = slot;
                bestDifference = difference;
            }
        }
        std::string rendering = render(k, marks[k]);
        if (!rendering.empty()) renderingsAt[best].push_back(std::move(rendering));
    }

    std::vector<std::string> parts;
    for (std::size_t slot = 0; slot <= n; ++slot) {
        for (std::string& rendering : renderingsAt[slot]) parts.push_back(std::move(rendering));
        // Each word text is moved out exactly once. Slot n has no word, so marks placed after the
        // last word end the text.
        if (slot < n) parts.push_back(std::move(wordTexts[slot]));
    }
    return joined(parts);
}

}  // namespace quendel
