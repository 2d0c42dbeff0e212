#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

namespace dorive {

// Token id to piece ("▁" marks a word start); the blank need not be in it.
using CtcVocabulary = std::unordered_map<std::int64_t, std::string>;

}  // namespace dorive
