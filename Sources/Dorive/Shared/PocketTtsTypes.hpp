#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace dorive {

// The PocketTTS weight precision.
enum class PocketTtsPrecision { fp16, int8 };

// Where the PocketTTS models run.
enum class PocketTtsModelPlacement { gpu, ane, aneState };

// "gpu", "ane" or "ane-state"; the parse takes exactly these strings.
std::string rawValue(PocketTtsModelPlacement placement);
std::optional<PocketTtsModelPlacement> pocketTtsModelPlacement(std::string_view rawValue);

// The case name of a precision, as log lines show it.
std::string caseName(PocketTtsPrecision precision);

// The language packs of the PocketTTS model repository.
enum class PocketTtsLanguage {
    english,
    french24L,
    german,
    german24L,
    italian,
    italian24L,
    portuguese,
    portuguese24L,
    spanish,
    spanish24L,
};

inline constexpr std::array<PocketTtsLanguage, 10> allPocketTtsLanguages = {
    PocketTtsLanguage::english,    PocketTtsLanguage::french24L,     PocketTtsLanguage::german,
    PocketTtsLanguage::german24L,  PocketTtsLanguage::italian,       PocketTtsLanguage::italian24L,
    PocketTtsLanguage::portuguese, PocketTtsLanguage::portuguese24L, PocketTtsLanguage::spanish,
    PocketTtsLanguage::spanish24L,
};

// The pack's folder name on the hub and on disk, for example "french_24l".
std::string rawValue(PocketTtsLanguage language);
// Exact, case-sensitive match of a raw value.
std::optional<PocketTtsLanguage> pocketTtsLanguage(std::string_view rawValue);
// The pack's sub-folder inside the hub repository: "v2.1/" + raw value.
std::string repoSubdirectory(PocketTtsLanguage language);
// Layers of the pack's flow language model, hence the number of per-layer key/value caches.
int transformerLayers(PocketTtsLanguage language);

}  // namespace dorive
