#pragma once

#include "Dorive/Shared/AppLogger.hpp"
#include "Dorive/Shared/Download/DownloadTypes.hpp"
#include "Dorive/TTS/NeuTts/NeuTtsModels.hpp"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace dorive {

// The NeuTts engine: text to 24 kHz speech in one of four named voices and seven emotions. The models are
// loaded once (by initialize() or the first synthesis) and kept for the manager's life. Any thread may call;
// syntheses run side by side, each with its own decode state and generator.
class NeuTtsManager {
public:
    struct Audio {
        std::vector<float> samples;
        int sampleRate = 24000;
    };

    NeuTtsManager();
    virtual ~NeuTtsManager() = default;

    // Returns at once when models are held (the handler is not called). Otherwise downloads what is missing
    // and loads the bundle from the default cache; a failure passes on and leaves the manager as it was.
    virtual void initialize(const ProgressHandler& progressHandler = {});

    // Initialises first when needed, then synthesises; the arguments go to the synthesizer unchanged.
    virtual Audio synthesize(const std::string& text, const std::string& speaker, const std::string& emotion,
                             float temperature, int topK, std::uint64_t seed);

    bool hasModels() const;

private:
    std::shared_ptr<const NeuTtsModels> heldModels() const;

    AppLogger logger_;
    mutable std::mutex mutex_;
    std::shared_ptr<const NeuTtsModels> models_;
};

}  // namespace dorive
