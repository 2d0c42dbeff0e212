/*
 * Test helpers that write the PocketTTS constant bundle, a minimal SentencePiece model and
 * safetensors voice files byte by byte, plus a lookup of the files fetched from a test HTTP
 * server. safetensors and voiceTensors together build voices whose values encode their layer and
 * position, which the loader tests check after reading them back. writeConstants lays out a
 * complete bundle that tests then damage one file at a time.
 */
#include "PocketTtsFixtures.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include <cstring>
#include <fstream>

namespace pockettest {

namespace {

// Writes value in 7-bit groups, lowest first, with the high bit set on every byte but the last;
// 300 becomes 0xAC then 0x02. The cast keeps only the low 8 bits of each group.
void appendVarint(std::vector<std::uint8_t>& out, std::uint64_t value) {
    while (value >= 0x80) {
        out.push_back(static_cast<std::uint8_t>(value | 0x80));
        value >>= 7;
    }
    out.push_back(static_cast<std::uint8_t>(value));
}

}  // namespace

void writeBytes(const fs::path& file, const std::vector<std::uint8_t>& bytes) {
    // Creates missing folders so tests can write into a fresh temporary root.
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::uint8_t> floatBytes(const std::vector<float>& values) {
    std::vector<std::uint8_t> bytes(values.size() * sizeof(float));
    // An empty vector may have no data pointer, so the copy is skipped.
    if (!values.empty()) std::memcpy(bytes.data(), values.data(), bytes.size());
    return bytes;
}

void writeFloats(const fs::path& file, const std::vector<float>& values) { writeBytes(file, floatBytes(values)); }

std::vector<std::uint8_t> int64Bytes(std::int64_t value) {
    std::vector<std::uint8_t> bytes(8);
    // Host byte order, matching how floatBytes and the length prefixes are written.
    std::memcpy(bytes.data(), &value, 8);
    return bytes;
}

std::vector<std::uint8_t> tokenizerModel(const std::vector<dorive::SentencePieceProto::Piece>& pieces) {
    std::vector<std::uint8_t> out;
    // A trainer-settings message (field 2) first: the reader must skip it.
    out.insert(out.end(), {0x12, 0x03, 0x08, 0x96, 0x01});
    for (const auto& piece : pieces) {
        std::vector<std::uint8_t> message;
        message.push_back(0x0A);
        // Each piece becomes a nested message: its text after a varint length, its score as 4 raw
        // float bytes, then the type; the outer entry repeats the same tag byte with the nested
        // message's own varint length.
        appendVarint(message, piece.piece.size());
        message.insert(message.end(), piece.piece.begin(), piece.piece.end());
        message.push_back(0x15);
        std::uint8_t score[4];
        std::memcpy(score, &piece.score, 4);
        message.insert(message.end(), score, score + 4);
        message.insert(message.end(), {0x18, 0x01});  // piece type: normal
        out.push_back(0x0A);
        appendVarint(out, message.size());
        out.insert(out.end(), message.begin(), message.end());
    }
    return out;
}

std::vector<dorive::SentencePieceProto::Piece> characterPieces() {
    // The word-boundary piece followed by every printable ASCII character from '!' to '~', 95
    // pieces in all, each scored -1.
    std::vector<dorive::SentencePieceProto::Piece> pieces = {{"\u2581", -1.0f}};
    for (char c = '!'; c <= '~'; ++c) pieces.push_back({std::string(1, c), -1.0f});
    return pieces;
}

std::vector<std::uint8_t> safetensors(const std::vector<Tensor>& tensors, const std::string& extraHeader) {
    // ordered_json keeps insertion order, so __metadata__ comes first and tensors keep the list
    // order, which the tests that reorder the list rely on.
    nlohmann::ordered_json header = nlohmann::ordered_json::object();
    if (!extraHeader.empty()) header["__metadata__"] = nlohmann::ordered_json::parse(extraHeader);
    std::vector<std::uint8_t> data;
    for (const Tensor& tensor : tensors) {
        header[tensor.name] = {{"dtype", tensor.dtype},
                               {"shape", tensor.shape},
                               {"data_offsets", {data.size(), data.size() + tensor.bytes.size()}}};
        data.insert(data.end(), tensor.bytes.begin(), tensor.bytes.end());
    }
    const std::string headerText = header.dump();
    std::vector<std::uint8_t> out(8);
    const std::uint64_t length = headerText.size();
    std::memcpy(out.data(), &length, 8);
    out.insert(out.end(), headerText.begin(), headerText.end());
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

std::vector<Tensor> voiceTensors(int layers, std::int64_t positions) {
    std::vector<Tensor> tensors;
    for (int layer = 0; layer < layers; ++layer) {
        // Each position is 16 * 64 = 1024 floats, and the leading 2 of the shape gives two halves.
        std::vector<float> cache(static_cast<std::size_t>(2 * positions * 1024));
        for (std::size_t i = 0; i < cache.size(); ++i) {
            // The value is layer + position / 1000, with position restarting in the second half;
            // with 5 positions, index 6 * 1024 in layer 1 gives 1.001.
            cache[i] = static_cast<float>(layer) + static_cast<float>((i / 1024) % static_cast<std::size_t>(positions)) / 1000.0f;
        }
        const std::string prefix = "transformer.layers." + std::to_string(layer) + ".self_attn/";
        tensors.push_back({prefix + "cache", "F32", {2, 1, positions, 16, 64}, floatBytes(cache)});
        // The offset is positions + layer, so each layer's offset differs.
        tensors.push_back({prefix + "offset", "I64", {1}, int64Bytes(positions + layer)});
    }
    return tensors;
}

void writeConstants(const fs::path& languageRoot, int rows, bool bosBeforeVoice) {
    const fs::path folder = languageRoot / "constants_bin";
    writeFloats(folder / "bos_emb.bin", std::vector<float>(32, 0.5f));
    std::vector<float> table(static_cast<std::size_t>(rows) * 1024);
    // Row r holds the value r in all of its 1024 entries.
    for (std::size_t i = 0; i < table.size(); ++i) table[i] = static_cast<float>(i / 1024);
    writeFloats(folder / "text_embed_table.bin", table);
    writeBytes(folder / "tokenizer.model", tokenizerModel(characterPieces()));
    if (bosBeforeVoice) writeFloats(folder / "bos_before_voice.bin", std::vector<float>(1024, -1.0f));
}

std::vector<std::string> fetchedFiles(const testsupport::HttpTestServer& server) {
    const std::string prefix = "/Vornhall/pocket-tts-coreml/resolve/main/";
    std::vector<std::string> files;
    for (const auto& request : server.requests()) {
        // Only GET requests under the fixed repository prefix count; the prefix is cut off and the
        // list sorted so the order of downloads does not matter.
        if (request.method == "GET" && request.path.starts_with(prefix)) files.push_back(request.path.substr(prefix.size()));
    }
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace pockettest
