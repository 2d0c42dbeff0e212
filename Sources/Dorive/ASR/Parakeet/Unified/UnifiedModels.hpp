#pragma once

#include "Dorive/ASR/Parakeet/Unified/UnifiedConfig.hpp"
#include "Dorive/ASR/Parakeet/Unified/UnifiedMelExtractor.hpp"
#include "Dorive/ASR/Parakeet/Unified/UnifiedRnntDecoder.hpp"
#include "Dorive/ASR/Shared/Tokenizer.hpp"
#include "Dorive/Shared/AppLogger.hpp"
#include "Dorive/Shared/Download/DownloadTypes.hpp"
#include "Dorive/Shared/UnifiedEncoderPrecision.hpp"
#include "Platform/ML/MLModel.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

namespace dorive {

// The loaded Parakeet Unified set both unified engines run: encoder (offline or streaming form), prediction
// network, single-step joint, vocabulary, the decoder over them and the mel front end.
struct UnifiedModels {
    std::shared_ptr<platform::ml::MLModel> encoder;
    std::shared_ptr<platform::ml::MLModel> decoder;
    std::shared_ptr<platform::ml::MLModel> jointDecision;
    std::shared_ptr<Tokenizer> tokenizer;
    std::shared_ptr<UnifiedRnntDecoder> rnntDecoder;
    std::shared_ptr<UnifiedMelExtractor> melExtractor;

    // What differs between the offline and the streaming engine's load.
    struct Flavour {
        std::string encoderFile;
        std::optional<std::string> hubVariant;
        std::string firstMessage;  // followed by the folder's path and "..."
        std::string lastMessage;
        std::int64_t melWindowSamples;
    };

    // Loads the folder into these fields one after another: the encoder on the given configuration (CPU and
    // Neural Engine instead of "all" for int8 weights), the decoder and joint on the CPU only, the vocabulary,
    // the decoder and the mel front end. A failing step throws; the fields set before it keep their new values.
    void loadFrom(const std::filesystem::path& folder, const Flavour& flavour, UnifiedEncoderPrecision precision,
                  const platform::ml::MLModelConfiguration& configuration, const UnifiedConfig& config,
                  const AppLogger& logger);

    // The repository below the models root (default: the SDK's models folder): downloads what is missing, runs
    // load on the repository's folder, and after a failed load purges it, downloads again and loads once more.
    static void fetchAndLoad(const std::optional<std::filesystem::path>& modelsRoot, const Flavour& flavour,
                             const ProgressHandler& progressHandler, const std::function<void(const std::filesystem::path&)>& load,
                             std::stop_token stop);

    void clear() { *this = UnifiedModels{}; }
};

}  // namespace dorive
