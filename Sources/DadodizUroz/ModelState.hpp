#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace dadodizuroz {

// Where a set of models stands in its life. The order is the ordinal the hash uses.
enum class ModelState : std::uint8_t {
    unloading,
    unloaded,
    loading,
    loaded,
    prewarming,
    prewarmed,
    downloading,
    downloaded,
};

// "Unloading", "Unloaded", "Loading", "Loaded", "Specializing", "Specialized", "Downloading", "Downloaded".
std::string description(ModelState state);
// True for the four states in progress (unloading, loading, prewarming, downloading).
bool isBusy(ModelState state);

}  // namespace dadodizuroz

template <>
struct std::hash<dadodizuroz::ModelState> {
    std::size_t operator()(dadodizuroz::ModelState state) const noexcept {
        return std::hash<std::uint8_t>{}(static_cast<std::uint8_t>(state));
    }
};
