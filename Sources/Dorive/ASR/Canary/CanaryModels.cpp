/*
 * Locates, downloads and loads the Canary model set for a chosen precision. Downloading and
 * completeness checks go through the shared offline model set helper, given this engine's
 * repository and the precision's list of required files. Loading picks each model's file name and
 * compute units by precision and reads the vocabulary from the same folder.
 */
#include "Dorive/ASR/Canary/CanaryModels.hpp"

#include "Dorive/ASR/Shared/OfflineModelSet.hpp"
#include "Dorive/Shared/AppLogger.hpp"
#include "Dorive/Shared/Download/ModelBundleLoader.hpp"
#include "Dorive/Shared/MLModelConfigurationUtils.hpp"
#include "Dorive/Shared/ModelNames.hpp"

namespace dorive {

namespace fs = std::filesystem;
using MLModelConfigurationUtils::configurationFor;
using platform::ml::MLComputeUnits;
using platform::ml::MLModelConfiguration;

namespace {

const AppLogger& canaryModelsLogger() {
    static const AppLogger instance("CanaryModels");
    return instance;
}

std::string canaryEncoderName(CanaryPrecision precision) {
    // Any value other than fp16 or int8, int4 included, falls through to the int4 name; the
    // decoder name is chosen the same way.
    switch (precision) {
        case CanaryPrecision::fp16: return ModelNames::Canary::encoder;
        case CanaryPrecision::int8: return ModelNames::Canary::encoderInt8;
        case CanaryPrecision::int4: break;
    }
    return ModelNames::Canary::encoderInt4;
}

std::string canaryDecoderName(CanaryPrecision precision) {
    switch (precision) {
        case CanaryPrecision::fp16: return ModelNames::Canary::decoder;
        case CanaryPrecision::int8: return ModelNames::Canary::decoderInt8;
        case CanaryPrecision::int4: break;
    }
    return ModelNames::Canary::decoderInt4;
}

}  // namespace

fs::path CanaryModels::modelsRootDirectory() { return MLModelConfigurationUtils::defaultModelsDirectory(); }

fs::path CanaryModels::download(CanaryPrecision precision, bool force, const ProgressHandler& progressHandler,
                                std::stop_token stop) {
    // The three strings are the log messages for an already present folder, the start of a
    // download and its success.
    return OfflineModelSet::download(Repo::canary1bV2, rawValue(precision),
                                     ModelNames::Canary::requiredModels(precision), force, progressHandler,
                                     canaryModelsLogger(),
                                     {"Canary models already present at: ",
                                      "Downloading Canary models (" + rawValue(precision) + ") from HuggingFace...",
                                      "Successfully downloaded Canary models"},
                                     stop);
}

bool CanaryModels::modelsExist(const fs::path& at, CanaryPrecision precision) {
    return OfflineModelSet::filesComplete(at, ModelNames::Canary::requiredModels(precision));
}

CanaryModels CanaryModels::load(const fs::path& from, CanaryPrecision precision) {
    // Only the encoder and decoder depend on the precision; the preprocessor always runs on the
    // CPU only, and the projection may always use the Neural Engine.
    const auto cpu = configurationFor(MLComputeUnits::cpuOnly);
    // The int8 encoder and decoder run on the CPU only; the other precisions may use the Neural Engine.
    const auto heavy = configurationFor(precision == CanaryPrecision::int8 ? MLComputeUnits::cpuOnly
                                                                           : MLComputeUnits::cpuAndNeuralEngine);
    const auto projection = configurationFor(MLComputeUnits::cpuAndNeuralEngine);
    const std::string notFound = "Canary model not found: ";
    CanaryModels models;
    // The models load in this order and the first missing one throws, so no partly loaded set is
    // returned.
    models.preprocessor = ModelBundleLoader::loadModel(from, ModelNames::Canary::preprocessor, cpu, notFound);
    models.encoder = ModelBundleLoader::loadModel(from, canaryEncoderName(precision), heavy, notFound);
    models.decoder = ModelBundleLoader::loadModel(from, canaryDecoderName(precision), heavy, notFound);
    models.projection = ModelBundleLoader::loadModel(from, ModelNames::Canary::projection, projection, notFound);
    // The vocabulary comes from the same folder, and every copy of the set shares this one
    // tokenizer.
    models.tokenizer = std::make_shared<const Tokenizer>(from / ModelNames::Canary::vocabularyFile);
    canaryModelsLogger().info("Loaded Canary (encoder/decoder: " + rawValue(precision) + ")");
    return models;
}

CanaryModels CanaryModels::downloadAndLoad(CanaryPrecision precision, const ProgressHandler& progressHandler,
                                           std::stop_token stop) {
    // Never forces a download; the stop token reaches only the download step.
    return load(download(precision, false, progressHandler, stop), precision);
}

}  // namespace dorive
