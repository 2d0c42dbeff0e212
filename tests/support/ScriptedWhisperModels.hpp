#pragma once

// Three Whisper model bundles with the exact feature contract of the real ones ("MelSpectrogram",
// "AudioEncoder", "TextDecoder"), built as ONNX graphs and run through the real load and predict path, whose
// text decoder answers from a script instead of weights:
// - window tag: the mel model writes round(1000 x the window's first sample) into every output element, the
//   encoder passes it on, and the decoder reads it back; tests put tag / 1000 at the window starts.
// - script: keyed by (tag, cache_length). A step favours one id by `margin` over a flat floor of 0 (the
//   log-probability at temperature 0 is then margin - log(e^margin + V - 1)), optionally a second id, and
//   puts the alignment row's peak at `peakFrame`. Unscripted steps favour `defaultToken`.
// - cache check: the value updates carry position + 1. Unless exactly cache_length + 1 positions are open
//   in the padding mask, the update mask is one-hot at cache_length, and the values visible at earlier
//   positions sum to t(t + 1)/2, the decoder favours `markerToken` instead of its script.
// - language: with whenLanguage(), the key updates carry the step's input id less 50,000 (exact in half
//   precision for the special tokens), and once the prompt's second token (cache position 1, the language of a
//   multilingual prompt) is a given language, the window reads another tag's script from position 2 on.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

namespace testsupport {

struct ScriptedStep {
    ScriptedStep(std::int64_t favoured = 0, float margin = 12, std::optional<std::int64_t> second = std::nullopt,
                 float secondMargin = 0, std::int64_t peakFrame = 0)
        : favoured(favoured), margin(margin), second(second), secondMargin(secondMargin), peakFrame(peakFrame) {}

    std::int64_t favoured = 0;
    float margin = 12;
    std::optional<std::int64_t> second;
    float secondMargin = 0;
    std::int64_t peakFrame = 0;
};

struct ScriptedWhisperShape {
    std::int64_t vocabularySize = 51865;
    std::int64_t windowSamples = 480000;
    std::int64_t melCount = 80;
    std::int64_t melFrames = 3000;
    std::int64_t encoderWidth = 384;     // D
    std::int64_t encoderFrames = 1500;   // W
    std::int64_t kvCacheEmbedDim = 8;    // E
    std::int64_t kvCacheLength = 224;    // L
    bool alignmentHeads = true;          // whether "alignment_heads_weights" is an output
    std::int64_t tagCount = 8;           // tags 0 ..< tagCount are scripted
};

class ScriptedWhisperModels {
public:
    explicit ScriptedWhisperModels(ScriptedWhisperShape shape = {}) : shape_(shape) {}

    ScriptedWhisperModels& at(std::int64_t tag, std::int64_t cacheLength, ScriptedStep step) {
        steps_[{tag, cacheLength}] = step;
        return *this;
    }
    ScriptedWhisperModels& defaultToken(std::int64_t token) {
        defaultToken_ = token;
        return *this;
    }
    // Windows of `tag` whose prompt names `languageToken` read the script of `instead`.
    ScriptedWhisperModels& whenLanguage(std::int64_t tag, std::int64_t languageToken, std::int64_t instead) {
        languageScripts_.emplace_back(tag, languageToken, instead);
        return *this;
    }
    ScriptedWhisperModels& markerToken(std::int64_t token) {
        markerToken_ = token;
        return *this;
    }
    std::int64_t markerToken() const { return markerToken_; }
    const ScriptedWhisperShape& shape() const { return shape_; }

    // folder/MelSpectrogram.mlmodelc, folder/AudioEncoder.mlmodelc, folder/TextDecoder.mlmodelc.
    void write(const std::filesystem::path& folder) const;
    // Only one of them.
    std::filesystem::path writeMelSpectrogram(const std::filesystem::path& folder) const;
    std::filesystem::path writeAudioEncoder(const std::filesystem::path& folder) const;
    std::filesystem::path writeTextDecoder(const std::filesystem::path& folder) const;

private:
    ScriptedWhisperShape shape_;
    std::map<std::pair<std::int64_t, std::int64_t>, ScriptedStep> steps_;
    std::int64_t defaultToken_ = 50257;
    std::int64_t markerToken_ = 0;  // "!" in the GPT-2 vocabulary
    std::vector<std::tuple<std::int64_t, std::int64_t, std::int64_t>> languageScripts_;  // tag, language, instead
};

}  // namespace testsupport
