#pragma once

#include "Dorive/ASR/Shared/ASRResult.hpp"
#include "Platform/Concurrency/Clock.hpp"

#include <string>
#include <vector>

namespace dorive {

// What the sliding-window engine publishes after every decoded window.
struct SlidingWindowTranscriptionUpdate {
    std::string text;          // the window's text (after vocabulary boosting when that applied)
    bool isConfirmed = false;  // whether this window confirmed the earlier volatile text
    float confidence = 0;
    platform::Clock::Date timestamp{};
    std::vector<int> tokenIds;               // the window's new tokens, repeats of earlier windows removed
    std::vector<TokenTiming> tokenTimings;   // seconds from the start of the stream

    SlidingWindowTranscriptionUpdate() = default;
    SlidingWindowTranscriptionUpdate(std::string text, bool isConfirmed, float confidence, platform::Clock::Date timestamp,
                                     std::vector<int> tokenIds, std::vector<TokenTiming> tokenTimings)
        : text(std::move(text)),
          isConfirmed(isConfirmed),
          confidence(confidence),
          timestamp(timestamp),
          tokenIds(std::move(tokenIds)),
          tokenTimings(std::move(tokenTimings)) {}

    // The token texts of the timings, in order.
    std::vector<std::string> tokens() const {
        std::vector<std::string> pieces;
        pieces.reserve(tokenTimings.size());
        for (const auto& timing : tokenTimings) pieces.push_back(timing.token);
        return pieces;
    }

    bool operator==(const SlidingWindowTranscriptionUpdate&) const = default;
};

}  // namespace dorive
