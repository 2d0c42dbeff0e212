#pragma once

#include <cstddef>

namespace platform {

// Folds one more hash value into a running seed (the order of the values matters).
constexpr std::size_t hashCombined(std::size_t seed, std::size_t value) {
    return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

}  // namespace platform
