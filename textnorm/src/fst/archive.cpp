#include "fst/archive.hpp"

#include <string>
#include <vector>

#include "Platform/System/Compression.hpp"

namespace textnorm::grammar {

namespace {

// Far above the largest grammar (33 MB decompressed), and a bound on what a damaged archive can make us allocate.
constexpr std::size_t kLargestGrammar = std::size_t(1) << 30;

}  // namespace

std::shared_ptr<const Grammar> load_gz(std::span<const std::uint8_t> bytes) {
    std::vector<std::uint8_t> content;
    try {
        content = platform::gzipDecompress(bytes, kLargestGrammar);
    } catch (const platform::CompressionError& error) {
        throw GrammarError(std::string("bundled grammar is valid gzip: ") + error.what());
    }
    std::string failure;
    auto grammar = Grammar::read(std::move(content), failure);
    if (!grammar) throw GrammarError("bundled grammar is valid OpenFST binary: " + failure);
    return grammar;
}

}  // namespace textnorm::grammar
