/*
 * Gives the GigaAM variant the same naming and folder rules, but hands the installation checks to
 * the SDK's GigaAMManager, which inspects the variant folder itself.
 */
#include "Quendel/Core/Transcription/GigaAMVariant.hpp"

#include "Quendel/Core/Support/Support.hpp"
#include "Quendel/Core/Transcription/RepositoryFolder.hpp"

#include "Dorive/ASR/GigaAM/GigaAMManager.hpp"

namespace quendel {

namespace fs = std::filesystem;

std::string_view rawValue(GigaAMVariant) { return "gigaam-v3-e2e-ctc"; }

std::string_view caseName(GigaAMVariant) { return "v3EndToEndCTC"; }

template <>
std::optional<GigaAMVariant> fromRawValue<GigaAMVariant>(std::string_view raw) {
    return caseWithRawValue(allGigaAMVariants, raw);
}

fs::path GigaAMFiles::cacheDirectory(GigaAMVariant variant) {
    return appendingRepository(quendelSupport() / "gigaam", repository) / fs::path(rawValue(variant));
}

bool GigaAMFiles::hasPackage(GigaAMVariant variant) {
    // What counts as a package is decided by the manager, looking at the same folder that open()
    // is given.
    return dorive::GigaAMManager::hasPackage(cacheDirectory(variant));
}

bool GigaAMFiles::isInstalled(GigaAMVariant variant) {
    // The manager alone decides whether the folder holds enough to open, so download() skips
    // fetching exactly when this returns true.
    return dorive::GigaAMManager::modelsExist(cacheDirectory(variant));
}

}  // namespace quendel
