#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "Platform/Concurrency/LocalizedError.hpp"
#include "fst/Grammar.hpp"

namespace textnorm::grammar {

// A grammar archive that cannot be used: not gzip, or not a grammar inside.
class GrammarError : public platform::LocalizedError {
public:
    using LocalizedError::LocalizedError;
};

// The grammar in one gzip archive (one member holding an OpenFst binary vector transducer). Throws GrammarError
// whose text starts with "bundled grammar is valid gzip" or "bundled grammar is valid OpenFST binary".
std::shared_ptr<const Grammar> load_gz(std::span<const std::uint8_t> bytes);

}  // namespace textnorm::grammar
