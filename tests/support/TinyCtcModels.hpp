#pragma once

// A tiny CTC model pair with the feature contract of the real one ("MelSpectrogram.mlmodelc" and
// "AudioEncoder.mlmodelc"), token-coded so that a test writes audio whose frames spell the path it wants.
//
// The feature model averages each 1,280-sample frame of the 240,000-sample window (188 frames); the encoder turns
// round(mean x codeScale) into that frame's "code" and looks its logit row up in a constant table (codes beyond
// the table take its last row). audioForCodes() of TinyTdtModels.hpp writes such audio.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace testsupport {

struct TinyCtcOptions {
    bool twin = false;            // Float16 [240000] audio, 4-D features [1, 1, 188, 1], Float16 ctc_head_output only
    bool vocabularyMajor = false; // head output [1, V, 1, 188] instead of [1, 188, V]
    bool melLengthOutput = true;  // the feature model also returns "mel_length"
    bool rawOutput = true;        // (not twin) "ctc_head_raw_output"
    bool softmaxOutput = false;   // (not twin) also "ctc_head_output" (the same values)
    bool noHead = false;          // the encoder returns neither head output
    double codeScale = 100;
};

// Rows indexed by code: code 0 favours the blank, code c >= 1 favours token c; `strength` is the winning logit.
std::vector<std::vector<float>> oneHotCodeRows(int width, int blankId, float strength = 10.0f);

std::filesystem::path writeCtcMelSpectrogram(const std::filesystem::path& folder, const TinyCtcOptions& options = {});
std::filesystem::path writeCtcEncoder(const std::filesystem::path& folder, const std::vector<std::vector<float>>& rows,
                                      const TinyCtcOptions& options = {});

// Both models, "vocab.json" (id -> piece) and, when given, a byte-pair "tokenizer.json" whose vocabulary is the
// same table and whose merges are listed.
void writeCtcRepository(const std::filesystem::path& folder, const std::map<int, std::string>& vocabulary,
                        const std::vector<std::vector<float>>& rows, const TinyCtcOptions& options = {},
                        const std::vector<std::pair<std::string, std::string>>& merges = {});

// "tokenizer.json" of a byte-pair model with the vocabulary and merges given ("left right" strings).
void writeBpeTokenizer(const std::filesystem::path& folder, const std::map<int, std::string>& vocabulary,
                       const std::vector<std::pair<std::string, std::string>>& merges);

// A character vocabulary: 0 "<unk>", 1 "▁", then "a" ... "z" as 2 ... 27 (the blank is 28).
std::map<int, std::string> letterVocabulary();
// The id of a letter or "▁" in letterVocabulary().
int letterId(const std::string& piece);
// Codes spelling the text's letters (a word start as "▁"), each token frame followed by `blanks` blank frames.
std::vector<int> spell(const std::string& text, int blanks = 1);

}  // namespace testsupport
