/*
 * Loads the whole-file diarization models through the model hub and reads the PLDA psi vector from
 * a JSON parameters file. load resolves one base folder and uses it for everything. It asks the
 * hub for the segmentation, embedding and PLDA-rho models with the requested compute units in one
 * call, then for the fbank model with CPU-only units in a second call. It checks that each
 * expected file is present in the returned map, and finally calls loadPLDAPsi on the same base
 * folder. The recorded duration spans both hub calls and the psi read.
 */
#include "Dorive/Diarizer/Offline/Core/OfflineDiarizerModels.hpp"

#include "Dorive/Diarizer/Offline/Core/OfflineDiarizationError.hpp"
#include "Dorive/Shared/AppLogger.hpp"
#include "Dorive/Shared/Download/ModelHub.hpp"
#include "Dorive/Shared/MLModelConfigurationUtils.hpp"
#include "Dorive/Shared/ModelNames.hpp"
#include "Platform/Files/Files.hpp"
#include "Platform/Text/Base64.hpp"
#include "Platform/Text/Format.hpp"

#include <nlohmann/json.hpp>

#include <bit>
#include <chrono>
#include <cstring>

namespace dorive {

namespace fs = std::filesystem;
using platform::ml::MLComputeUnits;

namespace {

// Created on first use and reused by every later call; function-local static initialization runs
// once even under concurrent first calls.
const AppLogger& offlineDiarizerModelsLogger() {
    static const AppLogger shared("OfflineDiarizerModels");
    return shared;
}

// Text for the ready log line only; any value outside the four listed cases falls through to
// ".unknown".
const char* computeUnitsCaseName(MLComputeUnits units) {
    switch (units) {
    case MLComputeUnits::cpuOnly: return ".cpuOnly";
    case MLComputeUnits::cpuAndGPU: return ".cpuAndGPU";
    case MLComputeUnits::all: return ".all";
    case MLComputeUnits::cpuAndNeuralEngine: return ".cpuAndNeuralEngine";
    }
    return ".unknown";
}

// An absent key and a null pointer both become modelNotLoaded carrying the display name rather
// than the file name, so the error says which model failed.
std::shared_ptr<platform::ml::MLModel> loadedModel(const ModelHub::LoadedModels& models, const std::string& file,
                                                   const std::string& name) {
    const auto found = models.find(file);
    if (found == models.end() || !found->second) throw OfflineDiarizationError::modelNotLoaded(name);
    return found->second;
}

}  // namespace

fs::path OfflineDiarizerModels::defaultModelsDirectory() { return MLModelConfigurationUtils::defaultModelsDirectory(); }

OfflineDiarizerModels OfflineDiarizerModels::load(const std::optional<fs::path>& from,
                                                  const std::optional<platform::ml::MLModelConfiguration>& configuration,
                                                  const ProgressHandler& progressHandler) {
    namespace names = ModelNames::OfflineDiarizer;
    // Without an explicit folder the SDK's default models directory is used; the same base goes to
    // both hub calls and to the psi search.
    const fs::path base = from.value_or(defaultModelsDirectory());
    offlineDiarizerModelsLogger().info("Loading offline diarization models from " + base.string());
    const auto start = std::chrono::steady_clock::now();
    // Without a configuration all compute units are allowed; this choice governs only the first
    // three models.
    const MLComputeUnits units = configuration ? configuration->computeUnits : MLComputeUnits::all;
    const auto& download = DownloadConfig::defaultConfig();
    // Download settings and the progress handler are shared with the second call, so progress
    // reports arrive from both calls in sequence.
    const auto first = ModelHub::loadModels(Repo::diarizer, {names::segmentationFile, names::embeddingFile, names::pldaRhoFile},
                                            base, units, std::string("offline"), download, progressHandler);
    OfflineDiarizerModels models;
    models.segmentationModel = loadedModel(first, names::segmentationFile, names::segmentation);
    models.embeddingModel = loadedModel(first, names::embeddingFile, names::embedding);
    models.pldaRhoModel = loadedModel(first, names::pldaRhoFile, names::pldaRho);
    // FBank is loaded in its own call so that it is pinned to CPU-only whatever units the
    // configuration asks for.
    const auto second = ModelHub::loadModels(Repo::diarizer, {names::fbankFile}, base, MLComputeUnits::cpuOnly,
                                             std::string("offline"), download, progressHandler);
    models.fbankModel = loadedModel(second, names::fbankFile, names::fbank);
    // Read only after both hub calls succeed, so a missing or malformed parameters file throws
    // after all four models are already loaded.
    models.pldaPsi = loadPLDAPsi(base);
    // Steady-clock seconds as a double, unaffected by wall-clock changes during the load.
    models.compilationDuration = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    offlineDiarizerModelsLogger().info(
        "Offline diarization models ready (compile: " + platform::format("%.3f", models.compilationDuration) +
        "s, computeUnits: segmentation/embedding/plda=" + computeUnitsCaseName(units) +
        ", fbank=" + computeUnitsCaseName(MLComputeUnits::cpuOnly) + ")");
    return models;
}

// Candidates are tried in a fixed order, the base folder itself first, and the first existing path
// wins.
std::vector<double> OfflineDiarizerModels::loadPLDAPsi(const fs::path& baseFolder) {
    const std::string file = ModelNames::OfflineDiarizer::pldaParameters;
    std::optional<fs::path> found;
    for (const fs::path& candidate : {baseFolder / file, baseFolder / "speaker-diarization" / file,
                                      baseFolder / "speaker-diarization-coreml" / file,
                                      baseFolder / "speaker-diarization-offline" / file}) {
        // The error_code overload keeps exists from throwing; a candidate that cannot be checked
        // reads as missing and the search moves on.
        std::error_code error;
        if (fs::exists(candidate, error)) {
            found = candidate;
            break;
        }
    }
    if (!found) throw OfflineDiarizationError::processingFailed("PLDA parameters file not found in " + baseFolder.string());
    // Read errors and JSON parse errors propagate unchanged rather than being mapped to
    // processingFailed.
    const std::string text = platform::files::readText(*found);
    const auto document = nlohmann::json::parse(text);
    const auto decodeFailure = [] { return OfflineDiarizationError::processingFailed("Failed to decode PLDA psi parameters"); };
    // Each step of the path tensors, psi, data_base64 must exist with the expected type; any
    // mismatch gives the same decode error.
    if (!document.is_object()) throw decodeFailure();
    const auto tensors = document.find("tensors");
    if (tensors == document.end() || !tensors->is_object()) throw decodeFailure();
    const auto psi = tensors->find("psi");
    if (psi == tensors->end() || !psi->is_object()) throw decodeFailure();
    const auto data = psi->find("data_base64");
    if (data == psi->end() || !data->is_string()) throw decodeFailure();
    const auto bytes = platform::text::base64Decode(data->get_ref<const std::string&>());
    if (!bytes) throw decodeFailure();
    // Fewer than four bytes cannot hold one float. Trailing bytes past a multiple of four are
    // dropped by the division below, so 10 bytes yield 2 values.
    if (bytes->size() < 4) throw OfflineDiarizationError::processingFailed("PLDA psi tensor is empty");
    std::vector<double> values(bytes->size() / 4);
    for (std::size_t i = 0; i < values.size(); ++i) {
        std::uint32_t bits = 0;
        // Builds the word from byte 3 down to byte 0 so that byte 0 ends up lowest, which reads
        // little-endian on any host; bytes 00 00 80 3F give 0x3F800000, which is 1.0f.
        for (int b = 3; b >= 0; --b) bits = (bits << 8) | (*bytes)[4 * i + static_cast<std::size_t>(b)];
        // bit_cast reinterprets the bits as a float, which then widens exactly to double.
        values[i] = static_cast<double>(std::bit_cast<float>(bits));
    }
    return values;
}

}  // namespace dorive
