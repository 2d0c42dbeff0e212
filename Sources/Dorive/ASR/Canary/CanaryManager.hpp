#pragma once

#include "Dorive/ASR/Canary/CanaryModels.hpp"
#include "Dorive/ASR/Shared/OutputReading.hpp"
#include "Platform/ML/MLMultiArray.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace dorive {

// Turns a whole 16 kHz mono recording into text with the Canary models: 15 s windows overlapping by 3 s, each
// decoded greedily from the same prompt, their token streams joined where they overlap. One call at a time.
class CanaryManager {
public:
    // The prompt must be shorter than the decoder's length; a longer one yields empty text.
    CanaryManager(CanaryModels models, std::vector<std::int32_t> prompt);

    // ASRError processingFailed for a missing model output or one too small to read; the runtime's errors
    // pass through. A failure in any window ends the call.
    std::string transcribe(std::span<const float> audio);
    // The file converted to 16 kHz mono first.
    std::string transcribe(const std::filesystem::path& audioURL);

    // Downloads (unless present) and loads the set, with the English prompt.
    static std::unique_ptr<CanaryManager> load(CanaryPrecision precision, const ProgressHandler& progressHandler = {});

    // Joins the next window's tokens to the stream: the longest run common to the stream's last `windowTokens`
    // and the window's first `windowTokens` ids (the earliest among equals), when at least `minMatch` long,
    // drops the window's ids up to its end; otherwise both are concatenated.
    static std::vector<std::int32_t> mergeTokenStreams(const std::vector<std::int32_t>& prefix,
                                                       const std::vector<std::int32_t>& suffix, int windowTokens,
                                                       int minMatch);
    // Pieces joined, "▁" as spaces, "<|...|>" special tokens removed, spaces and tabs trimmed.
    std::string detokenize(std::span<const std::int32_t> ids) const;
    // The decoder length: the last declared dimension of "input_ids", else 128.
    int decoderLength() const;

private:
    std::vector<std::int32_t> transcribeWindow(std::span<const float> audio) const;
    std::pair<std::shared_ptr<platform::ml::MLMultiArray>, std::shared_ptr<platform::ml::MLMultiArray>> runPreprocessor(
        std::span<const float> audio) const;
    std::pair<std::shared_ptr<platform::ml::MLMultiArray>, int> runEncoder(
        const std::shared_ptr<platform::ml::MLMultiArray>& mel,
        const std::shared_ptr<platform::ml::MLMultiArray>& melLength) const;
    std::pair<std::shared_ptr<platform::ml::MLMultiArray>, std::shared_ptr<platform::ml::MLMultiArray>>
    makeDecoderContext(const platform::ml::MLMultiArray& encoder, int encoderLength) const;
    std::vector<std::int32_t> greedyDecode(const std::shared_ptr<platform::ml::MLMultiArray>& embeddings,
                                           const std::shared_ptr<platform::ml::MLMultiArray>& encoderMask) const;

    CanaryModels models_;
    std::vector<std::int32_t> prompt_;
    std::mutex mutex_;
};

}  // namespace dorive
