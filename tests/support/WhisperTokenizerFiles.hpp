#pragma once

#include <filesystem>

namespace testsupport {

// The three vocabulary layouts of Whisper's tokenizers: English-only (51,864 entries), multilingual (51,865)
// and large-v3 (51,866, with Cantonese among the languages).
enum class WhisperVocabulary { englishOnly, multilingual, largeV3 };

// Writes a Whisper tokenizer ("tokenizer.json", "tokenizer_config.json", "config.json") into the folder, built
// from the npm test data's GPT-2 files: its ordinary entries and merges (one filler entry added where the
// layout has one more), then "<|endoftext|>", "<|startoftranscript|>", the language tokens ("<|en|>" ...),
// "<|translate|>", "<|transcribe|>", "<|startoflm|>", "<|startofprev|>", "<|nocaptions|>" ("<|nospeech|>"
// in large-v3), "<|notimestamps|>" and the 1,501 timestamps "<|0.00|>" to "<|30.00|>", each at Whisper's own
// id. Like Whisper's own files, the configuration names "<|endoftext|>" as the unknown token.
// Throws when the test data is not installed.
void writeWhisperTokenizer(const std::filesystem::path& folder, WhisperVocabulary vocabulary);

}  // namespace testsupport
