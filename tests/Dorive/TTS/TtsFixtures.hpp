#pragma once

// Tiny stand-ins for the synthesis models and files: Kokoro's seven stages with traceable arithmetic, the
// English G2P pair, voice packs and vocabularies, written where the code under test looks for them.

#include "../Shared/Download/HubTestSupport.hpp"
#include "Platform/ML/MLModel.hpp"
#include "support/OnnxBuilder.hpp"

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace ttsfixtures {

// Audio samples the tail stage makes per acoustic frame.
inline constexpr int samplesPerFrame = 600;

struct StageOptions {
    // Stage bundles left out (by bundle name).
    std::set<std::string> omit;
    // Write a "model.mil" into each bundle: with the flexible-shape marker when true, without it when false.
    std::optional<bool> programWithMarker;
};

// The seven stage bundles in the folder. Their arithmetic:
//   albert      bert_dur = float16(input_ids)
//   postAlbert  duration = float32(input_ids) / 10 * speed; d = t_en = bert_dur
//   alignment   en = float16(pred_dur); asr = zeros [1, sum(pred_dur)]
//   prosody     F0 = float32(en) * 2; N = en
//   noise       x_source_0 = F0_curve; x_source_1 = mean(style_timbre) [1, 1]
//   vocoder     x_pre = asr + x_source_1 (float16)
//   tail        audio = x_pre repeated samplesPerFrame times
// so the audio has samplesPerFrame x frames samples, each the mean of the style row's timbre half.
void writeKokoroStages(const std::filesystem::path& folder, const StageOptions& options = {});

// vocab.json from a map of characters to ids.
void writeVocab(const std::filesystem::path& file, const std::map<std::string, int>& vocab);
// The vocabulary the manager tests use: IPA-ish symbols, punctuation and space, ids 10-60.
std::map<std::string, int> sampleVocab();

// A voice pack whose row r holds (r + 1) / 1000 + offset in its timbre half and -(r + 1) / 1000 in its style half.
std::string voicePackBytes(float offset = 0);
using hubtest::readFile;
using hubtest::writeFile;

// The compute units a model was loaded with.
inline platform::ml::MLComputeUnits unitsOf(const std::shared_ptr<platform::ml::MLModel>& model) {
    return model->configuration().computeUnits;
}

// The English G2P pair and g2p_vocab.json in the folder. The encoder passes the ids on as floats; the
// decoder echoes them: at step t it predicts the encoder input at position t + 1 (so after the graphemes
// it predicts the end id), reading the step from position_ids.
void writeG2PEchoModels(const std::filesystem::path& folder);
// g2p_vocab.json mapping "a"... "z" to 10... and 10... to the phoneme of that letter in upper case.
std::string g2pVocabJson();

// A decoder whose logits at step t are rows[min(t, rows - 1)] over the whole [1, T, V] output; the
// step is read from the length of decoder_input_ids.
testsupport::OnnxBuilder scriptedDecoder(const std::vector<std::string>& extraInputs,
                                         const std::vector<std::vector<double>>& rows);

}  // namespace ttsfixtures
