#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace dorive {

// The ten stock voice styles of the model repository, each a file "voice_styles/<name>.json".
enum class Supertonic3Voice { f1, f2, f3, f4, f5, m1, m2, m3, m4, m5 };

namespace Supertonic3Voices {
inline constexpr std::array<Supertonic3Voice, 10> allCases = {
    Supertonic3Voice::f1, Supertonic3Voice::f2, Supertonic3Voice::f3, Supertonic3Voice::f4, Supertonic3Voice::f5,
    Supertonic3Voice::m1, Supertonic3Voice::m2, Supertonic3Voice::m3, Supertonic3Voice::m4, Supertonic3Voice::m5};
inline constexpr Supertonic3Voice defaultVoice = Supertonic3Voice::m1;

// "F1" ... "M5".
std::string rawValue(Supertonic3Voice voice);
// Exact match of a raw value.
std::optional<Supertonic3Voice> fromRawValue(std::string_view raw);
// The name upper-cased first, so "m3" is M3.
std::optional<Supertonic3Voice> fromName(std::string_view name);
// "voice_styles/" + raw value + ".json", relative to the repository folder.
std::string fileName(Supertonic3Voice voice);
}  // namespace Supertonic3Voices

}  // namespace dorive
