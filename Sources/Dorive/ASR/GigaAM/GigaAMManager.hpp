#pragma once

#include "Dorive/ASR/GigaAM/GigaAMDecoder.hpp"
#include "Dorive/ASR/Shared/ASRResult.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform::ml {
class MLModel;
}

namespace dorive {

class GigaAMFeatures;

// The Russian GigaAM v3 CTC model, opened from the folder its repository was downloaded into: compiles the
// package on first use, checks the model's contract, and turns 16 kHz mono samples into text and timed
// words. Immutable once opened; transcribe may run on several threads at once.
class GigaAMManager {
public:
    static constexpr std::string_view packageName = "gigaam_v3_e2e.mlpackage";
    static constexpr std::string_view compiledName = "gigaam_v3_e2e.mlmodelc";
    static constexpr std::string_view filterbankName = "gigaam-melfb.f32";
    static constexpr std::string_view windowName = "gigaam-window.f32";
    static constexpr std::string_view vocabularyName = "gigaam-vocab.txt";

    struct Transcript {
        std::string text;
        std::vector<WordTiming> words;
        bool operator==(const Transcript&) const = default;
    };

    // What opening did on disk, for the caller's log.
    enum class Step { compiling, packageRemoved };
    using StepObserver = std::function<void(Step)>;

    // The package's weights and graph are both in the folder.
    static bool hasPackage(const std::filesystem::path& folder);
    // Filterbank, window and vocabulary exist, and the compiled model or the package does. Never fails.
    static bool modelsExist(const std::filesystem::path& folder);

    // Compiles the package when there is no compiled model yet, loads the compiled one, deletes the package,
    // then reads the tables and the vocabulary. Throws GigaAMError for a model outside the contract or a
    // damaged table, and the runtime's and file system's own errors.
    static std::shared_ptr<GigaAMManager> open(const std::filesystem::path& folder, const StepObserver& observe = {});

    Transcript transcribe(std::span<const float> samples) const;

    ~GigaAMManager();
    GigaAMManager(const GigaAMManager&) = delete;
    GigaAMManager& operator=(const GigaAMManager&) = delete;

private:
    struct Keys {
        std::string features, lengths, logits, encodedLength;
    };

    GigaAMManager(std::shared_ptr<platform::ml::MLModel> model, std::unique_ptr<GigaAMFeatures> features,
                  std::vector<std::string> vocabulary);
    std::vector<GigaAMEmission> decode(std::span<const float> piece, double offset) const;

    std::shared_ptr<platform::ml::MLModel> model_;
    std::unique_ptr<GigaAMFeatures> features_;
    std::vector<std::string> vocabulary_;
    Keys keys_;
};

}  // namespace dorive
