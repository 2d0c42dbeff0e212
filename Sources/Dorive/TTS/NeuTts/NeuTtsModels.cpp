/*
 * Finds or fetches the NeuTts asset set and loads it into a NeuTtsModels value. load picks the
 * root folder and checks that every required file is under the repository folder. Only when one is
 * absent does it run the hub download, which also covers the tokenizer, followed by
 * ensureSpeakerReferences for the per-voice JSON files. It then loads the three models, each with
 * its own compute units, and builds the tokenizer. Nothing is kept between calls, so every load
 * reads the assets from disk again.
 */
#include "Dorive/TTS/NeuTts/NeuTtsModels.hpp"

#include "Dorive/Shared/AppLogger.hpp"
#include "Dorive/Shared/AssetDownloader.hpp"
#include "Dorive/Shared/Download/HFClient.hpp"
#include "Dorive/Shared/Download/ModelHub.hpp"
#include "Dorive/Shared/ModelNames.hpp"
#include "Dorive/Shared/ModelRegistry.hpp"
#include "Dorive/TTS/NeuTts/NeuTtsConstants.hpp"
#include "Dorive/TTS/NeuTts/Tokenizer/NeuTtsBpeTokenizer.hpp"
#include "Dorive/TTS/Shared/TtsCacheDirectory.hpp"
#include "Platform/Files/Files.hpp"

#include <algorithm>
#include <vector>

namespace dorive {

namespace fs = std::filesystem;
using platform::ml::MLComputeUnits;
using platform::ml::MLModel;

namespace {

// Function-local static: built on first use and shared by every call in this file.
const AppLogger& neuTtsModelsLogger() {
    static const AppLogger instance("NeuTtsModels");
    return instance;
}

const std::string neuTtsRepository = "Vornhall/neutts-2e-coreml";

// The same relative name serves as the cache-check path and as the remote file path, so the two
// cannot drift apart.
std::string samplePath(std::string_view voice) {
    return "samples/" + std::string(voice) + ".json";
}

std::shared_ptr<MLModel> loadModel(const fs::path& repoDir, const std::string& bundle, MLComputeUnits units) {
    platform::ml::MLModelConfiguration configuration;
    configuration.computeUnits = units;
    return MLModel::load(repoDir / bundle, configuration);
}

}  // namespace

fs::path NeuTtsModels::defaultCacheRoot() {
    return TtsCacheDirectory::ensureModelsRoot();
}

// Voices whose file already exists are skipped. Each missing one is resolved to a hub URL, fetched
// and written. A failure propagates and ends the loop, and files written for earlier voices stay
// in place.
void NeuTtsModels::ensureSpeakerReferences(const fs::path& repoDir, std::stop_token stop) {
    const fs::path samples = repoDir / "samples";
    platform::files::createDirectories(samples);
    for (const auto voice : NeuTtsConstants::speakers) {
        const fs::path destination = samples / (std::string(voice) + ".json");
        std::error_code error;
        // The error_code overload returns false on error, so a file that cannot be checked counts
        // as absent and is fetched again.
        if (fs::exists(destination, error)) continue;
        const std::string url = ModelRegistry::resolveModel(neuTtsRepository, samplePath(voice));
        const auto bytes = AssetDownloader::fetchData(url, "neutts " + samplePath(voice), *HFClient::session(),
                                                      neuTtsModelsLogger(), stop);
        platform::files::writeAtomically(destination, bytes);
    }
}

NeuTtsModels NeuTtsModels::load(const std::optional<fs::path>& directory, const ProgressHandler& progressHandler,
                                std::stop_token stop) {
    // With no directory given, the root is the synthesis cache's models folder, which
    // defaultCacheRoot creates when needed.
    const fs::path root = directory ? *directory : defaultCacheRoot();
    const fs::path repoDir = root / folderName(Repo::neuTts);

    // The required bundles, the tokenizer and every voice's sample must all exist to skip
    // downloading. A single absent file triggers both the hub download and the voice check.
    std::vector<std::string> needed(ModelNames::NeuTts::requiredModels().begin(),
                                    ModelNames::NeuTts::requiredModels().end());
    needed.push_back(ModelNames::NeuTts::tokenizerFile);
    for (const auto voice : NeuTtsConstants::speakers) needed.push_back(samplePath(voice));
    const bool complete = std::all_of(needed.begin(), needed.end(), [&](const std::string& name) {
        std::error_code error;
        return fs::exists(repoDir / name, error);
    });

    if (complete) {
        neuTtsModelsLogger().info("NeuTTS-2E assets found in cache at " + repoDir.string());
    } else {
        neuTtsModelsLogger().info("Downloading NeuTTS-2E CoreML assets from HuggingFace\u2026");
        // The hub's file set for this repository names only the three bundles; the tokenizer is needed too.
        ModelHub::download(Repo::neuTts, root, std::nullopt, {ModelNames::NeuTts::tokenizerFile},
                           DownloadConfig::defaultConfig(), progressHandler, std::nullopt, stop);
        // The hub download does not fetch the voice files, so they are completed here, after the
        // bundles.
        ensureSpeakerReferences(repoDir, stop);
    }

    NeuTtsModels models;
    // Each model gets its own compute units: prefill may use all of them, decode CPU and GPU, and
    // the codec CPU and Neural Engine.
    models.prefill = loadModel(repoDir, ModelNames::NeuTts::prefillFile, MLComputeUnits::all);
    models.decode = loadModel(repoDir, ModelNames::NeuTts::decodeFile, MLComputeUnits::cpuAndGPU);
    models.codec = loadModel(repoDir, ModelNames::NeuTts::codecFile, MLComputeUnits::cpuAndNeuralEngine);
    models.tokenizer = std::make_shared<const NeuTtsBpeTokenizer>(repoDir / ModelNames::NeuTts::tokenizerFile);
    // Kept so synthesis can later read samples/<speaker>.json from the same folder.
    models.repoDir = repoDir;
    return models;
}

}  // namespace dorive
