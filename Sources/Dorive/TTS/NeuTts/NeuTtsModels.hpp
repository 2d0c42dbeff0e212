#pragma once

#include "Dorive/Shared/Download/DownloadTypes.hpp"
#include "Platform/ML/MLModel.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>

namespace dorive {

class NeuTtsBpeTokenizer;

// The loaded NeuTts bundle: the language model's prefill and stateful decode, the NeuCodec decoder, the
// byte-pair tokenizer and the folder they came from (which also holds the voices' reference files).
struct NeuTtsModels {
    std::shared_ptr<platform::ml::MLModel> prefill;
    std::shared_ptr<platform::ml::MLModel> decode;
    std::shared_ptr<platform::ml::MLModel> codec;
    std::shared_ptr<const NeuTtsBpeTokenizer> tokenizer;
    std::filesystem::path repoDir;

    // Makes sure the bundle, "tokenizer.json" and every voice's reference file are in <root>/neutts-2e
    // (root: `directory`, else "Models" in the synthesis cache), downloading what is missing, and loads them.
    // The progress handler sees only the hub download. Failures pass on unchanged: file errors,
    // DownloadError, AssetDownloader::Error for a voice file, MLModelError, the tokenizer's errors.
    static NeuTtsModels load(const std::optional<std::filesystem::path>& directory,
                             const ProgressHandler& progressHandler = {}, std::stop_token stop = {});

private:
    static std::filesystem::path defaultCacheRoot();
    static void ensureSpeakerReferences(const std::filesystem::path& repoDir, std::stop_token stop);
};

}  // namespace dorive
