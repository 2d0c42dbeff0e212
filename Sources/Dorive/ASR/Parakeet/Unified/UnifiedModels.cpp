/*
 * Loads the Parakeet Unified model set from a folder and fetches that folder from the model hub.
 * fetchAndLoad works out the repository folder and the files it needs, then passes a
 * caller-supplied load to ModelHub::loadWithRecovery. loadFrom fills the fields in order: encoder,
 * prediction network, joint and vocabulary first. The decoder and mel front end come last and are
 * built from what was just loaded.
 */
#include "Dorive/ASR/Parakeet/Unified/UnifiedModels.hpp"

#include "Dorive/Shared/Download/ModelHub.hpp"
#include "Dorive/Shared/MLModelConfigurationUtils.hpp"
#include "Dorive/Shared/ModelNames.hpp"

namespace dorive {

namespace fs = std::filesystem;
using platform::ml::MLComputeUnits;
using platform::ml::MLModel;
using platform::ml::MLModelConfiguration;

void UnifiedModels::loadFrom(const fs::path& folder, const Flavour& flavour, UnifiedEncoderPrecision precision,
                             const MLModelConfiguration& configuration, const UnifiedConfig& config,
                             const AppLogger& logger) {
    logger.info(flavour.firstMessage + folder.string() + "...");
    // The prediction network and joint run on the CPU alone, whatever configuration is passed.
    MLModelConfiguration cpuOnly;
    cpuOnly.computeUnits = MLComputeUnits::cpuOnly;
    MLModelConfiguration encoderConfiguration = configuration;
    // Only int8 on "all" is redirected. The replacement starts from a default configuration, so no
    // other setting of the passed configuration is carried over.
    if (precision == UnifiedEncoderPrecision::int8 && configuration.computeUnits == MLComputeUnits::all) {
        encoderConfiguration = MLModelConfiguration{};
        encoderConfiguration.computeUnits = MLComputeUnits::cpuAndNeuralEngine;
    }
    try {
        encoder = MLModel::load(folder / flavour.encoderFile, encoderConfiguration);
    } catch (const std::exception& failure) {
        // An int8 failure is logged with advice to use fp16. Every failure is rethrown unchanged,
        // the encoder field keeps its previous value, and nothing after it is loaded.
        if (precision == UnifiedEncoderPrecision::int8) {
            logger.error(
                "int8 unified encoder failed to load. On some A-series chips (A16 verified) it cannot build an "
                "execution plan on any compute unit even from an intact download \u2014 retry with encoderPrecision: "
                ".fp16. Underlying error: " +
                std::string(failure.what()));
        }
        throw;
    }
    decoder = MLModel::load(folder / ModelNames::ParakeetUnified::decoderFile, cpuOnly);
    jointDecision = MLModel::load(folder / ModelNames::ParakeetUnified::jointDecisionFile, cpuOnly);
    tokenizer = std::make_shared<Tokenizer>(folder / ModelNames::ParakeetUnified::vocab);
    // The decoder holds the two models just loaded. The mel extractor's window length comes from
    // the flavour, not the config.
    rnntDecoder = std::make_shared<UnifiedRnntDecoder>(decoder, jointDecision, config);
    melExtractor = std::make_shared<UnifiedMelExtractor>(config.melFeatures, flavour.melWindowSamples);
    logger.info(flavour.lastMessage);
}

void UnifiedModels::fetchAndLoad(const std::optional<fs::path>& modelsRoot, const Flavour& flavour,
                                 const ProgressHandler& progressHandler, const std::function<void(const fs::path&)>& load,
                                 std::stop_token stop) {
    // Without a root, the SDK's default models directory is used.
    const fs::path root = modelsRoot ? *modelsRoot : MLModelConfigurationUtils::defaultModelsDirectory();
    const fs::path folder = root / folderName(Repo::parakeetUnified);
    // These four are the only required files. The encoder file depends on the flavour, so both
    // encoder forms live in the one repository folder.
    const std::set<std::string> required{flavour.encoderFile, ModelNames::ParakeetUnified::decoderFile,
                                         ModelNames::ParakeetUnified::jointDecisionFile, ModelNames::ParakeetUnified::vocab};
    ModelHub::loadWithRecovery<bool>(
        Repo::parakeetUnified, root, required, flavour.hubVariant, DownloadConfig::defaultConfig(), progressHandler,
        [&] {
            load(folder);
            return true;
        },
        stop);
}

}  // namespace dorive
