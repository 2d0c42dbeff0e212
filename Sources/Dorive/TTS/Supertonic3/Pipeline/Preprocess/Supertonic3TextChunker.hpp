#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Cuts a caller's text into chunks the Supertonic3 models can take: at paragraph breaks first, then at
// sentence ends, then at commas, then at word gaps. Lengths count user-perceived characters. Pure; any thread.
namespace dorive::Supertonic3TextChunker {

// The chunks in text order, each trimmed and not empty; none for a text of only white space. Paragraphs are
// never merged; a paragraph that fits is one chunk; a single word longer than maxLen is a chunk of its own.
std::vector<std::string> chunk(const std::string& text, std::int64_t maxLen);

}  // namespace dorive::Supertonic3TextChunker
