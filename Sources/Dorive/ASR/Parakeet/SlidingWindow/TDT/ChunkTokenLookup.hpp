#pragma once

#include "Dorive/ASR/Parakeet/SlidingWindow/TDT/ChunkProcessor.hpp"

#include <climits>
#include <cstdint>
#include <string>

namespace dorive {

// Token ids of a run are 64-bit; the vocabulary and the splice-safe set hold 32-bit ids, so an id outside that
// range is in neither.

// The vocabulary piece of a token, or none.
inline const std::string* pieceOf(const Vocabulary& vocabulary, std::int64_t token) {
    if (token < INT32_MIN || token > INT32_MAX) return nullptr;
    const auto found = vocabulary.find(static_cast<int>(token));
    return found == vocabulary.end() ? nullptr : &found->second;
}

// Whether a run may be cut in front of the token.
inline bool isSpliceSafe(const SpliceSafeIds& ids, std::int64_t token) {
    return token >= INT32_MIN && token <= INT32_MAX && ids.contains(static_cast<int>(token));
}

}  // namespace dorive
