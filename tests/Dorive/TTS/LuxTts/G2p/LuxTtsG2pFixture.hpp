#pragma once

#include "Dorive/TTS/LuxTts/G2p/LuxTtsG2p.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// A small authored lexicon and auxiliary document in the converter's resource formats, with the forms and word
// classes the clause rules choose between.
namespace luxtts_g2p_fixture {

// Tab-separated rows: word, mid, final, unstr, vowel, pause, start, rvar.
std::string lexiconText();
std::string auxJson();

std::vector<std::uint8_t> deflated(const std::string& text);

struct Files {
    std::filesystem::path lexicon;
    std::filesystem::path aux;
};
// Writes the lexicon (deflated) and the auxiliary document into the folder.
Files write(const std::filesystem::path& folder, const std::string& lexicon, const std::string& aux);

// The converter of the fixture, built once.
const dorive::LuxTtsG2p& converter();

}  // namespace luxtts_g2p_fixture
