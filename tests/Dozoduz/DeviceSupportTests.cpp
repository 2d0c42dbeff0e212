// The device-support document: the built-in table, lookups by model identifier, merging, and its JSON.

#include "Dozoduz/Core/Models/Constants.hpp"
#include "Dozoduz/Core/Models/ModelSupportConfig.hpp"
#include "Dozoduz/Core/ModelUtilities.hpp"

#include "DozoduzTestSupport.hpp"
#include "support/Mutations.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace dozoduz {
namespace {

// The built-in table has six rows and 22 known models. In each row the supported and disabled
// lists add up to 22, and no disabled model also appears in supported.
TEST(DeviceSupport, TheBuiltInTableAndLookupsByTheLongestMatchingIdentifier) {
    const ModelSupportConfig& table = Constants::fallbackModelSupportConfig();
    EXPECT_EQ(table.repoName(), "dozoduz-coreml-fallback");
    EXPECT_EQ(table.repoVersion(), "0.4");
    ASSERT_EQ(table.deviceSupports().size(), 6u);
    ASSERT_EQ(Constants::knownModels().size(), 22u);
    EXPECT_EQ(Constants::knownModels().front(), "openai_whisper-base");
    EXPECT_EQ(Constants::knownModels().back(), "openai_whisper-large-v3-v20240930_turbo");
    EXPECT_TRUE(table.deviceSupports()[3].models.disabled.empty());  // row 4 runs everything
    for (const DeviceSupport& row : table.deviceSupports()) {
        EXPECT_EQ(row.models.supported.size() + row.models.disabled.size(), 22u);
        for (const std::string& model : row.models.disabled)
            EXPECT_EQ(std::count(row.models.supported.begin(), row.models.supported.end(), model), 0);
    }

    // Captures the lookup log so the match messages can be checked.
    dozoduztest::CapturedLog log;
    // "iPad13,1" in row 5 is a prefix of "iPad13,16", but row 3 lists "iPad13,16" itself, and the
    // longer match wins.
    EXPECT_EQ(table.modelSupport("iPad13,16").defaultModel, "openai_whisper-large-v3-v20240930_626MB");  // row 3, not row 5
    EXPECT_EQ(table.modelSupport("iPad13,1"), table.deviceSupports()[4].models);
    // ModelUtilities resolves through the same table, where "Mac14,2" lands on row 4.
    EXPECT_EQ(ModelUtilities::modelSupport("Mac14,2"), table.deviceSupports()[3].models);
    // An identifier that no row matches gets the default openai_whisper-base with every known
    // model supported, and a log line says so.
    const ModelSupport unknown = ModelUtilities::modelSupport("Mac17,1");
    EXPECT_EQ(unknown.defaultModel, "openai_whisper-base");
    EXPECT_EQ(unknown.supported, Constants::knownModels());
    const auto lines = log.messages();
    // The match message lists the chosen row's identifiers in table order.
    EXPECT_EQ(lines.front(),
              "Matched iPad13,16 to devices: [\"MacBookPro17,1\", \"MacBookPro18,1\", \"MacBookPro18,2\", \"MacBookPro18,3\", "
              "\"MacBookPro18,4\", \"MacBookAir10,1\", \"Macmini9,1\", \"iMac21,1\", \"iMac21,2\", \"Mac13\", \"iPad13,4\", "
              "\"iPad13,5\", \"iPad13,6\", \"iPad13,7\", \"iPad13,8\", \"iPad13,9\", \"iPad13,10\", \"iPad13,11\", \"iPad13,16\", "
              "\"iPad13,17\"]");
    EXPECT_EQ(lines.back(), "No device support found for Mac17,1, using default");
}

// A remote document whose name is part of the table's name is merged. Its rows come first,
// followed by each fallback row that shares no identifier with a remote row.
TEST(DeviceSupport, ARemoteDocumentOfTheSameRepositoryMergesWithTheTable) {
    const std::vector<DeviceSupport> remote{
        {"M2+", {"Mac14", "Mac99"}, {"remote-default", {"remote-a", "openai_whisper-tiny"}, {}}},
        {std::nullopt, {"Zed1"}, {"zed", {"zed"}, {}}},
    };
    const ModelSupportConfig merged("coreml", "1", remote);  // "coreml" is part of the table's name
    const auto& rows = merged.deviceSupports();
    ASSERT_EQ(rows.size(), 2u + 5u);  // fallback row 4 shared Mac14 and is not added again
    EXPECT_EQ(rows[0].chips, "M2+");
    EXPECT_EQ(rows[0].models.defaultModel, "remote-default");
    const auto& row4 = Constants::fallbackModelSupportConfig().deviceSupports()[3].models.supported;
    // A remote row that shares an identifier with a fallback row takes that row's supported models
    // after its own, skipping repeats. The list runs remote-a, openai_whisper-tiny, then row 4's
    // list without tiny, for 2 + n - 1 entries in all.
    EXPECT_EQ(rows[0].models.supported.size(), 2u + row4.size() - 1);  // tiny is not repeated
    EXPECT_EQ(rows[0].models.supported[0], "remote-a");
    // So entry 2 is row 4's second model, because its first is the tiny model already listed.
    EXPECT_EQ(rows[0].models.supported[2], row4[1]);
    EXPECT_EQ(rows[1].identifiers, std::vector<std::string>{"Zed1"});
    // Row 2 is the first fallback row kept.
    EXPECT_EQ(rows[2].chips, "A12, A13, S9, S10");
    // Remote models lead the merged list of known models.
    EXPECT_EQ(merged.knownModels().front(), "remote-a");
    // A row's disabled list is every known model it does not support. "Zed1" supports only zed, so
    // all known models but one are disabled.
    EXPECT_EQ(merged.modelSupport("Zed1,2").disabled.size(), merged.knownModels().size() - 1);

    // A name that the table's name does not contain keeps only the remote rows, so an iPhone
    // identifier falls back to the default.
    const ModelSupportConfig separate("another-repository", "1", remote);
    EXPECT_EQ(separate.deviceSupports().size(), 2u);
    EXPECT_EQ(separate.modelSupport("iPhone15,2").defaultModel, "openai_whisper-base");  // only its own rows
}

// Both key spellings read to equal configs. A null or missing chips field becomes nullopt, unknown
// keys such as extra are skipped, and disabled is derived: with known models m and n, the row
// supporting n disables m.
TEST(DeviceSupport, JsonIsReadWithEitherSpellingAndWrittenWithTheDocumentsOwn) {
    const std::string own = R"({"name":"elsewhere","version":"2","device_support":[
        {"chips":null,"identifiers":["X1"],"models":{"default":"m","supported":["m","n"],"extra":1}},
        {"chips":"C","identifiers":["Y1"],"models":{"default":"n","supported":["n"]}}]})";
    const std::string other = R"({"repoName":"elsewhere","repoVersion":"2","deviceSupports":[
        {"identifiers":["X1"],"models":{"default":"m","supported":["m","n"]}},
        {"chips":"C","identifiers":["Y1"],"models":{"default":"n","supported":["n"]}}]})";
    const ModelSupportConfig a = modelSupportConfigFromJson(Json::parse(own));
    const ModelSupportConfig b = modelSupportConfigFromJson(Json::parse(other));
    EXPECT_EQ(a, b);
    EXPECT_EQ(a.deviceSupports()[0].chips, std::nullopt);
    EXPECT_EQ(a.deviceSupports()[1].models.disabled, std::vector<std::string>{"m"});
    // Writing uses name, version and device_support, leaves out absent chips, and writes no
    // disabled list.
    Json written = b;
    EXPECT_EQ(written.dump(),
              R"({"name":"elsewhere","version":"2","device_support":[{"identifiers":["X1"],"models":{"default":"m",)"
              R"("supported":["m","n"]}},{"chips":"C","identifiers":["Y1"],"models":{"default":"n","supported":["n"]}}]})");

    // Each of these throws CodingError: a missing device_support, a row with no identifiers and
    // empty models, a missing name, or device_support given as an object.
    for (const char* broken : {R"({"name":"x","version":"1"})", R"({"name":"x","version":"1","device_support":[{"models":{}}]})",
                               R"({"version":"1","device_support":[]})", R"({"name":"x","version":"1","device_support":{}})"}) {
        EXPECT_THROW(modelSupportConfigFromJson(Json::parse(broken)), CodingError) << broken;
    }
    // Damaged documents are refused with an error, never a crash.
    testsupport::ReadingDeadline deadline("damaged device support documents");
    // Mutated copies of the document. Each parse must end with a result or a CodingError, any
    // other exception fails the test, and the deadline brackets each input by name.
    const auto damagedDocuments = testsupport::mutationsOf(own, 26, 300);
    for (std::size_t i = 0; i < damagedDocuments.size(); ++i) {
        deadline.begin("input " + std::to_string(i));
        try {
            modelSupportConfigFromJson(coding::parse(damagedDocuments[i]));
        } catch (const CodingError&) {
        }
        deadline.end();
    }
}

}  // namespace
}  // namespace dozoduz
