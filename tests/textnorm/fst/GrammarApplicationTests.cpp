// Applying one grammar to a text: the cheapest path and its output, ties, negative costs, broken output bytes,
// and many threads on one grammar.
#include "fst/Grammar.hpp"

#include <gtest/gtest.h>

#include "GrammarFixtures.hpp"
#include "support/Mutations.hpp"

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using textnorm::testing::RawGrammar;
using textnorm::testing::Rewrite;
using textnorm::testing::compiled_by_openfst;
using textnorm::testing::grammar_of;
namespace engine = textnorm::grammar::engine;

TEST(GrammarApplication, CheapestOutputOrNothing) {
    auto grammar = grammar_of({
        {"cat", "chat", 0},
        {"cat", "gato", -1},   // a negative cost makes the cheapest path
        {"dog", "", 0},        // a path that deletes the text
        {"ab", "x", 2},
        {"ab", "y", 1},
    });
    struct Case {
        std::string text;
        std::optional<std::string> output;
    };
    const std::vector<Case> cases = {
        {"cat", "gato"}, {"ab", "y"}, {"dog", std::nullopt}, {"cow", std::nullopt}, {"ca", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(engine::apply(*grammar, c.text), c.output) << c.text;
}

TEST(GrammarApplication, EqualCostsKeepTheLowerFinalStateAndTheFirstRelaxedArc) {
    // Two complete paths of equal cost: the one ending in the lower-numbered final state wins, whichever order
    // the rewrites were given in.
    EXPECT_EQ(engine::apply(*grammar_of({{"a", "x", 1}, {"a", "y", 1}}), "a"), "x");
    EXPECT_EQ(engine::apply(*grammar_of({{"a", "y", 1}, {"a", "x", 1}}), "a"), "y");
    // Two arcs of equal cost into the same state: the one stored first is kept.
    RawGrammar shared;
    shared.states.resize(2);
    shared.states[0].arcs = {{'a', 'p', 0.5f, 1}, {'a', 'q', 0.5f, 1}};
    shared.states[1].final = 0;
    EXPECT_EQ(engine::apply(*grammar_of(shared), "a"), "p");
}

TEST(GrammarApplication, EmptyTextAndFinalWeights) {
    // State 0 is final itself (cost 3) and also has an empty-input arc that writes "e" into a final state (cost 1).
    RawGrammar grammar;
    grammar.states.resize(2);
    grammar.states[0].final = 3;
    grammar.states[0].arcs = {{0, 'e', 1, 1}};
    grammar.states[1].final = 0;
    EXPECT_EQ(engine::apply(*grammar_of(grammar), ""), "e");
    // A negative final weight is added like any other cost.
    grammar.states[0].final = -5;
    EXPECT_EQ(engine::apply(*grammar_of(grammar), ""), std::nullopt);  // the cheapest path writes nothing
}

TEST(GrammarApplication, BrokenOutputBytesBecomeReplacementCharacters) {
    // Half of "€" (E2 82 AC), then a stray continuation byte.
    auto grammar = grammar_of({{"a", "x\xE2\x82", 0}, {"b", "\x80y", 0}, {"c", "\xE2\x82\xAC", 0}});
    EXPECT_EQ(engine::apply(*grammar, "a"), "x\xEF\xBF\xBD");
    EXPECT_EQ(engine::apply(*grammar, "b"), "\xEF\xBF\xBDy");
    EXPECT_EQ(engine::apply(*grammar, "c"), "\xE2\x82\xAC");
}

TEST(GrammarApplication, NegativeCycleEndsTheReadOut) {
    // 0 -a:x-> 1 (final), and 1 -ε:y/-5-> 2 -ε:z/-5-> 1: relaxing the cycle leaves predecessor records that point
    // at each other. The read-out must stop instead of going round.
    RawGrammar grammar;
    grammar.states.resize(3);
    grammar.states[0].arcs = {{'a', 'x', 0, 1}};
    grammar.states[1].final = 0;
    grammar.states[1].arcs = {{0, 'y', -5, 2}};
    grammar.states[2].arcs = {{0, 'z', -5, 1}};
    auto loaded = grammar_of(grammar);
    std::optional<std::string> output;
    ASSERT_TRUE(testsupport::finishesWithin(std::chrono::seconds(20), [&] { output = engine::apply(*loaded, "a"); }));
    // Read back from the final state: z, y, then the final state again, where it stops.
    EXPECT_EQ(output, "yz");
}

TEST(GrammarApplication, OpenFstToolsAndOurWriterGiveTheSameGrammar) {
    const std::vector<Rewrite> rewrites = {
        {"one", "1", 0}, {"one", "uno", 0.5f}, {"two", "2", 0}, {"twenty", "20", -0.25f}, {"", "nothing", 4},
        {"\xC3\xA9t\xC3\xA9", "summer", 0},
    };
    std::string failure;
    auto fromTools = textnorm::grammar::Grammar::read(compiled_by_openfst(rewrites), failure);
    ASSERT_TRUE(fromTools) << failure;
    auto fromWriter = grammar_of(rewrites);
    EXPECT_EQ(fromTools->stateCount(), fromWriter->stateCount());
    EXPECT_EQ(fromTools->arcCount(), fromWriter->arcCount());
    for (std::string text : {"one", "two", "twenty", "", "three", "\xC3\xA9t\xC3\xA9", "tw"}) {
        EXPECT_EQ(engine::apply(*fromTools, text), engine::apply(*fromWriter, text)) << text;
    }
    EXPECT_EQ(engine::apply(*fromTools, "one"), "1");
    EXPECT_EQ(engine::apply(*fromTools, ""), "nothing");
    // The file OpenFst writes has exactly the documented size.
    auto bytes = compiled_by_openfst(rewrites);
    EXPECT_EQ(bytes.size(), 66u + 12u * static_cast<std::size_t>(fromTools->stateCount()) +
                                16u * static_cast<std::size_t>(fromTools->arcCount()));
}

TEST(GrammarApplication, EightThreadsOnOneGrammar) {
    std::vector<Rewrite> rewrites;
    for (int i = 0; i < 200; ++i) rewrites.push_back({"w" + std::to_string(i), "word " + std::to_string(i), 0});
    auto grammar = grammar_of(rewrites);
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 300; ++round) {
                int i = (round * 7 + t) % 200;
                if (engine::apply(*grammar, "w" + std::to_string(i)) != "word " + std::to_string(i)) ++wrong;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(GrammarApplication, UnsortedArcsAndStoredPropertiesAreNotTrusted) {
    // Arcs stored out of input-label order, and a properties word that claims sorted arcs and an error.
    RawGrammar grammar;
    grammar.states.resize(3);
    grammar.states[0].arcs = {{'b', 'B', 0, 2}, {'a', 'A', 0, 1}};
    grammar.states[1].final = 0;
    grammar.states[2].final = 0;
    grammar.properties = ~std::uint64_t{0};
    auto loaded = grammar_of(grammar);
    EXPECT_EQ(engine::apply(*loaded, "a"), "A");
    EXPECT_EQ(engine::apply(*loaded, "b"), "B");
}

}  // namespace
