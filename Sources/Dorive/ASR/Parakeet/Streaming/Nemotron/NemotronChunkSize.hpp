#pragma once

#include "Dorive/Shared/ModelNames.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace dorive {

// The chunk latencies of the English Nemotron streaming model, each with its own repository.
enum class NemotronChunkSize { ms2240, ms1120, ms560 };

namespace NemotronChunkSizes {
inline constexpr std::array<NemotronChunkSize, 3> allCases{NemotronChunkSize::ms2240, NemotronChunkSize::ms1120,
                                                           NemotronChunkSize::ms560};
}

// Milliseconds of new audio per encoder call: 2240, 1120 or 560.
std::int64_t rawValue(NemotronChunkSize size);
// Exactly 2240, 1120 or 560; anything else gives none.
std::optional<NemotronChunkSize> nemotronChunkSize(std::int64_t rawValue);
Repo repo(NemotronChunkSize size);
// "nemotron_coreml_" + the milliseconds + "ms": the variant's folder inside the repository.
std::string subdirectory(NemotronChunkSize size);

// The encoder of the English Nemotron model has no members of its own.
struct NemotronEncoder {};

}  // namespace dorive
