#pragma once

#include "Dorive/Speaker/CampPlusModels.hpp"

#include <filesystem>
#include <mutex>
#include <span>
#include <vector>

namespace dorive {

// A unit-length speaker embedding of a recording from the CAM++ models, and the similarity of two embeddings.
// One embedding at a time per embedder.
class CampPlusEmbedder {
public:
    static constexpr std::size_t embeddingDim = 192;

    explicit CampPlusEmbedder(CampPlusModels models) : models_(std::move(models)) {}
    // Downloads the models when missing and loads them.
    static std::shared_ptr<CampPlusEmbedder> load(const ProgressHandler& progressHandler = {});

    // 16 kHz mono samples in [-1, 1], all of them, fed as 16-bit-range values. Errors: ASRError processingFailed
    // for a missing output, the runtime's; the converter's for a file.
    std::vector<float> embed(std::span<const float> audio);
    std::vector<float> embed(const std::filesystem::path& audioURL);

    // The dot product over the shorter length; 0 when either vector is empty.
    static float cosine(std::span<const float> a, std::span<const float> b);

private:
    CampPlusModels models_;
    std::mutex mutex_;
};

}  // namespace dorive
