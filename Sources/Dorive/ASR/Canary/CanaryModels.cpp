#include "Dorive/ASR/Canary/CanaryModels.hpp"

#include "Dorive/ASR/Shared/OfflineModelSet.hpp"
#include "Dorive/ModelNames.hpp"
#include "Dorive/Shared/AppLogger.hpp"
#include "Dorive/Shared/MLModelConfigurationUtils.hpp"
#include "Dorive/Shared/ModelBundleLoader.hpp"

namespace dorive {

namespace fs = std::filesystem;
using platform::ml::MLComputeUnits;
using platform::ml::MLModelConfiguration;

namespace {

const AppLogger& logger() {
    static const AppLogger instance("CanaryModels");
    return instance;
}

std::string encoderName(CanaryPrecision precision) {
    switch (precision) {
        case CanaryPrecision::fp16: return ModelNames::Canary::encoder;
        case CanaryPrecision::int8: return ModelNames::Canary::encoderInt8;
        case CanaryPrecision::int4: break;
    }
    return ModelNames::Canary::encoderInt4;
}

std::string decoderName(CanaryPrecision precision) {
    switch (precision) {
        case CanaryPrecision::fp16: return ModelNames::Canary::decoder;
        case CanaryPrecision::int8: return ModelNames::Canary::decoderInt8;
        case CanaryPrecision::int4: break;
    }
    return ModelNames::Canary::decoderInt4;
}

MLModelConfiguration configuration(MLComputeUnits units) {
    MLModelConfiguration result;
    result.computeUnits = units;
    return result;
}

}  // namespace

fs::path CanaryModels::modelsRootDirectory() { return MLModelConfigurationUtils::defaultModelsDirectory(); }

fs::path CanaryModels::download(CanaryPrecision precision, bool force, const ProgressHandler& progressHandler,
                                std::stop_token stop) {
    return OfflineModelSet::download(Repo::canary1bV2, rawValue(precision), ModelNames::Canary::requiredModels(precision),
                                     force, progressHandler, logger(),
                                     {"Canary models already present at: ",
                                      "Downloading Canary models (" + rawValue(precision) + ") from HuggingFace...",
                                      "Successfully downloaded Canary models"},
                                     stop);
}

bool CanaryModels::modelsExist(const fs::path& at, CanaryPrecision precision) {
    return OfflineModelSet::filesComplete(at, ModelNames::Canary::requiredModels(precision));
}

CanaryModels CanaryModels::load(const fs::path& from, CanaryPrecision precision) {
    const auto cpu = configuration(MLComputeUnits::cpuOnly);
    // The int8 encoder and decoder run on the CPU only; the other precisions may use the Neural Engine.
    const auto heavy = configuration(precision == CanaryPrecision::int8 ? MLComputeUnits::cpuOnly
                                                                        : MLComputeUnits::cpuAndNeuralEngine);
    const auto projection = configuration(MLComputeUnits::cpuAndNeuralEngine);
    const std::string notFound = "Canary model not found: ";
    CanaryModels models;
    models.preprocessor = ModelBundleLoader::loadModel(from, ModelNames::Canary::preprocessor, cpu, notFound);
    models.encoder = ModelBundleLoader::loadModel(from, encoderName(precision), heavy, notFound);
    models.decoder = ModelBundleLoader::loadModel(from, decoderName(precision), heavy, notFound);
    models.projection = ModelBundleLoader::loadModel(from, ModelNames::Canary::projection, projection, notFound);
    models.tokenizer = std::make_shared<const Tokenizer>(from / ModelNames::Canary::vocabularyFile);
    logger().info("Loaded Canary (encoder/decoder: " + rawValue(precision) + ")");
    return models;
}

CanaryModels CanaryModels::downloadAndLoad(CanaryPrecision precision, const ProgressHandler& progressHandler,
                                           std::stop_token stop) {
    return load(download(precision, false, progressHandler, stop), precision);
}

}  // namespace dorive
