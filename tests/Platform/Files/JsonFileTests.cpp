/*
 * Checks the JSON layer: reading whole files into plain or key-ordered documents, tolerant parsing
 * that yields nothing for broken text, and typed field accessors that turn absent, null or
 * mistyped values into a JsonError with a kind and a message naming the key. File reads pass
 * through the file layer first, so missing files and files over a byte limit surface as FileError
 * rather than JsonError. A mutation run feeds damaged copies of one document through the ordered
 * reader and requires every JsonError it raises to be of the malformed kind.
 */
#include "Platform/Files/JsonFile.hpp"

#include "Platform/Files/Files.hpp"
#include "support/Mutations.hpp"
#include "support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

using platform::JsonError;
using testsupport::TemporaryFolder;
namespace field = platform::jsonfield;

// Runs the read and returns the kind of the JsonError it throws; when nothing is thrown the test
// fails, and malformed is returned only so the function has a value. Exceptions of other types
// pass straight through and fail the calling test.
JsonError::Kind kindOf(const std::function<void()>& read) {
    try {
        read();
    } catch (const JsonError& error) {
        return error.kind();
    }
    ADD_FAILURE() << "no JsonError";
    return JsonError::Kind::malformed;
}

TEST(JsonFile, ReadsWholeFilesAndNamesTheFileWhenTheTextIsBroken) {
    TemporaryFolder folder;
    platform::files::writeAtomically(folder / "good.json", std::string_view(R"({"b": 1, "a": [true]})"));
    EXPECT_EQ(platform::readJsonFile(folder / "good.json")["a"][0], true);
    // The ordered reader keeps the file's key order.
    EXPECT_EQ(platform::readOrderedJsonFile(folder / "good.json").begin().key(), "b");

    platform::files::writeAtomically(folder / "broken.json", std::string_view(R"({"a": )"));
    try {
        platform::readJsonFile(folder / "broken.json");
        ADD_FAILURE() << "broken text was read";
    } catch (const JsonError& error) {
        EXPECT_EQ(error.kind(), JsonError::Kind::malformed);
        // rfind with position 0 can only match at the start, so this checks that the message
        // begins with the file's path and the fixed phrase, whatever parser detail follows.
        EXPECT_EQ(std::string(error.what()).rfind((folder / "broken.json").string() + " is not valid JSON: ", 0), 0u)
            << error.what();
    }
    EXPECT_EQ(kindOf([] { platform::parseJson("[1,"); }), JsonError::Kind::malformed);
    try {
        platform::parseOrderedJson("nul");
        ADD_FAILURE() << "broken text was parsed";
    } catch (const JsonError& error) {
        // Text that came from no file gets a generic prefix in place of a path.
        EXPECT_EQ(std::string(error.what()).rfind("The given data was not valid JSON: ", 0), 0u) << error.what();
    }

    // Missing files and files above the limit are the file layer's errors, refused before parsing.
    EXPECT_THROW(platform::readJsonFile(folder / "absent.json"), platform::files::FileError);
    // good.json holds 21 bytes, so a limit of 20 refuses it while 21 reads it: the limit is the
    // largest size allowed.
    EXPECT_THROW(platform::readJsonFile(folder / "good.json", 20), platform::files::FileError);
    EXPECT_NO_THROW(platform::readJsonFile(folder / "good.json", 21));
}

TEST(JsonFile, TolerantParsingGivesNothingForBrokenText) {
    // Empty text counts as broken, like the truncated literal below, and gives an empty result
    // instead of throwing.
    EXPECT_FALSE(platform::parseJsonIfValid(""));
    EXPECT_FALSE(platform::parseJsonIfValid("{\"a\": tr"));
    EXPECT_EQ(platform::parseJsonIfValid("{\"a\": 2}")->at("a"), 2);
}

TEST(JsonFile, TypedFieldsNameTheKeyAndTheKindOfFailure) {
    // whole is 2.0 to show that a float with no fraction still reads as Int, and huge is the
    // largest unsigned 64-bit value, which the Int reader must refuse.
    const auto document = nlohmann::json::parse(
        R"({"int": 7, "whole": 2.0, "fraction": 2.5, "huge": 18446744073709551615, "text": "t", "flag": true,
            "none": null, "list": [1]})");
    EXPECT_EQ(field::toInt(field::required(document, "int"), "int"), 7);
    EXPECT_EQ(field::toInt(field::required(document, "whole"), "whole"), 2);
    EXPECT_EQ(field::toString(field::required(document, "text"), "text"), "t");
    EXPECT_TRUE(field::toBool(field::required(document, "flag"), "flag"));
    EXPECT_EQ(field::toDouble(field::required(document, "fraction"), "fraction"), 2.5);
    // optional gives nullptr both for an explicit null and for a missing key, while member tells
    // them apart by returning the stored null; member on anything that is not an object gives
    // nullptr.
    EXPECT_EQ(field::optional(document, "none"), nullptr);
    EXPECT_EQ(field::optional(document, "absent"), nullptr);
    EXPECT_EQ(field::member(document, "none")->is_null(), true);
    EXPECT_EQ(field::member(nlohmann::json::array(), "int"), nullptr);

    // Each row pairs a read that must fail with the kind and the exact message it has to produce,
    // so any change to a message text shows up here.
    const struct {
        std::function<void()> read;
        JsonError::Kind kind;
        std::string message;
    } failures[] = {
        {[&] { field::required(document, "absent"); }, JsonError::Kind::keyNotFound,
         "No value associated with key \"absent\""},
        {[&] { field::required(document, "none"); }, JsonError::Kind::valueNotFound,
         "Expected a value for key \"none\" but found null"},
        {[&] { field::required(nlohmann::json::array(), "int"); }, JsonError::Kind::typeMismatch,
         "Expected to decode a keyed container for key \"int\""},
        {[&] { field::toInt(document["text"], "text"); }, JsonError::Kind::typeMismatch,
         "Expected to decode Int for key \"text\""},
        {[&] { field::toInt(document["fraction"], "fraction"); }, JsonError::Kind::outOfRange,
         "Number for key \"fraction\" is not an Int"},
        {[&] { field::toInt(document["huge"], "huge"); }, JsonError::Kind::outOfRange,
         "Number for key \"huge\" does not fit in Int"},
        {[&] { field::toString(document["int"], "int"); }, JsonError::Kind::typeMismatch,
         "Expected to decode String for key \"int\""},
        {[&] { field::toBool(document["int"], "int"); }, JsonError::Kind::typeMismatch,
         "Expected to decode Bool for key \"int\""},
        {[&] { field::toDouble(document["text"], "text"); }, JsonError::Kind::typeMismatch,
         "Expected to decode Double for key \"text\""},
        {[&] { field::array(document["int"], "int"); }, JsonError::Kind::typeMismatch,
         "Expected to decode an array for key \"int\""},
    };
    for (const auto& failure : failures) {
        // Labels a failure in this round with the expected message, since the rows carry no other
        // name.
        SCOPED_TRACE(failure.message);
        try {
            failure.read();
            ADD_FAILURE() << "no error";
        } catch (const JsonError& error) {
            EXPECT_EQ(error.kind(), failure.kind);
            EXPECT_EQ(std::string(error.what()), failure.message);
        }
    }
}

TEST(JsonFile, MutatedFilesAreReadOrRefusedNeverCrash) {
    TemporaryFolder folder;
    const std::string original =
        R"({"model": {"type": "BPE", "vocab": {"a": 1, "\u00e9": 2}}, "sizes": [1, 2.5, -3e2], "ok": true,)"
        R"( "nested": [[{"x": null}]], "text": "line\nbreak"})";
    const auto file = folder / "document.json";
    const auto outcome = testsupport::runMutations({"JSON file", 11, 300}, original, [&](const std::string& bytes) {
        platform::files::writeAtomically(file, bytes);
        // Each damaged variant is written to disk and read back under a 4096-byte limit; dump
        // walks the whole parsed tree.
        try {
            const auto document = platform::readOrderedJsonFile(file, 4096);
            (void)document.dump();
        } catch (const JsonError& error) {
            EXPECT_EQ(error.kind(), JsonError::Kind::malformed);
            // Rethrown so runMutations sees the refusal after the kind has been checked.
            throw;
        }
    });
    // At least one mutation must be refused, or the run never reached the error path.
    EXPECT_GT(outcome.rejected, 0);
}

}  // namespace
