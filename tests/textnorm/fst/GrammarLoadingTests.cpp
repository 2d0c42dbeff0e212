// Grammar archives: loading, damaged archives, the per-language grammar sets and textnorm_tn_fst.
#include "textnorm.h"

#include "fst/archive.hpp"
#include "fst/languages.hpp"

#include <gtest/gtest.h>

#include "GrammarFixtures.hpp"
#include "Platform/Log/Log.hpp"
#include "TextnormTestSupport.hpp"
#include "support/Mutations.hpp"
#include "support/ScopedEnvironment.hpp"
#include "support/TemporaryFolder.hpp"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using textnorm::testing::RawGrammar;
using textnorm::testing::Rewrite;
using textnorm::testing::binary;
using textnorm::testing::compiled_by_openfst;
using textnorm::testing::gzipped;
using textnorm::testing::raw_grammar;
using textnorm::testing::write_file;
using textnorm::grammar::GrammarStore;
using textnorm::grammar::Language;
using textnorm::testing::taken;

// The seven codes the toy set is written for; tests in this file iterate over all of them.
constexpr std::array<std::string_view, 7> kCodes = {"en", "zh", "ja", "fr", "es", "de", "hi"};

// A toy grammar set, the same for every language. The tagger knows three texts; the verbaliser speaks the money
// token only in its second field order, and knows no "unknown" token; the post-processor rewrites one sentence.
void write_toy_set(const std::filesystem::path& folder) {
    // Each rewrite maps a whole sentence to its tagged tokens; the empty sentence maps to one
    // "empty" token, so empty input still gives output.
    const std::vector<Rewrite> classify = {
        {"I paid $5 today",
         R"(tokens { name: "I" } tokens { name: "paid" } tokens { money { currency: "$" integer: "5" } } )"
         R"(tokens { name: "today" })"},
        {"hi there, friend",
         R"(tokens { name: "hi" } tokens { name: "there" } tokens { name: "," } tokens { name: "friend" })"},
        {"odd token", R"(tokens { name: "odd" } tokens { unknown: "x" } tokens { name: "token" })"},
        {"", R"(tokens { name: "empty" })"},
    };
    std::vector<Rewrite> verbalize;
    for (std::string word : {"I", "paid", "today", "hi", "there", ",", "friend", "odd", "token", "empty"}) {
        // The key carries the exact serialisation the driver produces for a name token, with the
        // doubled space before the closing brace, so a word is spoken only when its token matches
        // byte for byte.
        verbalize.push_back({R"( tokens { name: ")" + word + R"("  } )", word});
    }
    // The tagger writes currency before integer, but only this reversed order is verbalised, so
    // the driver must try other field orders to speak the money token.
    verbalize.push_back({R"( tokens {  money { integer: "5" currency: "$"  }  } )", "five dollars"});
    const std::vector<Rewrite> post = {{"I paid five dollars today", "I paid five dollars today, really"}};
    // Every language gets the same three archives under its code as a file name prefix, such as
    // "en_classify.fst.gz".
    for (auto code : kCodes) {
        const std::string prefix(code);
        write_file(folder / (prefix + "_classify.fst.gz"), gzipped(binary(raw_grammar(classify))));
        write_file(folder / (prefix + "_verbalize.fst.gz"), gzipped(binary(raw_grammar(verbalize))));
        write_file(folder / (prefix + "_postprocess.fst.gz"), gzipped(binary(raw_grammar(post))));
    }
}

// Returns "loaded" when the archive is accepted, or the message of the GrammarError it was refused
// with; any other exception escapes and fails the test.
std::string damage_message(const std::vector<std::uint8_t>& archive) {
    try {
        textnorm::grammar::load_gz(archive);
        return "loaded";
    } catch (const textnorm::grammar::GrammarError& error) {
        return error.what();
    }
}

TEST(GrammarArchive, DamagedArchivesAreRefusedWithTheirReason) {
    const RawGrammar good = raw_grammar({{"a", "b", 0}});
    const auto damaged = [&](auto change) {
        RawGrammar copy = good;
        change(copy);
        return gzipped(binary(copy));
    };
    // The two failure messages are compared as prefixes only, so each message may go on to give
    // details.
    const std::string gzipFailure = "bundled grammar is valid gzip";
    const std::string binaryFailure = "bundled grammar is valid OpenFST binary";
    // Three bytes cut from the uncompressed content and then zipped: the gzip layer is intact and
    // the fault reaches the binary reader.
    std::vector<std::uint8_t> truncated = binary(good);
    truncated.resize(truncated.size() - 3);
    // Half of the compressed stream is missing, so the failure comes from decompression.
    std::vector<std::uint8_t> cutArchive = gzipped(binary(good));
    cutArchive.resize(cutArchive.size() / 2);
    struct Case {
        const char* name;
        std::vector<std::uint8_t> archive;
        std::string failure;
    };
    const std::vector<Case> cases = {
        {"not gzip", binary(good), gzipFailure},
        {"gzip cut short", cutArchive, gzipFailure},
        {"empty file", {}, gzipFailure},
        {"wrong magic", damaged([](RawGrammar& g) { g.magic = 12345; }), binaryFailure},
        {"const transducer", damaged([](RawGrammar& g) { g.type = "const"; }), binaryFailure},
        {"log arcs", damaged([](RawGrammar& g) { g.arcType = "log"; }), binaryFailure},
        {"version 1", damaged([](RawGrammar& g) { g.version = 1; }), binaryFailure},
        {"flags 8", damaged([](RawGrammar& g) { g.flags = 8; }), binaryFailure},
        {"symbol table announced, none there", damaged([](RawGrammar& g) { g.flags = 1; }), binaryFailure},
        {"truncated", gzipped(truncated), binaryFailure},
        {"next state out of range", damaged([](RawGrammar& g) { g.states[0].arcs[0].next = 99; }), binaryFailure},
        {"negative next state", damaged([](RawGrammar& g) { g.states[0].arcs[0].next = -1; }), binaryFailure},
        {"start out of range", damaged([](RawGrammar& g) { g.start = 2; }), binaryFailure},
        {"negative label", damaged([](RawGrammar& g) { g.states[0].arcs[0].input = -7; }), binaryFailure},
        {"huge state count", damaged([](RawGrammar& g) { g.stateCount = std::int64_t{1} << 60; }), binaryFailure},
        {"huge type length", damaged([](RawGrammar& g) { g.type.assign(70000, 'v'); }), binaryFailure},
    };
    for (const auto& c : cases) {
        std::string message = damage_message(c.archive);
        EXPECT_TRUE(message.starts_with(c.failure)) << c.name << ": " << message;
    }
    // The undamaged grammar must load, which shows that each case above fails on its own change
    // alone.
    EXPECT_EQ(damage_message(gzipped(binary(good))), "loaded");
    // Symbol tables written by OpenFst's own tools are read and set aside.
    EXPECT_EQ(damage_message(gzipped(compiled_by_openfst({{"a", "b", 0}}))), "loaded");
}

TEST(GrammarArchive, MutatedArchivesGiveAnErrorOrAGrammarNeverACrash) {
    const std::vector<std::uint8_t> content =
        binary(raw_grammar({{"one", "1", 0}, {"two", "2", 0.5f}, {"three", "", -1}, {"", "e", 3}}));
    const std::vector<std::uint8_t> archive = gzipped(content);
    // Only GrammarError is caught: a grammar that loads must also run on every text, and any other
    // exception, crash or hang fails the test.
    const auto check = [](const std::string& bytes) {
        std::vector<std::uint8_t> data(bytes.begin(), bytes.end());
        try {
            auto grammar = textnorm::grammar::load_gz(data);
            for (const char* text : {"one", "two", "three", "", "x"}) textnorm::grammar::engine::apply(*grammar, text);
        } catch (const textnorm::grammar::GrammarError&) {
        }
    };
    // Damage to the compressed bytes, and to the content under a valid gzip layer.
    for (const auto& mutated : testsupport::mutationsOf(std::string(archive.begin(), archive.end()), 31, 300)) {
        // The time limit catches a damaged archive that makes loading or applying loop.
        EXPECT_TRUE(testsupport::finishesWithin(std::chrono::seconds(10), [&] { check(mutated); }));
    }
    for (const auto& mutated : testsupport::mutationsOf(std::string(content.begin(), content.end()), 32, 300)) {
        // Zipping the damaged content again keeps the gzip layer valid, so every mutation reaches
        // the binary reader.
        auto regzipped = gzipped(std::vector<std::uint8_t>(mutated.begin(), mutated.end()));
        EXPECT_TRUE(testsupport::finishesWithin(std::chrono::seconds(10),
                                                [&] { check(std::string(regzipped.begin(), regzipped.end())); }));
    }
}

// A grammar as OpenFst's own tools write it today (compiled, then sorted by input label: the flags, properties and
// layout its writer chooses), of rewrites shaped like a tagger's, damaged under a valid gzip layer and as the
// archive: an error, or a grammar that rewrites, never a crash.
TEST(GrammarArchive, MutatedArchivesOfOpenFstsOwnWriterGiveAnErrorOrAGrammar) {
    const std::vector<Rewrite> rewrites = {
        {"I paid $5 today", R"(tokens { name: "I" } tokens { money { currency: "$" integer: "5" } } tokens { name: "today" })"},
        {"twenty one", R"(tokens { cardinal { integer: "21" } })", 0.5f},
        {"", R"(tokens { name: "empty" })", 2},
    };
    // Grammars as fstcompile writes them, symbol tables and properties included, so the damage
    // hits a layout this code's own writer does not produce.
    const std::vector<std::uint8_t> content = compiled_by_openfst(rewrites);
    // Unlike check above, use lets GrammarError out, so the mutation run sees which damaged
    // grammars were refused.
    const auto use = [&](const std::vector<std::uint8_t>& archive) {
        auto grammar = textnorm::grammar::load_gz(archive);
        for (const auto& rewrite : rewrites) textnorm::grammar::engine::apply(*grammar, rewrite.input);
        textnorm::grammar::engine::apply(*grammar, "x");
    };
    // The undamaged archive must load and rewrite, or no mutation result below would mean
    // anything.
    ASSERT_NO_THROW(use(gzipped(content)));
    using Bytes = std::vector<std::uint8_t>;
    const auto inside = testsupport::runMutations({.name = "grammar written by fstcompile", .seed = 64, .count = 400}, content,
                                                  [&](const Bytes& damaged) { use(gzipped(damaged)); });
    // Both outcomes must occur at least once, so the mutations reach the checks of the reader and
    // also leave grammars that still load and rewrite.
    EXPECT_GT(inside.rejected, 0);
    EXPECT_GT(inside.accepted, 0);
    const auto archives = testsupport::runMutations({.name = "gzip archive of a grammar written by fstcompile", .seed = 65, .count = 300},
                                                    gzipped(content), use);
    EXPECT_GT(archives.rejected, 0);
}

TEST(GrammarStore, ToySetUnderEachCode) {
    testsupport::TemporaryFolder folder;
    write_toy_set(folder.path());
    GrammarStore store(folder.path());
    for (auto code : kCodes) {
        // Codes map to the language without loading anything; the dereference relies on every code
        // in kCodes being known.
        const Language language = *textnorm::grammar::language_for_code(code);
        // Chinese and Japanese join tokens without spaces, and English and Hindi alone run a
        // post-processor. For example, for "zh" the tokens I, paid, "five dollars", today give
        // "Ipaidfive dollarstoday", and the space inside "five dollars" comes from the verbaliser
        // itself.
        const bool joined = code == "zh" || code == "ja";
        const bool post = code == "en" || code == "hi";
        std::string expected = joined ? "Ipaidfive dollarstoday" : "I paid five dollars today";
        if (post) expected += ", really";
        EXPECT_EQ(store.normalize(language, "I paid $5 today"), expected) << code;
        // The spoken comma loses the space before it and, as in the input, has one after it.
        EXPECT_EQ(store.normalize(language, "hi there, friend"), joined ? "hithere, friend" : "hi there, friend") << code;
        // A token that no serialisation verbalises disappears; its neighbours keep one space.
        EXPECT_EQ(store.normalize(language, "odd token"), joined ? "oddtoken" : "odd token") << code;
        // Text the tagger refuses comes back byte for byte.
        EXPECT_EQ(store.normalize(language, "  not\tknown  "), "  not\tknown  ") << code;
        // The tagger rewrites the empty text into one "empty" token, so "" is spoken as "empty"
        // rather than refused.
        EXPECT_EQ(store.normalize(language, ""), "empty") << code;
    }
    // Two archives for each of the seven codes, plus one post-processor each for English and
    // Hindi: 16 in all.
    EXPECT_EQ(store.archivesRead(), 2u * 7u + 2u);  // post-processors of English and Hindi only
}

TEST(GrammarStore, MissingOrDamagedArchivesMakeTheLanguageUnavailableLoggedOnce) {
    testsupport::TemporaryFolder folder;
    write_toy_set(folder.path());
    // Three ways to break a language: French lacks a file, German's tagger is not gzip, and
    // Spanish's verbaliser points an arc at state 1000.
    std::filesystem::remove(folder / "fr_verbalize.fst.gz");
    write_file(folder / "de_classify.fst.gz", {'n', 'o', 't', ' ', 'g', 'z', 'i', 'p'});
    RawGrammar broken = raw_grammar({{"a", "b", 0}});
    broken.states[0].arcs[0].next = 1000;
    write_file(folder / "es_verbalize.fst.gz", gzipped(binary(broken)));

    std::mutex mutex;
    std::vector<std::string> errors;
    // The observer is added before the store exists, so every error the store logs is seen; the
    // mutex guards the list in case a record comes from another thread.
    int token = platform::Logger::addObserver([&](const platform::LogRecord& record) {
        if (record.subsystem != "textnorm" || record.level != platform::LogLevel::error) return;
        std::lock_guard lock(mutex);
        errors.push_back(record.message);
    });
    GrammarStore store(folder.path());
    // Two rounds show that a broken language stays unavailable and is not logged again, while
    // English keeps working beside it.
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(store.normalize(Language::fr, "I paid $5 today"), std::nullopt);
        EXPECT_EQ(store.normalize(Language::de, "I paid $5 today"), std::nullopt);
        EXPECT_EQ(store.normalize(Language::es, "I paid $5 today"), std::nullopt);
        EXPECT_EQ(store.normalize(Language::en, "odd token"), "odd token");
    }
    // The observer captures locals by reference, so it is removed before the checks and before
    // those locals go out of scope.
    platform::Logger::removeObserver(token);
    // Only the gzip and binary failures are logged at error level, in the order German then
    // Spanish; the missing French file adds no error record.
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_TRUE(errors[0].starts_with("bundled grammar is valid gzip")) << errors[0];
    EXPECT_NE(errors[0].find("de_classify.fst.gz"), std::string::npos) << errors[0];
    EXPECT_TRUE(errors[1].starts_with("bundled grammar is valid OpenFST binary")) << errors[1];
}

TEST(GrammarStore, ArchivesAreLookedForInTheVariableElseBesideTheProgram) {
    {
        // ScopedEnvironment puts the variable back when the block closes, so the second check sees
        // it unset.
        testsupport::ScopedEnvironment grammars("TEXTNORM_GRAMMARS", "/opt/grammars");
        EXPECT_EQ(GrammarStore::defaultFolder(), "/opt/grammars");
    }
    testsupport::ScopedEnvironment unset("TEXTNORM_GRAMMARS", std::nullopt);
    std::filesystem::path folder = GrammarStore::defaultFolder();
    EXPECT_TRUE(folder.string().ends_with("share/textnorm/grammars")) << folder;
}

// ---- textnorm_tn_fst, each case in a fresh process (forked), since the grammars load once per process and are
// never unloaded. Nothing in the parent process touches the shared store.

class FreshProcess : public ::testing::Test {
protected:
    // gtest's fast death-test style forks the running process, so each child inherits the
    // environment the test has just set.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "fast"); }
};

// Failed checks in the child are written to standard error and counted into its exit code.
struct ChildChecks {
    int failures = 0;
    // A failed check is printed and counted rather than thrown, so the child goes on to report
    // every failure.
    void expect(bool ok, const std::string& what) {
        if (ok) return;
        ++failures;
        std::fprintf(stderr, "failed: %s\n", what.c_str());
    }
    [[noreturn]] void finish() {
        // std::_Exit skips static destructors and may leave streams unflushed, so stderr is
        // flushed first; the exit code is 0 only if no check failed.
        std::fflush(stderr);
        std::_Exit(failures == 0 ? 0 : 1);
    }
};

// Takes ownership of the C string, so each call frees its result.
std::optional<std::string> tn_fst(const char* text, const char* lang) { return taken(textnorm_tn_fst(text, lang)); }

TEST_F(FreshProcess, NoArchivesAndBadCodesGiveNull) {
    testsupport::TemporaryFolder empty;
    testsupport::ScopedEnvironment grammars("TEXTNORM_GRAMMARS", empty.path().string());
    EXPECT_EXIT(
        {
            ChildChecks checks;
            for (auto code : kCodes) {
                // With an empty archive folder every language gives NULL, and the count shows that
                // a missing file does not count as an archive read.
                checks.expect(!tn_fst("I paid $5 today", std::string(code).c_str()), std::string(code) + " without archives");
            }
            checks.expect(GrammarStore::shared().archivesRead() == 0, "nothing read");
            checks.finish();
        },
        ::testing::ExitedWithCode(0), "");
    testsupport::TemporaryFolder toy;
    write_toy_set(toy.path());
    testsupport::ScopedEnvironment toyGrammars("TEXTNORM_GRAMMARS", toy.path().string());
    EXPECT_EXIT(
        {
            ChildChecks checks;
            for (const char* code : {"EN", "eng", "e", "", "en\xFF", static_cast<const char*>(nullptr)}) {
                // Codes must match exactly: wrong case, three letters, one letter, empty, a
                // trailing invalid byte and NULL all give NULL.
                checks.expect(!tn_fst("I paid $5 today", code), std::string("code ") + (code ? code : "NULL"));
            }
            checks.expect(!tn_fst(nullptr, "en"), "NULL text");
            checks.expect(!tn_fst("\xC3\x28", "en"), "invalid text");
            checks.expect(GrammarStore::shared().archivesRead() == 0, "bad codes read nothing");
            checks.expect(tn_fst("", "de") == std::string("empty"), "empty text gives a string");
            checks.finish();
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(FreshProcess, ALanguageLoadsItsOwnArchivesOnce) {
    testsupport::TemporaryFolder toy;
    write_toy_set(toy.path());
    testsupport::ScopedEnvironment grammars("TEXTNORM_GRAMMARS", toy.path().string());
    EXPECT_EXIT(
        {
            ChildChecks checks;
            checks.expect(tn_fst("I paid $5 today", "de") == std::string("I paid five dollars today"), "German");
            checks.expect(GrammarStore::shared().archivesRead() == 2, "German reads its two archives");
            checks.expect(tn_fst("odd token", "de") == std::string("odd token"), "German again");
            checks.expect(GrammarStore::shared().archivesRead() == 2, "a second call reads nothing");
            checks.expect(tn_fst("I paid $5 today", "en") == std::string("I paid five dollars today, really"), "English");
            checks.expect(GrammarStore::shared().archivesRead() == 5, "English reads its three archives");
            checks.finish();
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(FreshProcess, SimultaneousFirstCallsLoadOnce) {
    testsupport::TemporaryFolder toy;
    write_toy_set(toy.path());
    testsupport::ScopedEnvironment grammars("TEXTNORM_GRAMMARS", toy.path().string());
    EXPECT_EXIT(
        {
            ChildChecks checks;
            std::atomic<int> ready{0};
            std::atomic<int> wrong{0};
            std::vector<std::thread> threads;
            for (int t = 0; t < 8; ++t) {
                threads.emplace_back([&] {
                    // Each thread spins until all eight are ready, so the first calls to Hindi
                    // overlap as closely as possible.
                    ++ready;
                    while (ready.load() < 8) std::this_thread::yield();
                    if (tn_fst("I paid $5 today", "hi") != std::string("I paid five dollars today, really")) ++wrong;
                });
            }
            for (auto& thread : threads) thread.join();
            checks.expect(wrong.load() == 0, "every thread got the spoken text");
            checks.expect(GrammarStore::shared().archivesRead() == 3, "each Hindi archive read once");
            checks.finish();
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(FreshProcess, DamagedArchiveGivesNullAndTheProcessGoesOn) {
    testsupport::TemporaryFolder toy;
    write_toy_set(toy.path());
    // Valid gzip around eight arbitrary bytes, so the Japanese verbaliser fails in the binary
    // reader; Chinese, using its own archives, must still work afterwards.
    write_file(toy / "ja_verbalize.fst.gz", gzipped({1, 2, 3, 4, 5, 6, 7, 8}));
    testsupport::ScopedEnvironment grammars("TEXTNORM_GRAMMARS", toy.path().string());
    EXPECT_EXIT(
        {
            ChildChecks checks;
            checks.expect(!tn_fst("I paid $5 today", "ja"), "damaged Japanese");
            checks.expect(!tn_fst("I paid $5 today", "ja"), "damaged Japanese again");
            checks.expect(tn_fst("I paid $5 today", "zh") == std::string("Ipaidfive dollarstoday"), "Chinese");
            checks.finish();
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
