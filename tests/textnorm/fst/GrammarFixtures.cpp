/*
 * Builds small grammars for the tests from rewrite pairs. raw_grammar lays out one chain of states
 * per rewrite, all branching from state 0, and binary turns any RawGrammar, damaged or not, into
 * bytes in the field order of the header. att_text writes the same machine as OpenFst text, which
 * compiled_by_openfst runs through fstcompile and fstarcsort in a temporary folder. grammar_of
 * reads the bytes back through Grammar::read and turns a refusal into a failed expectation that
 * carries the reader's message.
 */
#include "GrammarFixtures.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>

#include "Platform/System/Compression.hpp"
#include "Platform/System/Process.hpp"
#include "support/TemporaryFolder.hpp"

namespace textnorm::testing {

namespace {

// Copies the value's bytes as they lie in memory, so integers and floats land in the machine's own
// byte order.
template <typename T>
void put(std::vector<std::uint8_t>& out, T value) {
    std::uint8_t bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    out.insert(out.end(), bytes, bytes + sizeof(T));
}

// A string is its length as a 32-bit integer, then its bytes with no terminator.
void put_string(std::vector<std::uint8_t>& out, const std::string& text) {
    put(out, static_cast<std::int32_t>(text.size()));
    out.insert(out.end(), text.begin(), text.end());
}

// Byte i as a label from 0 to 255 (unsigned, so bytes above 0x7F stay positive), or 0 once i runs
// past the end; the tests use label 0 as the empty label.
std::int32_t byte_label(const std::string& text, std::size_t i) {
    return i < text.size() ? static_cast<std::int32_t>(static_cast<unsigned char>(text[i])) : 0;
}

std::vector<std::uint8_t> read_file(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

}  // namespace

RawGrammar raw_grammar(const std::vector<Rewrite>& rewrites) {
    RawGrammar grammar;
    grammar.states.emplace_back();
    for (const auto& rewrite : rewrites) {
        // One arc per step, and at least one, so a rewrite of "" into "" still gets an arc. For
        // example, {"ab", "x", 2} takes 2 steps: 0 -a:x/2-> n -b:0/0-> n+1, where n+1 is final.
        std::size_t steps = std::max<std::size_t>({rewrite.input.size(), rewrite.output.size(), 1});
        // Every rewrite starts over at state 0, so branches share no state but the start.
        auto from = static_cast<std::int32_t>(0);
        for (std::size_t i = 0; i < steps; ++i) {
            auto next = static_cast<std::int32_t>(grammar.states.size());
            grammar.states.emplace_back();
            grammar.states[static_cast<std::size_t>(from)].arcs.push_back(
                {byte_label(rewrite.input, i), byte_label(rewrite.output, i), i == 0 ? rewrite.cost : 0.0f, next});
            from = next;
        }
        // A final weight of 0 ends the branch; every other state keeps the infinite default and is
        // not final.
        grammar.states[static_cast<std::size_t>(from)].final = 0;
    }
    // Arcs sorted by input label, as the archives keep them.
    for (auto& state : grammar.states) {
        // stable_sort keeps arcs with equal input labels in the order their rewrites were given,
        // which decides ties between paths of equal cost.
        std::stable_sort(state.arcs.begin(), state.arcs.end(),
                         [](const RawArc& a, const RawArc& b) { return a.input < b.input; });
    }
    return grammar;
}

std::string att_text(const std::vector<Rewrite>& rewrites) {
    RawGrammar grammar = raw_grammar(rewrites);
    std::ostringstream text;
    // Nine significant digits, so costs such as -0.25 or 0.5 reach fstcompile unchanged.
    text.precision(9);
    for (std::size_t s = 0; s < grammar.states.size(); ++s) {
        for (const auto& arc : grammar.states[s].arcs) {
            // One arc per line: source state, next state, input label, output label, weight.
            text << s << '\t' << arc.next << '\t' << arc.input << '\t' << arc.output << '\t' << arc.weight << '\n';
        }
    }
    for (std::size_t s = 0; s < grammar.states.size(); ++s) {
        // Final states come after all arcs, one number per line; weight 0 is the only final weight
        // raw_grammar writes.
        if (grammar.states[s].final == 0) text << s << '\n';
    }
    return text.str();
}

std::vector<std::uint8_t> binary(const RawGrammar& grammar) {
    std::vector<std::uint8_t> out;
    put(out, grammar.magic);
    put_string(out, grammar.type);
    put_string(out, grammar.arcType);
    put(out, grammar.version);
    put(out, grammar.flags);
    put(out, grammar.properties);
    put(out, grammar.start);
    // The default stateCount of -2 writes the real number of states; any other value is written as
    // given, so a test can make the count disagree with the states that follow.
    put(out, grammar.stateCount == -2 ? static_cast<std::int64_t>(grammar.states.size()) : grammar.stateCount);
    put(out, std::int64_t{0});
    for (const auto& state : grammar.states) {
        put(out, state.final);
        put(out, static_cast<std::int64_t>(state.arcs.size()));
        for (const auto& arc : state.arcs) {
            put(out, arc.input);
            put(out, arc.output);
            put(out, arc.weight);
            put(out, arc.next);
        }
    }
    return out;
}

std::vector<std::uint8_t> compiled_by_openfst(const std::vector<Rewrite>& rewrites) {
    testsupport::TemporaryFolder folder;
    {
        std::ofstream text(folder / "grammar.txt");
        text << att_text(rewrites);
    }
    const auto run = [&](const std::string& tool, std::vector<std::string> arguments) {
        platform::ProcessOptions options;
        options.executable = tool;
        options.arguments = std::move(arguments);
        options.timeout = std::chrono::seconds(60);
        auto result = platform::runProcess(options);
        // A failing tool is recorded as a failed expectation and the test goes on; the read below
        // then returns whatever grammar.fst holds.
        EXPECT_TRUE(result.succeeded()) << tool << ": " << result.standardError;
    };
    run("fstcompile", {"--arc_type=standard", (folder / "grammar.txt").string(), (folder / "unsorted.fst").string()});
    run("fstarcsort", {"--sort_type=ilabel", (folder / "unsorted.fst").string(), (folder / "grammar.fst").string()});
    return read_file(folder / "grammar.fst");
}

std::vector<std::uint8_t> gzipped(const std::vector<std::uint8_t>& bytes) { return platform::gzipCompress(bytes); }

std::shared_ptr<const grammar::Grammar> grammar_of(const RawGrammar& raw) {
    std::string failure;
    auto grammar = grammar::Grammar::read(binary(raw), failure);
    // A grammar that does not load is a failed expectation carrying the reader's message, and the
    // result of Grammar::read is handed back as it is.
    EXPECT_TRUE(grammar) << failure;
    return grammar;
}

std::shared_ptr<const grammar::Grammar> grammar_of(const std::vector<Rewrite>& rewrites) {
    return grammar_of(raw_grammar(rewrites));
}

void write_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace textnorm::testing
