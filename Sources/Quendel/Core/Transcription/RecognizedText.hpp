#pragma once

#include "Quendel/Core/PostProcessing/TimedWord.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace quendel {

// What an engine makes of one recording: the text as the engine gives it and the timed words (empty for
// engines without per-token timings).
struct RecognizedText {
    std::string text;
    std::vector<TimedWord> words;

    bool operator==(const RecognizedText&) const = default;
};

// What a SentencePiece token starts with when it begins a word ("▁").
inline constexpr std::string_view wordStartMark = "\xE2\x96\x81";

}  // namespace quendel
