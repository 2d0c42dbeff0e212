/*
 * Names the single GigaAM variant and locates its files under the support folder's gigaam
 * directory. Installation is judged by which files exist on disk.
 */
#include "Quendel/Core/Transcription/GigaAM/GigaAMVariant.hpp"

#include "Quendel/Core/Support/Support.hpp"
#include "Quendel/Core/Transcription/RepositoryFolder.hpp"
#include "Quendel/Core/Transcription/SpeechSdk.hpp"

namespace quendel {

namespace fs = std::filesystem;

// The argument is ignored: every variant maps to this one text, so fromRawValue accepts only this
// exact string.
std::string_view rawValue(GigaAMVariant) { return "gigaam-v3-e2e-ctc"; }

std::string_view caseName(GigaAMVariant) { return "v3EndToEndCTC"; }

template <>
std::optional<GigaAMVariant> fromRawValue<GigaAMVariant>(std::string_view raw) {
    return caseWithRawValue(allGigaAMVariants, raw);
}

fs::path GigaAMFiles::cacheDirectory(GigaAMVariant variant) {
    // Layout: support folder / gigaam / the repository part added by appendingRepository /
    // gigaam-v3-e2e-ctc.
    return appendingRepository(quendelSupport() / "gigaam", repository) / fs::path(rawValue(variant));
}

bool GigaAMFiles::hasPackage(GigaAMVariant variant) {
    // The package counts only when both its weights file and its model description exist inside
    // packageName.
    return speechsdk::allExist(cacheDirectory(variant) / packageName,
                               {"Data/com.apple.CoreML/weights/weight.bin", "Data/com.apple.CoreML/model.mlmodel"});
}

bool GigaAMFiles::isInstalled(GigaAMVariant variant) {
    const fs::path folder = cacheDirectory(variant);
    // The filterbank, window and vocabulary files are required in every case. After that, either
    // the compiled model or the uncompiled package will do.
    if (!speechsdk::allExist(folder, {filterbankName, windowName, vocabularyName})) return false;
    std::error_code error;
    // A filesystem error while checking is treated as "compiled model absent", so the result rests
    // on the package check.
    return fs::exists(folder / compiledName, error) || hasPackage(variant);
}

}  // namespace quendel
