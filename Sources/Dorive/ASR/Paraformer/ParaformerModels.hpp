#pragma once

#include "Dorive/Shared/Download/DownloadTypes.hpp"
#include "Platform/ML/MLModel.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace dorive {

enum class ParaformerPrecision { fp16, int8 };
std::string rawValue(ParaformerPrecision precision);
std::optional<ParaformerPrecision> paraformerPrecisionFromRawValue(std::string_view raw);

// The loaded Paraformer models and vocabulary. A value; copies share the models.
struct ParaformerModels {
    std::shared_ptr<platform::ml::MLModel> preprocessor;
    std::shared_ptr<platform::ml::MLModel> encoder;
    std::shared_ptr<platform::ml::MLModel> cifAlphas;
    std::shared_ptr<platform::ml::MLModel> decoder;
    std::map<std::int64_t, std::string> vocabulary;

    // <models root>/paraformer-large-zh unless complete for the precision (always, after removing the folder,
    // with `force`). The hub's errors pass through.
    static std::filesystem::path download(ParaformerPrecision precision, bool force, const ProgressHandler& progressHandler = {},
                                          std::stop_token stop = {});
    // Loads through the model hub: a missing or incomplete set is fetched, and a load that fails for another
    // reason than the offline switch, a cancellation or a transient network failure purges the folder and
    // downloads once more.
    static ParaformerModels downloadAndLoad(ParaformerPrecision precision, const ProgressHandler& progressHandler = {},
                                            std::stop_token stop = {});
    static ParaformerModels load(const std::filesystem::path& from, ParaformerPrecision precision);
    // True when the precision's files are complete in the folder.
    static bool modelsExist(const std::filesystem::path& at, ParaformerPrecision precision);
};

}  // namespace dorive
