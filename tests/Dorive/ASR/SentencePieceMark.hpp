#pragma once

#include <string>

namespace asrtest {

// SentencePiece's word-start mark "▁", which the tiny vocabularies put before the pieces that begin a word.
inline const std::string mark = "\u2581";

}  // namespace asrtest
