#pragma once

// A tiny Parakeet TDT model set with the exact feature contract of the real one (preprocessor, encoder, decoder
// and joint as compiled bundles), whose joint answers from a script, so a test decides every token, probability
// and duration the greedy decoder sees.
//
// How the script is reached: the preprocessor averages each 1,280-sample frame of the window; the encoder puts
// round(mean x codeScale) into channel 0 of the frame (the frame's "code", everything else 0). The decoder puts
// the token it was fed into channel 0 of its projection; its h_out is h_in + 1 (so it counts its runs) and its
// c_out is c_in + the token. The joint reads the code and the previous token from channel 0 of its two inputs and
// looks the answer up. Audio made with audioForCodes() therefore decodes as the script says, wherever a window
// starts on the frame grid; a test that builds encoder output itself can put any code (the frame index, say)
// into channel 0.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

// One answer of the joint.
struct TdtJointAnswer {
    int token = 0;
    float probability = 0.9f;
    int durationClass = 1;
    std::vector<int> topKIds;       // as many as the script's topK (padded with the blank)
    std::vector<float> topKLogits;  // (padded with -30)
};

struct TdtJointScript {
    int blankId = 8192;
    int topK = 0;  // > 0: the joint also has "top_k_ids" and "top_k_logits" of this size
    // For codes and previous tokens without an entry: the blank, advancing one frame.
    TdtJointAnswer fallback{8192, 1.0f, 1, {}, {}};
    // (code, previous token) -> answer; previous token nullopt: whatever was fed before.
    std::map<std::pair<int, std::optional<int>>, TdtJointAnswer> answers;

    TdtJointScript& on(int code, TdtJointAnswer answer) {
        answers[{code, std::nullopt}] = std::move(answer);
        return *this;
    }
    TdtJointScript& on(int code, int previous, TdtJointAnswer answer) {
        answers[{code, previous}] = std::move(answer);
        return *this;
    }
};

struct TinyTdtOptions {
    int encoderHiddenSize = 1024;
    bool encoderTimeMajor = false;     // "encoder" as [1, T, H] instead of [1, H, T]
    bool float16Encoder = false;       // "encoder" in Float16
    bool projectionTimeMajor = false;  // "decoder" as [1, 1, 640] instead of [1, 640, 1]
    int decoderLayers = 2;
    bool encoderReadsAudioLength = false;  // the encoder takes "audio_length" (only the preprocessor's input has it)
    double codeScale = 100;
    bool asPrograms = false;  // compiled ML programs (model.mil) instead of ONNX graphs, computing the same
    int failingCode = 0;      // > 0 (ONNX joints): a frame whose code is at least this fails the joint's prediction
};

// File names of one repository's set; no encoder for a fused front end (the preprocessor then emits "encoder").
struct TdtRepositoryFiles {
    std::string preprocessor = "Preprocessor.mlmodelc";
    std::optional<std::string> encoder = std::string("Encoder.mlmodelc");
    std::string decoder = "Decoder.mlmodelc";
    std::string joint = "JointDecisionv3.mlmodelc";
    std::string vocabulary = "parakeet_vocab.json";
};

// Bundles written into `folder`, each returning its path.
std::filesystem::path writeTdtPreprocessor(const std::filesystem::path& folder, const std::string& name,
                                           const TinyTdtOptions& options, bool fused = false);
std::filesystem::path writeTdtEncoder(const std::filesystem::path& folder, const std::string& name,
                                      const TinyTdtOptions& options);
std::filesystem::path writeTdtDecoder(const std::filesystem::path& folder, const std::string& name,
                                      const TinyTdtOptions& options);
std::filesystem::path writeTdtJoint(const std::filesystem::path& folder, const std::string& name,
                                    const TdtJointScript& script, const TinyTdtOptions& options);

// The whole set and its vocabulary (an object of id -> piece) in `folder`.
void writeTdtRepository(const std::filesystem::path& folder, const TdtRepositoryFiles& files,
                        const TdtJointScript& script, const std::map<int, std::string>& vocabulary,
                        const TinyTdtOptions& options = {});

class OnnxBuilder;
// Adds `out`: element [0, 0, 0] of the float input, rounded, clipped to [0, maximum], as a 64-bit integer [1].
void channelZero(OnnxBuilder& model, const std::string& input, const std::string& out, double maximum);
// Adds "key" = row + column. With `failingCode` > 0 its computation fails with an index out of range when
// element [0, 0, 0] of the float input rounds to `failingCode` or more: a genuine runtime error at a chosen
// encoder frame.
void lookupKey(OnnxBuilder& model, const std::string& row, const std::string& column, const std::string& input,
               int failingCode);

// Each code emits the token of its own number once, then blanks while its frame lasts.
TdtJointScript tokenOnceScript(int blank, const std::vector<int>& codes);

// One 1,280-sample frame per code, each frame holding the constant code / codeScale.
std::vector<float> audioForCodes(const std::vector<int>& codes, double codeScale = 100);

}  // namespace testsupport
