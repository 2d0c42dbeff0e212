/*
 * Fixed values shared by the Kokoro engine: the audio rate, the token ids and input limits of the
 * model, the default voice for each language, and the file and folder names of the Mandarin front
 * end's assets, both locally and in the hub repository.
 */
#pragma once

#include <cstdint>
#include <string>

namespace dorive::KokoroAneConstants {

inline constexpr int sampleRate = 24000;
// The start and end ids are both 0, so the same id marks both ends of the phonemes.
inline constexpr std::int32_t bosTokenId = 0;
inline constexpr std::int32_t eosTokenId = 0;
inline constexpr int maxInputTokens = 512;    // 510 phonemes and the two boundary ids
inline constexpr int maxPhonemeLength = 510;  // characters
// The same number as maxPhonemeLength.
inline constexpr int voicePackRows = 510;
inline constexpr int voicePackCols = 256;
inline constexpr int maxAcousticFrames = 2000;
inline constexpr float defaultSpeed = 1.0f;
// KokoroAneVariant.cpp spells out these three voice names again in its own table.
inline const std::string defaultVoice = "af_heart";
inline const std::string defaultVoiceMandarin = "zf_001";
inline const std::string defaultVoiceJapanese = "jf_alpha";

// The Mandarin front end's assets: local folders and their places in the hub repository (remote names
// equal local ones).
inline const std::string g2pSubdir = "g2p";
inline const std::string g2pPinyinSingleFile = "pinyin_single.bin";
// Each remote name is initialised from its local constant, so renaming the local file renames the
// remote one too.
inline const std::string g2pPinyinSingleRemoteFile = g2pPinyinSingleFile;
inline const std::string g2pPinyinPhrasesFile = "pinyin_phrases.bin";
inline const std::string g2pPinyinPhrasesRemoteFile = g2pPinyinPhrasesFile;
inline const std::string g2pRemoteRepo = "Vornhall/kokoro-82m-coreml";
inline const std::string g2pRemoteSubdir = "ANE-zh/assets";
inline const std::string jiebaHmmStartFile = "jieba_hmm_start.bin";
inline const std::string jiebaHmmStartRemoteFile = jiebaHmmStartFile;
inline const std::string jiebaHmmTransFile = "jieba_hmm_trans.bin";
inline const std::string jiebaHmmTransRemoteFile = jiebaHmmTransFile;
inline const std::string jiebaHmmEmitFile = "jieba_hmm_emit.bin";
inline const std::string jiebaHmmEmitRemoteFile = jiebaHmmEmitFile;
// The g2pw files have their own local folder and remote subfolder, apart from the g2p and jieba
// files.
inline const std::string g2pwSubdir = "g2pw";
inline const std::string g2pwModelBundle = "g2pw.mlmodelc";
inline const std::string g2pwVocabFile = "vocab.txt";
inline const std::string g2pwVocabRemoteFile = g2pwVocabFile;
inline const std::string g2pwPolyphonicCharsFile = "POLYPHONIC_CHARS.txt";
inline const std::string g2pwPolyphonicCharsRemoteFile = g2pwPolyphonicCharsFile;
inline const std::string g2pwRemoteSubdir = "ANE-zh/g2pw";

}  // namespace dorive::KokoroAneConstants
