#pragma once

// The tiny models' vocabulary files; internal to the test support library.

#include "support/FileWriting.hpp"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <string>

namespace testsupport {

// A vocabulary as the models' "vocab.json" object: token id (as text) to piece.
inline void writeVocabularyJson(const std::filesystem::path& file, const std::map<int, std::string>& vocabulary) {
    nlohmann::json pieces = nlohmann::json::object();
    for (const auto& [id, piece] : vocabulary) pieces[std::to_string(id)] = piece;
    writeFileText(file, pieces.dump());
}

}  // namespace testsupport
