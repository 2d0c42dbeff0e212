#pragma once

#include <string>

namespace quendel {

// One recognised word with its place in the recording. Engines deliver the text without white space at its
// edges, with any punctuation attached; the term dictionary returns the same shape.
struct TimedWord {
    std::string text;
    double start = 0;  // seconds from the start of the recording
    double end = 0;

    bool operator==(const TimedWord&) const = default;
};

}  // namespace quendel
