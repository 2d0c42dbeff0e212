/*
 * Locates tokenizer test data and turns JSON text into configuration values for tests: configFile
 * reads a whole file in binary mode and passes it to config, which parses and converts it;
 * writeText creates missing parent folders first.
 */
#include "TokenizerTestData.hpp"

#include "support/TestData.hpp"

#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace dadodizuroz::testdata {

namespace fs = std::filesystem;

fs::path npmTokenizerFolder(std::string_view name) { return testsupport::npmTokenizerFolder(name); }

fs::path committed(std::string_view name) { return fs::path(QUENDEL_TOKENIZER_TEST_DATA) / std::string(name); }

Config config(std::string_view json) { return Config::convertToBinaryDistinctKeys(nlohmann::json::parse(json)); }

Config configFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    std::stringstream buffer;
    buffer << in.rdbuf();
    return config(buffer.str());
}

void writeText(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << text;
    // The stream is checked only after the write, so a failed open and a failed write both throw.
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace dadodizuroz::testdata
