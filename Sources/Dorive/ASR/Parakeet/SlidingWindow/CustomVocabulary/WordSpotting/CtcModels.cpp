/*
 * Locates, downloads and opens the two CTC models, a feature extractor and an encoder, together
 * with their token vocabulary, for either variant. download fills a folder named after the variant
 * beside the target through the model hub, unless the files are already there or force is set.
 * load asks the hub for both models and reads the vocabulary from that same folder, while
 * loadDirect opens files straight from a given folder and compiles them when needed.
 * downloadAndLoad runs download and then load, and the variant helpers map the enum to raw
 * strings, display names and hub repositories.
 */
#include "Dorive/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcModels.hpp"

#include "Dorive/ASR/Parakeet/SlidingWindow/TDT/AsrModels.hpp"
#include "Dorive/ASR/Parakeet/SlidingWindow/TDT/AsrModelsError.hpp"
#include "Dorive/Shared/AppLogger.hpp"
#include "Dorive/Shared/Download/ModelHub.hpp"
#include "Dorive/Shared/MLModelConfigurationUtils.hpp"
#include "Dorive/Shared/ModelNames.hpp"
#include "Platform/Files/Files.hpp"
#include "Platform/Text/NumberFormat.hpp"

#include <nlohmann/json.hpp>

namespace dorive {

namespace fs = std::filesystem;
using platform::ml::MLComputeUnits;
using platform::ml::MLModel;
using platform::ml::MLModelConfiguration;

namespace {

const AppLogger& ctcModelsLogger() {
    // A function-local static, so the logger is built once on first use.
    static const AppLogger instance("CtcModels");
    return instance;
}

// The folder the hub fills for the variant: named after the variant, beside the given folder.
fs::path ctcRepositoryFolder(const fs::path& beside, CtcModelVariant variant) {
    return repositoryParent(beside) / folderName(repo(variant));
}

// Reads the vocabulary JSON, which maps decimal id strings to token text; a missing file throws
// modelNotFound.
CtcVocabulary loadVocabulary(const fs::path& folder) {
    const fs::path file = folder / ModelNames::CTC::vocabularyPath;
    std::error_code error;
    if (!fs::exists(file, error)) throw AsrModelsError::modelNotFound(ModelNames::CTC::vocabularyPath, file);
    const std::string text = platform::files::readText(file);
    const auto json = nlohmann::json::parse(text);
    // Anything but an object of strings would leave the vocabulary empty and make token 0 the blank.
    bool strings = json.is_object();
    if (strings) {
        // Every value must be a string. An empty object passes this check and yields an empty
        // vocabulary.
        for (const auto& [key, value] : json.items()) strings = strings && value.is_string();
    }
    if (!strings) throw AsrModelsError::loadingFailed("CTC vocabulary is not an object of token strings: " + file.string());
    CtcVocabulary vocabulary;
    for (const auto& [key, value] : json.items()) {
        // Keys that do not parse as decimal integers are skipped without an error.
        if (const auto id = platform::text::parseDecimalInteger(key)) vocabulary[*id] = value.get<std::string>();
    }
    ctcModelsLogger().info("Loaded CTC vocabulary with " + std::to_string(vocabulary.size()) + " tokens from " +
                           file.string());
    return vocabulary;
}

// Opens one compiled model of the folder, compiling it when it does not open as it is.
std::shared_ptr<MLModel> openDirect(const fs::path& folder, const std::string& name, const std::string& file,
                                    const MLModelConfiguration& configuration) {
    const fs::path path = folder / file;
    std::error_code error;
    if (!fs::exists(path, error)) throw AsrModelsError::modelNotFound(name, path);
    // Any std::exception from the direct open falls through to compilation; a failure to compile
    // propagates to the caller.
    try {
        auto model = MLModel::load(path, configuration);
        ctcModelsLogger().info("Loaded " + name + " directly from: " + path.string());
        return model;
    } catch (const std::exception&) {
        ctcModelsLogger().info("Direct load failed, attempting compilation...");
    }
    return MLModel::load(MLModel::compileModel(path), configuration);
}

}  // namespace

std::string rawValue(CtcModelVariant variant) {
    // Every variant other than ctc110m maps to "ctc06b".
    return variant == CtcModelVariant::ctc110m ? "ctc110m" : "ctc06b";
}

// Scans the known variants, so rawValue and this function round-trip, and an unknown string gives
// nullopt.
std::optional<CtcModelVariant> ctcModelVariantFromRawValue(std::string_view raw) {
    for (const auto variant : allCtcModelVariants()) {
        if (rawValue(variant) == raw) return variant;
    }
    return std::nullopt;
}

std::string displayName(CtcModelVariant variant) {
    return variant == CtcModelVariant::ctc110m ? "Parakeet CTC 110M (hybrid)" : "Parakeet CTC 0.6B (pure)";
}

Repo repo(CtcModelVariant variant) {
    return variant == CtcModelVariant::ctc110m ? Repo::parakeetCtc110m : Repo::parakeetCtc06b;
}

const std::vector<CtcModelVariant>& allCtcModelVariants() {
    static const std::vector<CtcModelVariant> all{CtcModelVariant::ctc110m, CtcModelVariant::ctc06b};
    return all;
}

fs::path CtcModels::defaultCacheDirectory(CtcModelVariant variant) {
    return MLModelConfigurationUtils::defaultModelsDirectory(repo(variant));
}

MLModelConfiguration CtcModels::defaultConfiguration() {
    return MLModelConfigurationUtils::defaultConfiguration(MLComputeUnits::cpuAndNeuralEngine);
}

// Only checks that the three paths exist, not what they contain.
bool CtcModels::modelsExist(const fs::path& at) {
    std::error_code error;
    for (const auto& name : {ModelNames::CTC::melSpectrogramPath, ModelNames::CTC::audioEncoderPath,
                             ModelNames::CTC::vocabularyPath}) {
        if (!fs::exists(at / name, error)) return false;
    }
    return true;
}

fs::path CtcModels::download(const std::optional<fs::path>& to, CtcModelVariant variant, bool force) {
    // Both the hub downloads and the folder check resolve against repositoryParent(target), so a
    // given folder and its parent lead to the same place.
    const fs::path target = to.value_or(defaultCacheDirectory(variant));
    const fs::path folder = ctcRepositoryFolder(target, variant);
    ctcModelsLogger().info("Preparing CTC models (" + displayName(variant) + ") at: " + folder.string());
    std::error_code error;
    // Forcing removes the variant folder and downloads again; a failed removal throws FileError
    // before any download starts.
    if (force) {
        // Only the folder the hub fills is renewed; a caller's folder of another name is never removed.
        if (fs::exists(folder, error)) {
            fs::remove_all(folder, error);
            if (error) throw platform::files::FileError("remove folder", folder, error.message());
        }
    } else if (modelsExist(folder)) {
        ctcModelsLogger().info("CTC models already present at: " + folder.string());
        return folder;
    }
    // Each model file is requested in its own hub call.
    for (const auto& file : {ModelNames::CTC::melSpectrogramPath, ModelNames::CTC::audioEncoderPath}) {
        ModelHub::loadModels(repo(variant), {file}, repositoryParent(target), MLComputeUnits::cpuAndNeuralEngine,
                             std::nullopt, DownloadConfig::defaultConfig());
    }
    ctcModelsLogger().info("Successfully downloaded CTC models (" + displayName(variant) + ")");
    return folder;
}

CtcModels CtcModels::load(const fs::path& from, CtcModelVariant variant) {
    ctcModelsLogger().info("Loading CTC models (" + displayName(variant) + ") from: " + from.string());
    const MLModelConfiguration configuration = defaultConfiguration();
    // The vocabulary is read from the variant folder beside from, whereas loadDirect reads it from
    // from itself.
    auto models = ModelHub::loadModels(repo(variant), {ModelNames::CTC::melSpectrogramPath, ModelNames::CTC::audioEncoderPath},
                                       repositoryParent(from), configuration.computeUnits, std::nullopt,
                                       DownloadConfig::defaultConfig());
    const auto mel = models.find(ModelNames::CTC::melSpectrogramPath);
    const auto encoder = models.find(ModelNames::CTC::audioEncoderPath);
    // A missing entry or a null model for either name throws loadingFailed.
    if (mel == models.end() || !mel->second || encoder == models.end() || !encoder->second) {
        throw AsrModelsError::loadingFailed("Failed to load CTC MelSpectrogram or AudioEncoder models");
    }
    CtcModels bundle{mel->second, encoder->second, configuration, loadVocabulary(ctcRepositoryFolder(from, variant)),
                     variant};
    ctcModelsLogger().info("Successfully loaded CTC models (" + displayName(variant) + ") and vocabulary");
    return bundle;
}

CtcModels CtcModels::loadDirect(const fs::path& from, CtcModelVariant variant) {
    ctcModelsLogger().info("Loading CTC models directly from: " + from.string());
    const MLModelConfiguration configuration = defaultConfiguration();
    auto mel = openDirect(from, ModelNames::CTC::melSpectrogram, ModelNames::CTC::melSpectrogramPath, configuration);
    auto encoder = openDirect(from, ModelNames::CTC::audioEncoder, ModelNames::CTC::audioEncoderPath, configuration);
    ctcModelsLogger().info("CTC models loaded with computeUnits: " + computeUnitsName(configuration.computeUnits));
    // Here the vocabulary file must sit directly in from.
    CtcModels bundle{std::move(mel), std::move(encoder), configuration, loadVocabulary(from), variant};
    ctcModelsLogger().info("Successfully loaded CTC models directly (" + std::to_string(bundle.vocabulary.size()) +
                           " vocab tokens)");
    return bundle;
}

CtcModels CtcModels::downloadAndLoad(const std::optional<fs::path>& to, CtcModelVariant variant) {
    // Download runs without force, so models already present are reused rather than fetched again.
    return load(download(to, variant, false), variant);
}

}  // namespace dorive
