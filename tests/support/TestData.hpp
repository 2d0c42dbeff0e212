#pragma once

#include <filesystem>
#include <string_view>

namespace testsupport {

// The folder of a real tokenizer shipped by the pinned npm test data ("gpt2", "llama2", "llama3", "qwen3",
// "gpt4o", "gemma3"), found under $QUENDEL_TEST_DATA or ~/.cache/quendel-test-data. Throws with a message that
// says how to install it when it is missing.
std::filesystem::path npmTokenizerFolder(std::string_view name);

}  // namespace testsupport
