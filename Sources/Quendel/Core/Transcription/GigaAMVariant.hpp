#pragma once

#include "Quendel/Core/Support/RawValue.hpp"

#include <array>
#include <filesystem>
#include <optional>
#include <string_view>

namespace quendel {

// The GigaAM model variants the application runs.
enum class GigaAMVariant { v3EndToEndCTC };

inline constexpr std::array<GigaAMVariant, 1> allGigaAMVariants{GigaAMVariant::v3EndToEndCTC};

std::string_view rawValue(GigaAMVariant variant);  // "gigaam-v3-e2e-ctc"
template <>
std::optional<GigaAMVariant> fromRawValue<GigaAMVariant>(std::string_view raw);
std::string_view caseName(GigaAMVariant variant);  // "v3EndToEndCTC"

// Where a variant lives: the downloaded repository lies directly in its folder (the file names are the
// speech SDK's, dorive::GigaAMManager).
struct GigaAMFiles {
    static constexpr std::string_view repository = "tolvane/gigaam-v3-coreml";

    // Support folder + "gigaam" + the repository id's components + the raw value.
    static std::filesystem::path cacheDirectory(GigaAMVariant variant);
    // The package's weights and graph are both present.
    static bool hasPackage(GigaAMVariant variant);
    // Filterbank, window and vocabulary exist, and the compiled model or the package does.
    static bool isInstalled(GigaAMVariant variant);
};

}  // namespace quendel
