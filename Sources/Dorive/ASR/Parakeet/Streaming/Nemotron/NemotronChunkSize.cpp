/*
 * Maps each Nemotron chunk size to its milliseconds, model repository and folder name, and parses
 * milliseconds back into a size by searching allCases.
 */
#include "Dorive/ASR/Parakeet/Streaming/Nemotron/NemotronChunkSize.hpp"

namespace dorive {

std::int64_t rawValue(NemotronChunkSize size) {
    switch (size) {
        case NemotronChunkSize::ms2240: return 2240;
        case NemotronChunkSize::ms1120: return 1120;
        case NemotronChunkSize::ms560: return 560;
    }
    // Reached only for a value outside the three enumerators; it falls back to 2240.
    return 2240;
}

std::optional<NemotronChunkSize> nemotronChunkSize(std::int64_t raw) {
    for (const auto size : NemotronChunkSizes::allCases) {
        // Linear search over the three cases: 560 matches ms560, while 500 matches none and gives
        // nullopt.
        if (rawValue(size) == raw) return size;
    }
    return std::nullopt;
}

Repo repo(NemotronChunkSize size) {
    switch (size) {
        case NemotronChunkSize::ms2240: return Repo::nemotronStreaming2240;
        case NemotronChunkSize::ms1120: return Repo::nemotronStreaming1120;
        case NemotronChunkSize::ms560: return Repo::nemotronStreaming560;
    }
    return Repo::nemotronStreaming2240;
}

// For example, ms560 gives "nemotron_coreml_560ms".
std::string subdirectory(NemotronChunkSize size) { return "nemotron_coreml_" + std::to_string(rawValue(size)) + "ms"; }

}  // namespace dorive
