#include "support/Mutations.hpp"

#include "Platform/Files/Files.hpp"
#include "support/TemporaryFolder.hpp"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

namespace {

using namespace std::chrono_literals;
using testsupport::MutationRun;
using testsupport::runMutations;

TEST(Mutations, InputsAreChangedCopiesAndTheSameSeedGivesTheSameOnes) {
    const std::string original = "{\"name\": \"value\", \"count\": 12}";
    std::vector<std::string> first, second;
    auto outcome = runMutations(MutationRun{"json", 7, 50}, original, [&](const std::string& text) {
        first.push_back(text);
        if (text.find("value") == std::string::npos) throw std::runtime_error("no value");
    });
    runMutations(MutationRun{"json", 7, 50}, original, [&](const std::string& text) { second.push_back(text); });
    EXPECT_EQ(first, second);
    EXPECT_EQ(first, testsupport::mutationsOf(original, 7, 50));
    EXPECT_EQ(outcome.accepted + outcome.rejected, 50);
    EXPECT_GT(outcome.accepted, 0);
    EXPECT_GT(outcome.rejected, 0);
}

TEST(Mutations, AnExceptionThatIsNoStandardOneFailsTheTest) {
    EXPECT_NONFATAL_FAILURE(runMutations(MutationRun{"odd", 1, 1}, std::string("abc"), [](const std::string&) { throw 42; }),
                            "no std::exception");
}

TEST(Mutations, FileRunsPutTheFileBackAndFailOnForeignErrorsOnly) {
    testsupport::TemporaryFolder folder;
    const auto file = folder.path() / "model.json";
    const std::string original = R"({"layers": 4, "width": 128})";
    platform::files::writeAtomically(file, original);
    std::vector<std::string> seen;
    const auto outcome = testsupport::runFileMutations({"file", 5, 20}, file, [&] {
        seen.push_back(platform::files::readText(file));
        if (seen.back() != original) throw std::invalid_argument("damaged");
    }, testsupport::isOneOf<std::invalid_argument>);
    EXPECT_EQ(seen, testsupport::mutationsOf(original, 5, 20));
    EXPECT_GT(outcome.rejected, 0);
    EXPECT_EQ(platform::files::readText(file), original);
    EXPECT_NONFATAL_FAILURE(testsupport::runFileMutations({"foreign", 5, 1}, file, [] { throw std::runtime_error("parse error"); },
                                                          testsupport::isOneOf<std::invalid_argument, std::range_error>),
                            "mutation run 'foreign': a foreign error came through: parse error");
    EXPECT_EQ(platform::files::readText(file), original);
}

TEST(MutationsDeathTest, AReaderThatHangsEndsTheProgramNamingTheInput) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(runMutations(MutationRun{"stuck reader", 3, 5, 50ms}, std::string("abcdef"),
                             [](const std::string& text) {
                                 if (text.size() % 2 == 0) std::this_thread::sleep_for(1h);
                             }),
                ::testing::ExitedWithCode(EXIT_FAILURE), "mutation run 'stuck reader' \\(seed 3\\): input [0-9]+ .*hangs");
}

}  // namespace
