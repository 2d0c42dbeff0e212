#pragma once

#include "Platform/Concurrency/LocalizedError.hpp"
#include "Quendel/Core/Transcription/GigaAMVariant.hpp"
#include "Quendel/Core/Transcription/RecognizedText.hpp"

#include "Dorive/ASR/GigaAM/GigaAMError.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>

namespace dorive {
class GigaAMManager;
}

namespace quendel {

// The application's side of the GigaAM engine: fetches the repository into the application's folder with the
// application's downloader, opens it with the speech SDK (downloading once more when it will not open), and
// says the engine's failures in the interface language. Immutable once loaded.
class GigaAMEngine {
public:
    // The SDK's failure, described in the interface language.
    class Failure : public platform::LocalizedError {
    public:
        explicit Failure(dorive::GigaAMError error) : error_(std::move(error)) {}
        const dorive::GigaAMError& error() const { return error_; }
        std::string localizedDescription() const override;

    private:
        dorive::GigaAMError error_;
    };

    using Progress = std::function<void(double fraction)>;

    // Brings the repository onto the disk unless the variant is installed; returns its folder.
    static std::filesystem::path download(GigaAMVariant variant, const Progress& progress, std::stop_token stop = {});
    // Downloads, opens, and when opening fails deletes the folder, downloads again and opens once more.
    static std::shared_ptr<GigaAMEngine> load(GigaAMVariant variant, const Progress& progress,
                                              std::stop_token stop = {});

    // 16 kHz mono samples to text and timed words. A language other than "ru" is logged, not refused.
    RecognizedText transcribe(std::span<const float> samples, const std::optional<std::string>& language) const;

    GigaAMVariant variant() const { return variant_; }

private:
    GigaAMEngine(GigaAMVariant variant, std::shared_ptr<const dorive::GigaAMManager> manager)
        : variant_(variant), manager_(std::move(manager)) {}
    static std::shared_ptr<GigaAMEngine> open(GigaAMVariant variant);

    GigaAMVariant variant_;
    std::shared_ptr<const dorive::GigaAMManager> manager_;
};

}  // namespace quendel
