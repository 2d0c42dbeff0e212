#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace dorive {

// The "metadata.json" of a multilingual Nemotron variant folder: chunk and mel geometry, vocabulary, network
// widths, encoder cache shapes, the language-to-prompt table and the language-tag token ids. Every key is
// optional; a missing or mistyped value takes its fallback, so only a document that is not a JSON object fails.
struct NemotronMultilingualStreamingConfig {
    std::int64_t sampleRate = 16000;
    std::int64_t melFeatures = 128;
    std::int64_t chunkMelFrames = 112;
    std::int64_t chunkMs = 1120;
    std::int64_t preEncodeCache = 9;
    std::int64_t totalMelFrames = 121;
    std::int64_t vocabSize = 13087;
    std::int64_t blankIdx = 13087;
    std::int64_t encoderDim = 1024;
    std::int64_t decoderHidden = 640;
    std::int64_t decoderLayers = 2;
    std::vector<std::int64_t> cacheChannelShape{1, 24, 56, 1024};
    std::vector<std::int64_t> cacheTimeShape{1, 24, 1024, 8};
    std::int64_t numPrompts = 128;
    std::int64_t defaultPromptId = 101;
    std::map<std::string, std::int64_t> promptDictionary{{"auto", 101}};
    std::set<std::int64_t> langTagTokenIds;

    // Throws the file error, the JSON parser's error, or ASRError (processingFailed) "Invalid multilingual
    // metadata.json format" when the top level is not an object.
    static NemotronMultilingualStreamingConfig fromFile(const std::filesystem::path& file);
    static NemotronMultilingualStreamingConfig fromJson(const std::string& text);

    // 16 kHz samples of one chunk (160 per mel frame); throws platform::ArithmeticOverflowError when that does
    // not fit.
    std::int64_t chunkSamples() const;

    // The code as given, then with "_" as "-", then "ll-RR", then the language alone; else defaultPromptId.
    std::int64_t promptId(const std::optional<std::string>& language) const;

    // Why this geometry cannot drive the engine (a window without room for the chunk, ids that do not fit the
    // 32-bit model inputs, sizes that are not positive), or none when it can.
    std::optional<std::string> unusableReason() const;

    bool operator==(const NemotronMultilingualStreamingConfig&) const = default;
};

}  // namespace dorive
