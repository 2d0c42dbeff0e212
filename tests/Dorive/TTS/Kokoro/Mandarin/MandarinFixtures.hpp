#pragma once

// Small Mandarin assets in their file formats, and a g2pW stand-in whose logits are scripted per target
// position, for the Mandarin front end's tests.

#include "support/OnnxBuilder.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace mandarintest {

// "pinyin_single.bin": records (code point, readings) in the given order.
std::string singlesBytes(const std::vector<std::pair<char32_t, std::vector<std::string>>>& records);
// "pinyin_phrases.bin": records (word, syllables) in the given order.
std::string phrasesBytes(const std::vector<std::pair<std::string, std::vector<std::string>>>& records);

// Little-endian 32-bit floats, and emission records (code point, four scores).
std::string floatBytes(const std::vector<float>& values);
std::string emitBytes(const std::vector<std::pair<std::uint32_t, std::array<float, 4>>>& records);

// The dictionary the pipeline tests share (tone-marked readings; 好, 了, 中, 行 and 长 are polyphonic):
//   singles 你 nǐ, 好 hǎo hào, 我 wǒ, 很 hěn, 不 bù, 是 shì, 一 yī, 个 gè, 天 tiān, 花 huā, 儿 ér, 了 le liǎo,
//           中 zhōng zhòng, 国 guó, 人 rén, 银 yín, 行 xíng háng, 长 cháng zhǎng, 二 èr, 三 sān, 十 shí
//   phrases 中国 zhōng guó, 银行 yín háng
std::vector<std::pair<char32_t, std::vector<std::string>>> sampleSingles();
std::vector<std::pair<std::string, std::vector<std::string>>> samplePhrases();

// "vocab.txt" with [PAD] 0, [UNK] 1, [CLS] 2, [SEP] 3, then the given characters from id 4.
std::string vocabText(const std::vector<std::string>& characters);
// "POLYPHONIC_CHARS.txt" for the sample dictionary's polyphones: 了 ㄌㄜ˙ / ㄌㄧㄠˇ, 好 ㄏㄠˇ / ㄏㄠˋ,
// 行 ㄒㄧㄥˊ / ㄏㄤˊ, 长 ㄔㄤˊ / ㄓㄤˇ, 中 ㄓㄨㄥ / ㄓㄨㄥˋ. Its labels, sorted:
//   0 ㄌㄜ˙  1 ㄌㄧㄠˇ  2 ㄏㄠˇ  3 ㄏㄠˋ  4 ㄏㄤˊ  5 ㄒㄧㄥˊ  6 ㄓㄤˇ  7 ㄓㄨㄥ  8 ㄓㄨㄥˋ  9 ㄔㄤˊ
std::string sampleCatalogText();
inline constexpr int sampleLabelCount = 10;

// A g2pW bundle "g2pw.mlmodelc" in the folder: inputs input_ids, attention_mask, token_type_ids [1, 512] and
// target_position [1] (Int32); the output (named `outputName`, of `type`) is the row of `logitsByPosition`
// for the target position (zeros for positions not listed; positions from `rows` on fail the prediction).
std::filesystem::path writeG2pwModel(const std::filesystem::path& folder,
                                     const std::map<int, std::vector<double>>& logitsByPosition,
                                     int labelCount = sampleLabelCount, int rows = 16,
                                     testsupport::OnnxType type = testsupport::OnnxType::Float32,
                                     const std::string& outputName = "logits");

// One logits row with `high` at the given label indices and 0 elsewhere.
std::vector<double> logitsFavouring(std::map<int, double> scores, int labelCount = sampleLabelCount);

}  // namespace mandarintest
