#pragma once

#include "Dorive/ASR/Parakeet/SlidingWindow/CTC/CtcVocabulary.hpp"
#include "Platform/ML/MLModel.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace dorive {

enum class Repo;

// The CTC model pairs the custom-vocabulary machinery can run.
enum class CtcModelVariant { ctc110m, ctc06b };

std::string rawValue(CtcModelVariant variant);  // "ctc110m", "ctc06b"
std::optional<CtcModelVariant> ctcModelVariantFromRawValue(std::string_view raw);
std::string displayName(CtcModelVariant variant);  // "Parakeet CTC 110M (hybrid)", "Parakeet CTC 0.6B (pure)"
Repo repo(CtcModelVariant variant);
const std::vector<CtcModelVariant>& allCtcModelVariants();

// The feature model and acoustic encoder of one CTC variant with its vocabulary. A value; copies share the models.
struct CtcModels {
    std::shared_ptr<platform::ml::MLModel> melSpectrogram;  // MelSpectrogram.mlmodelc
    std::shared_ptr<platform::ml::MLModel> encoder;         // AudioEncoder.mlmodelc
    platform::ml::MLModelConfiguration configuration;
    CtcVocabulary vocabulary;  // vocab.json
    CtcModelVariant variant = CtcModelVariant::ctc110m;

    // <Application Support>/Dorive/Models/<the variant's folder>; nothing is created.
    static std::filesystem::path defaultCacheDirectory(CtcModelVariant variant);
    // CPU and Neural Engine, low-precision accumulation on the GPU allowed.
    static platform::ml::MLModelConfiguration defaultConfiguration();
    // Both compiled models and vocab.json directly inside the folder.
    static bool modelsExist(const std::filesystem::path& at);

    // Makes sure the variant's repository is on disk and returns its folder: the folder the hub fills, named
    // after the variant beside `to` (the default folder when none). A forced download renews that folder only.
    static std::filesystem::path download(const std::optional<std::filesystem::path>& to, CtcModelVariant variant,
                                          bool force);
    // Loads through the model hub (which fetches a missing repository and repairs a broken one once) from the
    // variant's folder beside `from`. A vocab.json that is not an object of strings is a loading failure.
    static CtcModels load(const std::filesystem::path& from, CtcModelVariant variant);
    // Loads straight from the folder: no download, no repair, compilation only as a fallback.
    static CtcModels loadDirect(const std::filesystem::path& from, CtcModelVariant variant);
    static CtcModels downloadAndLoad(const std::optional<std::filesystem::path>& to, CtcModelVariant variant);
};

}  // namespace dorive
