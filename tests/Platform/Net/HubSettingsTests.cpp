/*
 * Checks two lookups that read the environment at call time. HubEndpoint picks an address from a
 * given value, then from a list of variables in order, then from a fallback. TokenLookup asks
 * variables and token files in the order they were chained. ScopedEnvironment sets or unsets each
 * variable for a single case, and a flag decides whether an empty value ends the search or is
 * passed over.
 */
#include "Platform/Net/HubEndpoint.hpp"
#include "Platform/Net/TokenLookup.hpp"

#include "support/Mutations.hpp"
#include "support/ScopedEnvironment.hpp"
#include "support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace {

using platform::net::HubEndpoint;
using platform::net::TokenLookup;
using testsupport::ScopedEnvironment;

// Both variable names are set or unset per case through ScopedEnvironment.
constexpr const char* first = "QUENDEL_TEST_HUB_FIRST";
constexpr const char* second = "QUENDEL_TEST_HUB_SECOND";

// Values for the two variables; nullopt means the variable is unset.
struct Setting {
    std::optional<std::string> first;
    std::optional<std::string> second;
};

TEST(HubEndpoint, AGivenAddressThenTheVariablesInOrderThenThePublicHub) {
    struct Case {
        std::string name;
        std::optional<std::string> given;
        Setting environment;
        bool emptyValueCounts;
        std::string expected;
    };
    // An empty given address is returned even when a variable is set, so the empty-value flag
    // governs only the variables.
    const std::vector<Case> cases = {
        {"nothing set", std::nullopt, {}, true, "https://hub.example"},
        {"given wins over the variables", "http://given", {"http://one", "http://two"}, true, "http://given"},
        {"an empty given address is kept", "", {"http://one", std::nullopt}, true, ""},
        {"first variable before the second", std::nullopt, {"http://one", "http://two"}, true, "http://one"},
        {"second when the first is unset", std::nullopt, {std::nullopt, "http://two"}, true, "http://two"},
        {"an empty variable counts", std::nullopt, {"", "http://two"}, true, ""},
        {"an empty variable is passed over", std::nullopt, {"", "http://two"}, false, "http://two"},
        {"all empty and passed over", std::nullopt, {"", ""}, false, "https://hub.example"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedEnvironment one(first, c.environment.first);
        ScopedEnvironment two(second, c.environment.second);
        // The endpoint is built per case and resolve reads the variables when called, so each case
        // sees only its own scoped values.
        const HubEndpoint endpoint{{first, second}, c.emptyValueCounts, "https://hub.example"};
        EXPECT_EQ(endpoint.resolve(c.given), c.expected);
    }
}

TEST(TokenLookup, SourcesAreAskedInOrderAndReadAnewEachTime) {
    testsupport::TemporaryFolder folder;
    const auto tokenFile = folder / "token";
    // The file holds a trailing space and a CRLF, and the lookup trims both, leaving from-file.
    std::ofstream(tokenFile) << "from-file \r\n";

    struct Case {
        std::string name;
        Setting environment;
        bool emptyValueCounts;
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"first variable", {"one", "two"}, false, "one"},
        {"second variable", {std::nullopt, "two"}, false, "two"},
        {"an empty first variable ends the search", {"", "two"}, true, ""},
        {"an empty first variable is passed over", {"", "two"}, false, "two"},
        {"the file after the variables, its line end dropped", {std::nullopt, std::nullopt}, false, "from-file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedEnvironment one(first, c.environment.first);
        ScopedEnvironment two(second, c.environment.second);
        const auto lookup = TokenLookup().variable(first).variable(second).file(tokenFile);
        EXPECT_EQ(lookup.find(c.emptyValueCounts), c.expected);
    }

    ScopedEnvironment one(first, std::nullopt);
    ScopedEnvironment two(second, std::nullopt);
    const auto lookup =
        TokenLookup().variable(first).file(std::nullopt).file(folder / "missing").file(folder.path()).file(tokenFile);
    // Rewriting the file after the lookup is built shows that find reads it each time instead of
    // caching it.
    std::ofstream(tokenFile) << "changed";
    EXPECT_EQ(lookup.find(false), "changed");
    std::ofstream(tokenFile) << "";
    // An empty file counts only when empty values count: find(false) gives nullopt, while
    // find(true) gives the empty string.
    EXPECT_EQ(lookup.find(false), std::nullopt);
    EXPECT_EQ(lookup.find(true), "");
    std::ofstream(tokenFile) << std::string("\xff\xfe token", 8);
    EXPECT_EQ(lookup.find(true), std::nullopt);  // not UTF-8: no token rather than garbage in a header
}

TEST(TokenLookup, MutatedTokenFilesGiveATokenOrNone) {
    testsupport::TemporaryFolder folder;
    const auto tokenFile = folder / "token";
    testsupport::ReadingDeadline deadline("token file mutations");
    // Each mutated copy of a token line is written raw, and ReadingDeadline brackets each read.
    for (const auto& mutated : testsupport::mutationsOf("hf_abcdefghijklmnopqrstuvwxyz0123\n", 54, 200)) {
        deadline.begin(mutated);
        std::ofstream(tokenFile, std::ios::binary | std::ios::trunc) << mutated;
        const auto token = TokenLookup::readTokenFile(tokenFile);
        // Having no token is allowed; a token that is returned is never longer than the file and
        // never ends in a newline or a space.
        if (token) {
            EXPECT_LE(token->size(), mutated.size());
            EXPECT_FALSE(!token->empty() && (token->back() == '\n' || token->back() == ' '));
        }
        deadline.end();
    }
}

}  // namespace
