/*
 * Chooses the Paraformer file set by precision and loads it. int8 swaps only the encoder and
 * decoder, while the preprocessor, CifAlphas and vocabulary are the same for both. The
 * required-file list drives the presence check, the download and the hub's recovering load, and
 * downloadAndLoad hands the local load to the model hub as its loader.
 */
#include "Dorive/ASR/Paraformer/ParaformerModels.hpp"

#include "Dorive/ASR/Shared/OfflineModelSet.hpp"
#include "Dorive/Shared/AppLogger.hpp"
#include "Dorive/Shared/Download/ModelBundleLoader.hpp"
#include "Dorive/Shared/Download/ModelHub.hpp"
#include "Dorive/Shared/MLModelConfigurationUtils.hpp"
#include "Dorive/Shared/ModelNames.hpp"

namespace dorive {

namespace fs = std::filesystem;
namespace paraformerNames = ModelNames::ParaformerZh;
using platform::ml::MLComputeUnits;

namespace {

const AppLogger& paraformerModelsLogger() {
    static const AppLogger instance("ParaformerModels");
    return instance;
}

std::string paraformerEncoderName(ParaformerPrecision precision) {
    // Any precision other than int8 selects the fp16 names, and the decoder name below follows the
    // same rule.
    return precision == ParaformerPrecision::int8 ? paraformerNames::encoderInt8 : paraformerNames::encoder;
}
std::string paraformerDecoderName(ParaformerPrecision precision) {
    return precision == ParaformerPrecision::int8 ? paraformerNames::decoderInt8 : paraformerNames::decoder;
}

FileSet paraformerRequiredFiles(ParaformerPrecision precision) {
    // Encoder and decoder are required as compiled .mlmodelc folders under their precision's name,
    // so each precision checks for its own pair.
    return {paraformerNames::preprocessorFile, paraformerEncoderName(precision) + ".mlmodelc",
            paraformerNames::cifAlphasFile, paraformerDecoderName(precision) + ".mlmodelc",
            paraformerNames::vocabularyFile};
}

}  // namespace

// Spells the names that paraformerPrecisionFromRawValue accepts, so the two convert back and
// forth.
std::string rawValue(ParaformerPrecision precision) { return precision == ParaformerPrecision::int8 ? "int8" : "fp16"; }

std::optional<ParaformerPrecision> paraformerPrecisionFromRawValue(std::string_view raw) {
    if (raw == "fp16") return ParaformerPrecision::fp16;
    if (raw == "int8") return ParaformerPrecision::int8;
    // Any other spelling, including a different letter case, gives no precision.
    return std::nullopt;
}

fs::path ParaformerModels::download(ParaformerPrecision precision, bool force, const ProgressHandler& progressHandler,
                                    std::stop_token stop) {
    return OfflineModelSet::download(
        Repo::paraformerLargeZh, std::nullopt, paraformerRequiredFiles(precision), force, progressHandler,
        paraformerModelsLogger(),
        {"Paraformer models already present at: ", "Downloading Paraformer models from HuggingFace...",
         "Successfully downloaded Paraformer models"},
        stop);
}

bool ParaformerModels::modelsExist(const fs::path& at, ParaformerPrecision precision) {
    return OfflineModelSet::filesComplete(at, paraformerRequiredFiles(precision));
}

ParaformerModels ParaformerModels::load(const fs::path& from, ParaformerPrecision precision) {
    platform::ml::MLModelConfiguration cpu, accelerated;
    // The preprocessor runs on the CPU only; the encoder, CifAlphas and decoder may also use the
    // Neural Engine.
    cpu.computeUnits = MLComputeUnits::cpuOnly;
    accelerated.computeUnits = MLComputeUnits::cpuAndNeuralEngine;
    const std::string notFound = "Paraformer model not found: ";
    ParaformerModels models;
    models.preprocessor = ModelBundleLoader::loadModel(from, paraformerNames::preprocessor, cpu, notFound);
    models.encoder = ModelBundleLoader::loadModel(from, paraformerEncoderName(precision), accelerated, notFound);
    models.cifAlphas = ModelBundleLoader::loadModel(from, paraformerNames::cifAlphas, accelerated, notFound);
    models.decoder = ModelBundleLoader::loadModel(from, paraformerDecoderName(precision), accelerated, notFound);
    // Read after all four models, so a model that is not found throws before the vocabulary is
    // touched.
    models.vocabulary = OfflineModelSet::loadArrayOrObjectVocabulary(from);
    paraformerModelsLogger().info("Loaded Paraformer (encoder/decoder: " + rawValue(precision) +
                                  ", vocab: " + std::to_string(models.vocabulary.size()) + ")");
    return models;
}

ParaformerModels ParaformerModels::downloadAndLoad(ParaformerPrecision precision, const ProgressHandler& progressHandler,
                                                   std::stop_token stop) {
    // This repo folder is where the loader lambda reads from, while the hub receives the models
    // root together with the same repo and file list.
    const fs::path folder = MLModelConfigurationUtils::defaultModelsDirectory(Repo::paraformerLargeZh);
    return ModelHub::loadWithRecovery<ParaformerModels>(
        Repo::paraformerLargeZh, MLModelConfigurationUtils::defaultModelsDirectory(),
        paraformerRequiredFiles(precision), std::nullopt, DownloadConfig::defaultConfig(), progressHandler,
        [&] { return load(folder, precision); }, stop);
}

}  // namespace dorive
