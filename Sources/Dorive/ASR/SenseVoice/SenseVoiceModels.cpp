/*
 * Maps each SenseVoice encoder precision to its encoder name, its required file set and its text
 * key. These drive downloading, presence checks, loading, and loading with recovery of the
 * preprocessor, encoder and vocabulary. The precision chooses both which encoder file is fetched
 * and which compute units it may use. The preprocessor always runs on the CPU.
 */
#include "Dorive/ASR/SenseVoice/SenseVoiceModels.hpp"

#include "Dorive/ASR/Shared/OfflineModelSet.hpp"
#include "Dorive/Shared/AppLogger.hpp"
#include "Dorive/Shared/Download/ModelBundleLoader.hpp"
#include "Dorive/Shared/Download/ModelHub.hpp"
#include "Dorive/Shared/MLModelConfigurationUtils.hpp"
#include "Dorive/Shared/ModelNames.hpp"

namespace dorive {

namespace fs = std::filesystem;
namespace senseVoiceNames = ModelNames::SenseVoice;
using platform::ml::MLComputeUnits;

namespace {

const AppLogger& senseVoiceModelsLogger() {
    static const AppLogger instance("SenseVoiceModels");
    return instance;
}

std::string senseVoiceEncoderName(SenseVoiceEncoderPrecision precision) {
    switch (precision) {
        case SenseVoiceEncoderPrecision::int8: return senseVoiceNames::encoderInt8;
        case SenseVoiceEncoderPrecision::fp32: return senseVoiceNames::encoderFp32;
        // fp16 falls through to the plain encoder name, as does any value outside the enum.
        case SenseVoiceEncoderPrecision::fp16: break;
    }
    return senseVoiceNames::encoder;
}

FileSet senseVoiceRequiredFiles(SenseVoiceEncoderPrecision precision) {
    // Only the chosen precision's encoder is listed, so downloads and presence checks ignore the
    // other encoders.
    return {senseVoiceNames::preprocessorFile, senseVoiceEncoderName(precision) + ".mlmodelc",
            senseVoiceNames::vocabularyFile};
}

}  // namespace

std::string rawValue(SenseVoiceEncoderPrecision precision) {
    switch (precision) {
        case SenseVoiceEncoderPrecision::int8: return "int8";
        case SenseVoiceEncoderPrecision::fp32: return "fp32";
        // fp16 and any value outside the enum give "fp16".
        case SenseVoiceEncoderPrecision::fp16: break;
    }
    return "fp16";
}

std::optional<SenseVoiceEncoderPrecision> senseVoiceEncoderPrecisionFromRawValue(std::string_view raw) {
    // Each precision's text is tried, so parsing accepts exactly what rawValue writes. "int8"
    // gives int8, while "INT8" gives none, since the comparison is exact.
    for (const auto precision : {SenseVoiceEncoderPrecision::fp16, SenseVoiceEncoderPrecision::int8, SenseVoiceEncoderPrecision::fp32}) {
        if (rawValue(precision) == raw) return precision;
    }
    return std::nullopt;
}

fs::path SenseVoiceModels::download(SenseVoiceEncoderPrecision precision, bool force, const ProgressHandler& progressHandler,
                                    std::stop_token stop) {
    // The repo, the precision's text and its file list go to OfflineModelSet, together with the
    // messages logged when the files are already present, when a download starts and when it ends.
    return OfflineModelSet::download(
        Repo::senseVoiceSmall, rawValue(precision), senseVoiceRequiredFiles(precision), force, progressHandler,
        senseVoiceModelsLogger(),
        {"SenseVoice models already present at: ", "Downloading SenseVoice models from HuggingFace...",
         "Successfully downloaded SenseVoice models"},
        stop);
}

bool SenseVoiceModels::modelsExist(const fs::path& at, SenseVoiceEncoderPrecision precision) {
    return OfflineModelSet::filesComplete(at, senseVoiceRequiredFiles(precision));
}

SenseVoiceModels SenseVoiceModels::load(const fs::path& from, SenseVoiceEncoderPrecision precision) {
    platform::ml::MLModelConfiguration cpu, accelerated;
    cpu.computeUnits = MLComputeUnits::cpuOnly;
    // fp32 may use every compute unit; fp16 and int8 are limited to the CPU and the Neural Engine.
    accelerated.computeUnits =
        precision == SenseVoiceEncoderPrecision::fp32 ? MLComputeUnits::all : MLComputeUnits::cpuAndNeuralEngine;
    const std::string notFound = "SenseVoice model not found: ";
    SenseVoiceModels models;
    models.preprocessor = ModelBundleLoader::loadModel(from, senseVoiceNames::preprocessor, cpu, notFound);
    models.encoder = ModelBundleLoader::loadModel(from, senseVoiceEncoderName(precision), accelerated, notFound);
    // The vocabulary comes from the same folder, in array or object form, as a map from id to
    // piece.
    models.vocabulary = OfflineModelSet::loadArrayOrObjectVocabulary(from);
    senseVoiceModelsLogger().info("Loaded SenseVoice (encoder: " + rawValue(precision) +
                                  ", vocab: " + std::to_string(models.vocabulary.size()) + ")");
    return models;
}

SenseVoiceModels SenseVoiceModels::downloadAndLoad(SenseVoiceEncoderPrecision precision,
                                                   const ProgressHandler& progressHandler, std::stop_token stop) {
    // loadWithRecovery is given the models root, while the loader reads from the repo's own
    // folder, captured by reference in the lambda.
    const fs::path folder = MLModelConfigurationUtils::defaultModelsDirectory(Repo::senseVoiceSmall);
    return ModelHub::loadWithRecovery<SenseVoiceModels>(
        Repo::senseVoiceSmall, MLModelConfigurationUtils::defaultModelsDirectory(), senseVoiceRequiredFiles(precision),
        rawValue(precision), DownloadConfig::defaultConfig(), progressHandler,
        [&] { return load(folder, precision); }, stop);
}

}  // namespace dorive
