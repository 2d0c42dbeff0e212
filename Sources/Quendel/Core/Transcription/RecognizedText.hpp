#pragma once

#include "Quendel/Core/PostProcessing/TimedWord.hpp"

#include <string>
#include <vector>

namespace quendel {

// What an engine makes of one recording: the text as the engine gives it and the timed words (empty for
// engines without per-token timings).
struct RecognizedText {
    std::string text;
    std::vector<TimedWord> words;

    bool operator==(const RecognizedText&) const = default;
};

}  // namespace quendel
