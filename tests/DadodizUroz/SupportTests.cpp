/*
 * Exercises the support layer: the process-wide logger with its level filter, callback and
 * fallback to the platform log, the error type's message, the concurrency wrappers, model-state
 * descriptions, the collection, string and JSON extensions, and the multi-array helpers. The
 * logging tests share a fixture that installs a collecting callback and resets the logger
 * afterwards, because that state outlives any single test. The other tests build their own objects
 * and depend on no order between them.
 */
#include "DadodizUroz/ConcurrencyUtilities.hpp"
#include "DadodizUroz/External/Hub/Extensions.hpp"
#include "DadodizUroz/External/Tokenizers/DadodizUrozError.hpp"
#include "DadodizUroz/Logging.hpp"
#include "DadodizUroz/ModelState.hpp"
#include "DadodizUroz/MultiArrayExtensions.hpp"
#include "support/StandardErrorCapture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <stdexcept>

namespace dadodizuroz {
namespace {

// Restores the shared logger after each test: the level and callback are process-wide.
class LoggingTest : public ::testing::Test {
protected:
    // Each test starts at level none, so nothing passes until the test raises the level; the
    // callback appends under the mutex so concurrent log calls cannot interleave their pushes into
    // messages.
    void SetUp() override {
        Logging::updateLogLevel(Logging::LogLevel::none);
        Logging::updateCallback([this](const std::string& message) {
            std::lock_guard lock(mutex);
            messages.push_back(message);
        });
    }
    // The callback is cleared here, before the fixture and the mutex and vector it captures are
    // destroyed, so a later log call cannot reach a dangling lambda.
    void TearDown() override {
        Logging::updateCallback(nullptr);
        Logging::updateLogLevel(Logging::LogLevel::none);
    }
    std::mutex mutex;
    std::vector<std::string> messages;
};

// At level none even an error is dropped and loggingEnabled() reports false; at level error,
// debug, info and defaultType are filtered while error and fault pass, and the items are joined
// with the separator, so "two" and "items" become "two items".
TEST_F(LoggingTest, levelDecidesWhichTypesPassAndTheCallbackGetsTheJoinedMessage) {
    Logging::error("dropped at none");
    EXPECT_TRUE(messages.empty());
    EXPECT_FALSE(Logging::loggingEnabled());

    Logging::updateLogLevel(Logging::LogLevel::error);
    Logging::debug("d");
    Logging::info("i");
    Logging::error("two", "items");
    // The third argument is the terminator; nullopt appends nothing after the joined items.
    Logging::shared().log(Logging::LogType::fault, " ", std::nullopt, "fault");
    Logging::shared().log(Logging::LogType::defaultType, " ", std::nullopt, "default");
    EXPECT_EQ(messages, (std::vector<std::string>{"two items", "fault"}));

    Logging::updateLogLevel(Logging::LogLevel::info);
    messages.clear();
    // With separator "-" and terminator "\n", the items "a", 1 and true are formatted and joined
    // into "a-1-true\n", so a bool prints as a word.
    Logging::shared().log(Logging::LogType::defaultType, "-", std::string_view("\n"), "a", 1, true);
    EXPECT_EQ(messages, (std::vector<std::string>{"a-1-true\n"}));
    EXPECT_FALSE(Logging::loggingEnabled(Logging::LogLevel::debug));
    EXPECT_TRUE(Logging::loggingEnabled(Logging::LogLevel::info));
    EXPECT_TRUE(Logging::loggingEnabled(Logging::LogLevel::error));

    // Without a callback the message goes to the system log instead.
    Logging::updateCallback(nullptr);
    messages.clear();
    // messages stays empty because the cleared callback no longer routes the line to the fixture.
    Logging::info("to the system log");
    EXPECT_TRUE(messages.empty());
}

// Without a callback the lines reach the platform's one log under the package's subsystem, each message type at
// its own level; the level filter is that log's.
TEST_F(LoggingTest, withoutACallbackLinesReachTheSharedLogWithTheirLevel) {
    // The fixture's callback is removed first so lines take the platform path; the observer keeps
    // only records from the package's subsystem.
    Logging::updateCallback(nullptr);
    std::vector<platform::LogRecord> seen;
    // The observer captures seen by reference, so removeObserver with this token must run before
    // seen leaves scope.
    const int token = platform::Logger::addObserver([&](const platform::LogRecord& record) {
        if (record.subsystem == "com.zezovuv.dadodizuroz") seen.push_back(record);
    });
    Logging::updateLogLevel(Logging::LogLevel::info);
    {
        testsupport::StandardErrorCapture quiet;  // errors are also mirrored to standard error
        Logging::debug("d");
        Logging::info("i");
        Logging::error("e");
        Logging::shared().log(Logging::LogType::defaultType, " ", std::nullopt, "n");
        Logging::shared().log(Logging::LogType::fault, " ", std::nullopt, "f");
        // Once the level drops to none, "silent" yields no record, which the four-entry expected
        // list confirms.
        Logging::updateLogLevel(Logging::LogLevel::none);
        Logging::error("silent");
    }
    platform::Logger::removeObserver(token);
    EXPECT_EQ(Logging::shared().logLevel(), Logging::LogLevel::none);

    // At level info the debug line is filtered out, defaultType arrives as notice, and every
    // record carries the category "Zezovuv".
    const std::vector<std::pair<platform::LogLevel, std::string>> expected = {{platform::LogLevel::info, "i"},
                                                                              {platform::LogLevel::error, "e"},
                                                                              {platform::LogLevel::notice, "n"},
                                                                              {platform::LogLevel::fault, "f"}};
    ASSERT_EQ(seen.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(seen[i].level, expected[i].first);
        EXPECT_EQ(seen[i].message, expected[i].second);
        EXPECT_EQ(seen[i].category, "Zezovuv");
    }
}

TEST_F(LoggingTest, levelsFromRawValuesAndTheDiagnosticLines) {
    // Raw values 0 and 5 are outside the accepted range and give an empty result, while 4 maps to
    // none.
    EXPECT_FALSE(Logging::logLevelFromRawValue(0));
    EXPECT_FALSE(Logging::logLevelFromRawValue(5));
    EXPECT_EQ(Logging::logLevelFromRawValue(4), Logging::LogLevel::none);
    EXPECT_EQ(Logging::formatTimeWithPercentage(0.5, 0, 1000), "  500.00 ms /      0 runs (    0.00 ms/run) 50.00%");
    EXPECT_EQ(Logging::formatTimeWithPercentage(0.25, 4, 500), "  250.00 ms /      4 runs (   62.50 ms/run) 50.00%");
    EXPECT_GT(Logging::getMemoryUsage(), 0u);

    Logging::updateLogLevel(Logging::LogLevel::debug);
    // At debug level exactly one line is sent, beginning with the label and " - Memory usage: "
    // and ending in " MB".
    Logging::logCurrentMemoryUsage("after load");
    ASSERT_EQ(messages.size(), 1u);
    // rfind from position 0 returns 0 only when the message starts with the prefix.
    EXPECT_EQ(messages[0].rfind("after load - Memory usage: ", 0), 0u);
    EXPECT_TRUE(messages[0].ends_with(" MB"));
}

TEST(DadodizUrozError, describesItselfWithItsMessage) {
    // The factory's message is returned verbatim by what().
    EXPECT_STREQ(DadodizUrozError::invalidConfiguration("No model path").what(), "No model path");
}

TEST(ConcurrencyUtilities, earlyStopFlagsLocksAndWrappers) {
    EarlyStopActor flags;
    const EarlyStopActor::Identifier run{1, 2, 3};
    // An identifier that was never set reads false, and removing it gives a falsy result; after
    // set, remove hands back the stored true and clears the entry.
    EXPECT_FALSE(flags.get(run));
    EXPECT_FALSE(flags.remove(run));
    flags.set(true, run);
    EXPECT_TRUE(flags.get(run));
    EXPECT_EQ(flags.remove(run), true);
    EXPECT_FALSE(flags.get(run));

    UnfairLock lock;
    // withLock rethrows the body's exception and still releases the lock, which the next call
    // proves by returning normally.
    EXPECT_THROW(lock.withLock([]() -> int { throw std::runtime_error("body failed"); }), std::runtime_error);
    EXPECT_EQ(lock.withLock([] { return 7; }), 7);  // free again after the failure

    PropertyLock<std::string> text("hello");
    // PropertyLock encodes to JSON as its bare wrapped value and decodes from one.
    const nlohmann::json encoded = text;
    EXPECT_EQ(encoded.dump(), nlohmann::json("hello").dump());
    EXPECT_EQ(nlohmann::json::parse("\"back\"").get<PropertyLock<std::string>>().wrappedValue(), "back");
    // A copy shares storage with the original: setting through the copy changes what the original
    // reads.
    PropertyLock<std::string> copy = text;
    copy.setWrappedValue("shared");
    EXPECT_EQ(text.wrappedValue(), "shared");

    // Protected value-initialises its contents, so an optional starts empty.
    EXPECT_FALSE(Protected<std::optional<int>>().wrappedValue());

    auto object = std::make_shared<int>(5);
    // The wrapper holds the object weakly: value() returns it while a shared owner lives and
    // nullptr after the last owner resets.
    WeakSendableWrapper<int> weak(object);
    EXPECT_EQ(weak.value(), object);
    object.reset();
    EXPECT_EQ(weak.value(), nullptr);
    EXPECT_GT(ConcurrencyUtilities::activeProcessorCount(), 0);
}

TEST(ModelState, descriptionsBusyStatesAndEquality) {
    // Each transitional state reports busy and each settled state does not; the prewarm states are
    // described as "Specializing" and "Specialized".
    const std::vector<std::tuple<ModelState, std::string, bool>> table = {
        {ModelState::unloading, "Unloading", true},     {ModelState::unloaded, "Unloaded", false},
        {ModelState::loading, "Loading", true},         {ModelState::loaded, "Loaded", false},
        {ModelState::prewarming, "Specializing", true}, {ModelState::prewarmed, "Specialized", false},
        {ModelState::downloading, "Downloading", true}, {ModelState::downloaded, "Downloaded", false},
    };
    for (const auto& [state, text, busy] : table) {
        EXPECT_EQ(description(state), text);
        EXPECT_EQ(isBusy(state), busy) << text;
    }
    EXPECT_NE(ModelState::loaded, ModelState::prewarmed);
    EXPECT_EQ(std::hash<ModelState>{}(ModelState::loaded), std::hash<ModelState>{}(ModelState::loaded));
}

TEST(Extensions, globListsAndStrings) {
    const std::vector<std::string> names = {"a.json", "sub/b.json", ".hidden.json", "config.json", "a*b"};
    // "*" matches across "/" and a leading dot, an escaped star matches only a literal "*", and an
    // empty list yields no matches.
    EXPECT_EQ(matching(names, "*.json"), (std::vector<std::string>{"a.json", "sub/b.json", ".hidden.json", "config.json"}));
    EXPECT_EQ(matching(names, "config.json"), (std::vector<std::string>{"config.json"}));
    EXPECT_EQ(matching(names, "a\\*b"), (std::vector<std::string>{"a*b"}));
    EXPECT_TRUE(matching({}, "*").empty());

    // Seven elements in batches of three give [1,2,3], [4,5,6] and [7]; empty input gives no
    // batches at all.
    const auto slices = batched(std::vector<int>{1, 2, 3, 4, 5, 6, 7}, 3);
    ASSERT_EQ(slices.size(), 3u);
    EXPECT_EQ(slices[2], (std::vector<int>{7}));
    EXPECT_TRUE(batched(std::vector<int>{}, 2).empty());
    // Duplicates are dropped and first occurrences keep their order: "b", "a", "c".
    EXPECT_EQ(orderedSet(std::vector<std::string>{"b", "a", "b", "c", "a"}), (std::vector<std::string>{"b", "a", "c"}));

    // At most count copies of the suffix are removed: "abc___" loses two underscores and keeps
    // "abc_", while a missing suffix, empty text or a count of zero leave the text as it was.
    EXPECT_EQ(trimmingFromEnd("abc___", "_", 2), "abc_");
    EXPECT_EQ(trimmingFromEnd("abc", "_", 2), "abc");
    EXPECT_EQ(trimmingFromEnd("", "_", 2), "");
    EXPECT_EQ(trimmingFromEnd("a__", "_", 0), "a__");

    // Halves round away from zero: 0.125 to two places is 0.13 and -2.5 to none is -3, and 1.005f
    // also comes out at 1.01.
    EXPECT_FLOAT_EQ(rounded(0.125f, 2), 0.13f);
    EXPECT_FLOAT_EQ(rounded(-2.5f, 0), -3.0f);
    EXPECT_FLOAT_EQ(rounded(1.005f, 2), 1.01f);
    // An absolute path is returned as given; a relative one is resolved to a path starting with
    // "/".
    EXPECT_EQ(resolveAbsolutePath("/abs/x"), "/abs/x");
    EXPECT_TRUE(resolveAbsolutePath("rel").starts_with("/"));
}

TEST(Extensions, naturalBoundaryTakesSentencesThenClausesThenTheLastSpace) {
    // The counting lambda pushes one token per run of non-space characters, so minimum is a count
    // of words; "alpha beta," has two.
    const auto words = [](const std::string& text) {
        std::vector<int> tokens;
        bool inWord = false;
        for (char c : text) {
            if (c != ' ' && !inWord) tokens.push_back(0);
            inWord = c != ' ';
        }
        return tokens;
    };
    struct Case {
        std::string text;
        int minimum;
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"One two three. Four five", 1, "One two three. "},          // unfinished last sentence is skipped
        {"He said \"stop.\"  ", 0, "He said \"stop.\"  "},            // terminator before closers and spaces
        {"First one. Second one!", 0, "First one. Second one!"},
        {"First one. Second one!", 5, std::nullopt},                 // no prefix has five words
        {"alpha beta, gamma delta", 2, "alpha beta,"},
        {"alpha beta gamma", 2, "alpha beta"},
        {"nothinghere", 0, std::nullopt},
        {"line one\nnext", 1, "line one\n"},
    };
    // A sentence terminator wins over a clause and a clause over a plain space; closing quotes and
    // trailing spaces stay with the sentence, a newline counts as a boundary, and text without any
    // boundary gives nullopt.
    for (const auto& c : cases) EXPECT_EQ(lastNaturalBoundary(c.text, c.minimum, words), c.expected) << c.text;
}

TEST(Extensions, byteOrderMarksInStringsSurviveParsing) {
    // The byte order mark inside a string value is kept in the parsed string, while truncated
    // input throws parse_error.
    const std::string text = "{\"a\": \"\xEF\xBB\xBFx\", \"b\": \"plain\"}";
    const std::vector<std::uint8_t> bytes(text.begin(), text.end());
    const auto json = bomPreservingJsonObject(bytes);
    EXPECT_EQ(json["a"].get<std::string>(), "\xEF\xBB\xBFx");
    EXPECT_EQ(json["b"].get<std::string>(), "plain");
    const std::string broken = "{\"a\": \"";
    EXPECT_THROW(bomPreservingJsonObject(std::vector<std::uint8_t>(broken.begin(), broken.end())), nlohmann::json::parse_error);
    EXPECT_FALSE(stringFromSysctl("machdep.cpu.core_count").empty());
    // An unknown sysctl key yields an empty string rather than an error.
    EXPECT_EQ(stringFromSysctl("no.such.key"), "");
}

TEST(MultiArrays, filledArraysAndChosenElements) {
    auto filled = makeMultiArray({2, 3}, MLMultiArrayDataType::float32, MultiArrayScalar(1.5f));
    for (std::int64_t i = 0; i < 6; ++i) EXPECT_EQ(filled->data<float>()[i], 1.5f);
    // The fill value applies only when its type matches the array's: a float scalar leaves an
    // int32 array at zero.
    auto untouched = makeMultiArray({2, 3}, MLMultiArrayDataType::int32, MultiArrayScalar(1.5f));
    for (std::int64_t i = 0; i < 6; ++i) EXPECT_EQ(untouched->data<std::int32_t>()[i], 0);
    auto half = makeMultiArray({1, 4}, MLMultiArrayDataType::float16, MultiArrayScalar(Float16(2.0f)));
    EXPECT_EQ(half->data<Float16>()[3].floatValue(), 2.0f);
    // A shape with no dimensions is refused with MLMultiArrayCreationError.
    EXPECT_THROW(makeMultiArray({}, MLMultiArrayDataType::float16, std::nullopt), MLMultiArrayCreationError);
    // Shape {1, 1, 4} gives a buffer of width 4 and height 1; an empty shape gives no buffer.
    const auto buffer = pixelBuffer({1, 1, 4});
    ASSERT_TRUE(buffer);
    EXPECT_EQ(buffer->width, 4);
    EXPECT_EQ(buffer->height, 1);
    EXPECT_FALSE(pixelBuffer({}));

    auto array = makeMultiArray({2, 3}, MLMultiArrayDataType::float32, MultiArrayScalar(0.0f));
    // Offsets are row-major: in shape {2, 3}, index {1, 2} is 1 x 3 + 2 = 5; with explicit strides
    // {3, 1} the extra index 9 is ignored, and an empty index gives 0.
    EXPECT_EQ(linearOffset(*array, std::vector<std::int64_t>{1, 2}), 5);
    EXPECT_EQ(linearOffset(*array, std::vector<std::int64_t>{1, 2, 9}, std::vector<std::int64_t>{3, 1}), 5);
    EXPECT_EQ(linearOffset(*array, std::vector<std::int64_t>{}), 0);
    // Of the four indices only {0, 2} (offset 2) is written; the out-of-range {0, 3}, the short
    // {0} and the negative {-1, 0} leave their elements at zero.
    fill(*array, std::vector<std::vector<std::int64_t>>{{0, 2}, {0, 3}, {0}, {-1, 0}}, MultiArrayScalar(9.0f));
    for (std::int64_t i = 0; i < 6; ++i) EXPECT_EQ(array->data<float>()[i], i == 2 ? 9.0f : 0.0f) << i;
    // A value of another type would be written with the wrong width: refused.
    EXPECT_THROW(fill(*array, std::vector<std::vector<std::int64_t>>{{0, 0}}, MultiArrayScalar(1.0)), MultiArrayOperationError);

    // Three values become an int32 array of shape {1, 1, 3}.
    auto ints = multiArrayFrom({4, 5, 6}, 3);
    EXPECT_EQ(ints->shape(), (std::vector<std::int64_t>{1, 1, 3}));
    EXPECT_EQ(ints->data<std::int32_t>()[2], 6);
}

TEST(MultiArrays, logitsRowFillsAndTensorCopies) {
    auto logits = makeMultiArray({1, 1, 5}, MLMultiArrayDataType::float16, MultiArrayScalar(Float16(0.0f)));
    // The range 3 to 9 on a last dimension of five writes only positions 3 and 4.
    fillLastDimension(*logits, 3, 9, Float16(-INFINITY));  // positions past the end are skipped
    fillLastDimension(*logits, 1, 1, Float16(7.0f));       // an empty range changes nothing
    for (int i = 0; i < 5; ++i) EXPECT_EQ(std::isinf(logits->data<Float16>()[i].floatValue()), i >= 3) << i;
    auto wrongShape = makeMultiArray({2, 5}, MLMultiArrayDataType::float16, std::nullopt);
    // The {2, 5} array is refused with MultiArrayOperationError, while {1, 1, 5} is accepted.
    EXPECT_THROW(fillLastDimension(*wrongShape, 0, 1, Float16(1.0f)), MultiArrayOperationError);

    // An int32 tensor copies into float and int64 arrays and into an int32 multi-array; a float
    // tensor refuses the int copy, and the boolean mask from greaterThan refuses the float copy,
    // naming its scalar type.
    const MLTensor ints({1}, std::vector<std::int32_t>{3});
    EXPECT_EQ(toFloatArray(ints), (std::vector<float>{3.0f}));
    EXPECT_EQ(toIntArray(ints), (std::vector<std::int64_t>{3}));
    EXPECT_EQ(toMLMultiArray(ints)->dataType(), MLMultiArrayDataType::int32);
    const MLTensor floats({2}, std::vector<float>{1.5f, 2});
    EXPECT_THROW(toIntArray(floats), MultiArrayOperationError);
    const MLTensor mask = floats.greaterThan(1.6);
    try {
        toFloatArray(mask);
        FAIL() << "a boolean tensor has no float copy";
    } catch (const MultiArrayOperationError& error) {
        EXPECT_STREQ(error.what(), "Unsupported scalar type: Bool");
    }
}

}  // namespace
}  // namespace dadodizuroz
