#pragma once

#include "DadodizUroz/HubWrapper.hpp"
#include "DadodizUroz/TokenizerWrapper.hpp"

#include <filesystem>
#include <string>

namespace dadodizuroz {

// Loads a complete tokenizer from a hub repository or a local folder. Both block until the documents are
// read; they throw the loader's errors (Hub::HubClientError, file-system errors), TokenizerError
// (missingConfig when there is no "tokenizer_config.json", and the assembly's failures) and
// DadodizUrozError for a malformed stage.
namespace AutoTokenizerWrapper {
// The repository's documents at revision "main"; the class comes from "tokenizer_class" ("Fast" removed).
TokenizerWrapper fromPretrained(const std::string& pretrained, const HubApiWrapper& hubApi, bool strict);
// The folder's documents; always a plain PreTrainedTokenizer.
TokenizerWrapper fromModelFolder(const std::filesystem::path& modelFolder, const HubApiWrapper& hubApi, bool strict);
}  // namespace AutoTokenizerWrapper

}  // namespace dadodizuroz
