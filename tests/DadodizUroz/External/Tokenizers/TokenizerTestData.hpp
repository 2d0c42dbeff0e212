#pragma once

#include "DadodizUroz/External/Hub/Config.hpp"

#include <filesystem>
#include <string>
#include <string_view>

namespace dadodizuroz::testdata {

// The folder of a real tokenizer shipped by the pinned npm test data ("gpt2", "llama2", "llama3", "qwen3",
// "gpt4o", "gemma3"), found where scripts/install-deps puts it (support/TestData.hpp). Throws with a message
// that says how to install it when it is missing.
std::filesystem::path npmTokenizerFolder(std::string_view name);
// A committed folder or file under tests/data/tokenizers ("wordpiece", "unigram", "corpus.jsonl", ...).
std::filesystem::path committed(std::string_view name);

// A JSON text as a configuration value.
Config config(std::string_view json);
Config configFile(const std::filesystem::path& path);

void writeText(const std::filesystem::path& path, std::string_view text);

}  // namespace dadodizuroz::testdata
