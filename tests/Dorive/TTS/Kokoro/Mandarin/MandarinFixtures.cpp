/*
 * Builds byte strings in the formats of the Mandarin asset files and writes a scripted g2pW
 * bundle, for the Mandarin front end's tests. Records go out in the caller's order, with no
 * sorting or merging of duplicates. Integers are little-endian, and text lengths take one byte,
 * except a phrase word's length, which takes two. The g2pW writer turns a sparse map of logits
 * rows into a dense table indexed by target position.
 */
#include "MandarinFixtures.hpp"

#include "Platform/Text/Unicode.hpp"

#include <bit>
#include <cstring>

namespace mandarintest {

namespace fs = std::filesystem;
using testsupport::OnnxBuilder;
using testsupport::OnnxType;

namespace {

// Lowest byte first: 0x4F60 becomes the bytes 60 4F 00 00.
void appendU32(std::string& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((value >> shift) & 0xFF);
}

// The count and each text's length take one byte each, so both must stay below 256.
void appendTexts(std::string& out, const std::vector<std::string>& texts) {
    out += static_cast<char>(texts.size());
    for (const auto& text : texts) {
        out += static_cast<char>(text.size());
        out += text;
    }
}

}  // namespace

std::string singlesBytes(const std::vector<std::pair<char32_t, std::vector<std::string>>>& records) {
    std::string out;
    for (const auto& [scalar, readings] : records) {
        appendU32(out, static_cast<std::uint32_t>(scalar));
        appendTexts(out, readings);
    }
    return out;
}

std::string phrasesBytes(const std::vector<std::pair<std::string, std::vector<std::string>>>& records) {
    std::string out;
    for (const auto& [word, syllables] : records) {
        // The word's byte length as two little-endian bytes: "中国" is 6 UTF-8 bytes, written as 06
        // 00.
        out += static_cast<char>(word.size() & 0xFF);
        out += static_cast<char>((word.size() >> 8) & 0xFF);
        out += word;
        appendTexts(out, syllables);
    }
    return out;
}

std::string floatBytes(const std::vector<float>& values) {
    std::string out;
    // The float's IEEE bits are kept unchanged: 1.0f becomes 00 00 80 3F.
    for (float value : values) appendU32(out, std::bit_cast<std::uint32_t>(value));
    return out;
}

// Each record is 20 bytes: a 4-byte code point, then four 4-byte scores.
std::string emitBytes(const std::vector<std::pair<std::uint32_t, std::array<float, 4>>>& records) {
    std::string out;
    for (const auto& [codePoint, scores] : records) {
        appendU32(out, codePoint);
        out += floatBytes({scores.begin(), scores.end()});
    }
    return out;
}

std::vector<std::pair<char32_t, std::vector<std::string>>> sampleSingles() {
    return {
        {U'你', {"nǐ"}},  {U'好', {"hǎo", "hào"}}, {U'我', {"wǒ"}},  {U'很', {"hěn"}},  {U'不', {"bù"}},
        {U'是', {"shì"}}, {U'一', {"yī"}},         {U'个', {"gè"}},  {U'天', {"tiān"}}, {U'花', {"huā"}},
        {U'儿', {"ér"}},  {U'了', {"le", "liǎo"}}, {U'中', {"zhōng", "zhòng"}}, {U'国', {"guó"}},
        {U'人', {"rén"}}, {U'银', {"yín"}},        {U'行', {"xíng", "háng"}},   {U'长', {"cháng", "zhǎng"}},
        {U'二', {"èr"}},  {U'三', {"sān"}},        {U'十', {"shí"}},
    };
}

std::vector<std::pair<std::string, std::vector<std::string>>> samplePhrases() {
    return {{"中国", {"zhōng", "guó"}}, {"银行", {"yín", "háng"}}};
}

std::string vocabText(const std::vector<std::string>& characters) {
    std::string out = "[PAD]\n[UNK]\n[CLS]\n[SEP]\n";
    for (const auto& character : characters) out += character + "\n";
    return out;
}

std::string sampleCatalogText() {
    return "了\tㄌㄜ˙\n了\tㄌㄧㄠˇ\n好\tㄏㄠˇ\n好\tㄏㄠˋ\n行\tㄒㄧㄥˊ\n行\tㄏㄤˊ\n长\tㄔㄤˊ\n长\tㄓㄤˇ\n"
           "中\tㄓㄨㄥ\n中\tㄓㄨㄥˋ\n";
}

fs::path writeG2pwModel(const fs::path& folder, const std::map<int, std::vector<double>>& logitsByPosition,
                        int labelCount, int rows, OnnxType type, const std::string& outputName) {
    // One zero row per position below `rows`. A listed row replaces its whole row, so a shorter
    // logits vector gives that row fewer labels. at() throws for any position outside 0 to rows-1.
    std::vector<std::vector<double>> table(static_cast<std::size_t>(rows), std::vector<double>(static_cast<std::size_t>(labelCount), 0.0));
    for (const auto& [position, logits] : logitsByPosition) table.at(static_cast<std::size_t>(position)) = logits;
    OnnxBuilder model;
    // The three sequence inputs are fixed at 512 tokens. target_position picks the table row that
    // becomes the output.
    model.input("input_ids", OnnxType::Int32, {1, 512})
        .input("attention_mask", OnnxType::Int32, {1, 512})
        .input("token_type_ids", OnnxType::Int32, {1, 512})
        .input("target_position", OnnxType::Int32, {1})
        .scriptedOutput(outputName, "target_position", type, {1, labelCount}, table);
    return testsupport::writeCompiledBundle(folder, "g2pw", model);
}

std::vector<double> logitsFavouring(std::map<int, double> scores, int labelCount) {
    std::vector<double> row(static_cast<std::size_t>(labelCount), 0.0);
    // at() throws for a label at or beyond labelCount.
    for (const auto& [label, score] : scores) row.at(static_cast<std::size_t>(label)) = score;
    return row;
}

}  // namespace mandarintest
