#pragma once

// A tiny NeuTts world with the engine's exact tensor contracts:
//
//   tokenizer    the 256 byte-level characters as identifiers 0-255 (byte b -> b), merged tokens from 256,
//                special tokens from 300, "<|speech_0|>" = 320 and sixteen speech codes (vocabulary 336)
//   prefill      logits_last: the speech token one code after the last prompt token (mod 16), scoring 5;
//                kv_k[i] = i / 8, kv_v[i] = -i / 8 over 28 layers of `layerSize` values
//   decode       logits: the speech token one code after the fed token (mod 16), scoring 5, and the stop
//                token scoring 10 once cur_len >= stopFrom (the prefill does the same with input_len)
//   codec        audio: every code as `hop` equal samples
//
// So generation counts the codes up from the reference's last code, and stopFrom says when it may end.

#include "support/OnnxBuilder.hpp"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace neuttstest {

namespace fs = std::filesystem;

inline constexpr int startId = 300, endId = 301, speechStartId = 302, stopId = 303;
inline constexpr int speech0 = 320, speechCodes = 16, vocabularySize = speech0 + speechCodes;
inline constexpr int hop = 4;
// "Ġ": the byte-level character of a space.
inline const std::string space = "\u0120";

struct TokenizerOptions {
    std::set<std::string> omit;       // special tokens left out
    bool specialsInVocab = false;     // special tokens in model.vocab instead of added_tokens
    bool mergesAsPairs = false;       // ["h", "e"] instead of "h e"
    nlohmann::json preTokenizer = nullptr;
    int speech0Id = speech0;           // "<|speech_0|>" elsewhere: the models' speech tokens become text
};
// The emotion tags have identifiers 304 (angry) to 309 (surprised), in the list's order without "neutral".
nlohmann::json tokenizerJson(const TokenizerOptions& options = {});

struct ModelOptions {
    std::int64_t layerSize = 8;   // values per layer of each key-value cache and state tensor
    int stopFrom = 1 << 20;       // position from which the stop token scores highest (never by default)
    bool halfLogits = false;
    bool withoutKvV = false;      // a prefill that lacks "kv_v"
    std::int64_t prefillLayerSize = 0;  // other than layerSize: a prefill cache of the wrong size
};
// The three bundles into the folder.
void writeModels(const fs::path& folder, const ModelOptions& options = {});

// A whole repository folder: bundles, tokenizer.json and a reference for every voice (codes 1, 2, 3, text
// "Hi there.").
void writeRepository(const fs::path& folder, const ModelOptions& options = {}, const TokenizerOptions& tokenizer = {});

std::vector<int> referenceCodes();

}  // namespace neuttstest
