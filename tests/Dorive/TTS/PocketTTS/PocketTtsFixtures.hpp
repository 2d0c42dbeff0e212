#pragma once

// Small PocketTTS language-pack files written by the tests: raw float files, tokenizer models in the
// SentencePiece wire format, and safetensors voices.

#include "Dorive/Shared/PocketTtsTypes.hpp"
#include "Dorive/TTS/PocketTTS/Tokenizer/SentencePieceProto.hpp"
#include "support/HttpTestServer.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace pockettest {

namespace fs = std::filesystem;

// The hub repository of the language packs.
inline const std::string repository = "Vornhall/pocket-tts-coreml";
// The English pack: its language and the layers of its transformer.
constexpr auto english = dorive::PocketTtsLanguage::english;
constexpr int englishLayers = 6;

void writeBytes(const fs::path& file, const std::vector<std::uint8_t>& bytes);
void writeFloats(const fs::path& file, const std::vector<float>& values);

// A model file holding these pieces (text, score, and a piece type field the reader must skip).
std::vector<std::uint8_t> tokenizerModel(const std::vector<dorive::SentencePieceProto::Piece>& pieces);
// One piece per printable ASCII character and the word marker, all scoring -1, so a text of n characters
// encodes to n + 1 tokens (the leading marker included).
std::vector<dorive::SentencePieceProto::Piece> characterPieces();

// A safetensors file: tensors by name with dtype, shape and raw bytes, laid out in the given order.
struct Tensor {
    std::string name;
    std::string dtype;
    std::vector<std::int64_t> shape;
    std::vector<std::uint8_t> bytes;
};
std::vector<std::uint8_t> safetensors(const std::vector<Tensor>& tensors, const std::string& extraHeader = "");
std::vector<std::uint8_t> floatBytes(const std::vector<float>& values);
std::vector<std::uint8_t> int64Bytes(std::int64_t value);
// A voice of `layers` layers of S positions: cache i holds i + position / 1000 at each position, offset S + i.
std::vector<Tensor> voiceTensors(int layers, std::int64_t positions);

// A "constants_bin" folder below the pack folder: bos_emb (32 values 0.5), a table of `rows` rows (row r
// filled with r), the tokenizer of characterPieces(), and bos_before_voice when asked.
void writeConstants(const fs::path& languageRoot, int rows = 100, bool bosBeforeVoice = true);

// The repository files the local hub served so far, as paths inside "Vornhall/pocket-tts-coreml", sorted.
std::vector<std::string> fetchedFiles(const testsupport::HttpTestServer& server);

}  // namespace pockettest
