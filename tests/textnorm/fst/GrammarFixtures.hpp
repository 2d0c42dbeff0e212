#pragma once

// Small grammars for the tests: compiled by OpenFst's own tools from rewrite pairs, or written byte by byte in the
// binary layout (which lets a test damage any field).

#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "fst/Grammar.hpp"

namespace textnorm::testing {

// The grammar rewrites exactly `input` into `output` at `cost`.
struct Rewrite {
    std::string input;
    std::string output;
    float cost = 0;
};

struct RawArc {
    std::int32_t input;
    std::int32_t output;
    float weight;
    std::int32_t next;
};

struct RawState {
    float final = std::numeric_limits<float>::infinity();
    std::vector<RawArc> arcs;
};

// Every field of the binary file, each one open to damage.
struct RawGrammar {
    std::int32_t magic = 2125659606;
    std::string type = "vector";
    std::string arcType = "standard";
    std::int32_t version = 2;
    std::int32_t flags = 0;
    std::uint64_t properties = 3;
    std::int64_t start = 0;
    std::vector<RawState> states;
    std::int64_t stateCount = -2;  // -2: the real count
};

// One branch from state 0 per rewrite, the cost on its first arc.
RawGrammar raw_grammar(const std::vector<Rewrite>& rewrites);
// The same machine as OpenFst's text format.
std::string att_text(const std::vector<Rewrite>& rewrites);

std::vector<std::uint8_t> binary(const RawGrammar& grammar);
// fstcompile, then fstarcsort by input label: OpenFst's own writer.
std::vector<std::uint8_t> compiled_by_openfst(const std::vector<Rewrite>& rewrites);
std::vector<std::uint8_t> gzipped(const std::vector<std::uint8_t>& bytes);

std::shared_ptr<const grammar::Grammar> grammar_of(const RawGrammar& grammar);
std::shared_ptr<const grammar::Grammar> grammar_of(const std::vector<Rewrite>& rewrites);

void write_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);

}  // namespace textnorm::testing
