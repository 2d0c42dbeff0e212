#pragma once

#include <filesystem>
#include <string_view>

namespace testsupport {

// Where scripts/install-deps puts the pinned npm test data: a fixed folder, so that the suites find it whatever
// the home is (every test runs in a home of its own). $QUENDEL_TEST_DATA names another.
inline constexpr std::string_view defaultNpmTestDataFolder = "/var/cache/quendel-test-data";
std::filesystem::path npmTestDataFolder();

// The folder of a real tokenizer shipped by the pinned npm test data ("gpt2", "llama2", "llama3", "qwen3",
// "gpt4o", "gemma3"). Throws with a message that says how to install it when it is missing.
std::filesystem::path npmTokenizerFolder(std::string_view name);

}  // namespace testsupport
