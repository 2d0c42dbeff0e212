#pragma once

#include "Quendel/Core/PostProcessing/ContextMark.hpp"
#include "Quendel/Core/PostProcessing/TimedWord.hpp"

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quendel {

// Places the captured marks between the recognised words at the moments they were taken.
//
// The dictation road calls splice() twice with the same words and marks (marks sorted by offset): once with
// plainRender for the text that is delivered, once with Polisher::render for the masked text (⟦1⟧, ⟦2⟧, ...)
// that goes to the polishing agent and the rich transcript. With no words it still calls it (empty fallback),
// so the marks alone make up the text.
struct TranscriptSplicer {
    // The text standing for the mark at list position `index` (from 0). Must be safe to call from any thread.
    using Render = std::function<std::string(std::size_t index, const ContextMark& mark)>;

    // - no words, no marks: fallbackText unchanged;
    // - words, no marks: the words joined by single spaces;
    // - marks, no words: fallbackText followed by every rendering, joined by single spaces;
    // - both: each mark goes to the gap nearest its offset (before the first word, between two words, or
    //   after the last; a pause longer than 0.35 s counts at its middle, a tie goes to the earlier gap), marks
    //   of one gap in list order; empty renderings are left out.
    // Joining trims horizontal white space of each part and drops parts that are then empty.
    static std::string splice(const std::vector<TimedWord>& words, const std::vector<ContextMark>& marks,
                              std::string_view fallbackText, const Render& render);

    // The plain rendering: the mark's inserted() form.
    static const Render plainRender;
};

}  // namespace quendel
