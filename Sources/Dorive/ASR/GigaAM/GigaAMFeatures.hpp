#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace platform::numerics {
class ShortTimeFourierTransform;
}

namespace dorive {

// The log-mel front end of the GigaAM model: 64 mel bands of 20 ms frames every 10 ms, with the filterbank
// and window that come with the model. Immutable once made; logMel may run on several threads at once.
class GigaAMFeatures {
public:
    static constexpr std::size_t frameLength = 320;
    static constexpr std::size_t hopLength = 160;
    static constexpr std::size_t binCount = 161;  // frameLength / 2 + 1
    static constexpr std::size_t melCount = 64;
    static constexpr std::size_t filterbankBytes = binCount * melCount * sizeof(float);  // 41,216
    static constexpr std::size_t windowBytes = frameLength * sizeof(float);              // 1,280

    // Reads the filterbank (161 rows of 64 little-endian floats, one row per spectrum bin) and the window
    // (320 floats). Throws platform::files::FileError when a file cannot be read, GigaAMError for a wrong size.
    GigaAMFeatures(const std::filesystem::path& filterbank, const std::filesystem::path& window);
    ~GigaAMFeatures();
    GigaAMFeatures(const GigaAMFeatures&) = delete;
    GigaAMFeatures& operator=(const GigaAMFeatures&) = delete;

    // 64 rows of T values (row m = mel band m, value t = frame t), T = (n - 320) / 160 + 1; empty below
    // 320 samples. Natural logarithm of the mel energies clipped into [1e-9, 1e9].
    std::vector<float> logMel(std::span<const float> samples) const;

    static std::size_t frameCount(std::size_t sampleCount) {
        return sampleCount < frameLength ? 0 : (sampleCount - frameLength) / hopLength + 1;
    }

private:
    std::vector<float> filterbank_;  // 64 x 161, mel band by bin
    std::unique_ptr<platform::numerics::ShortTimeFourierTransform> stft_;
};

}  // namespace dorive
