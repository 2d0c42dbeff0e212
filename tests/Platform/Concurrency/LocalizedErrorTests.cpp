/*
 * Checks that the pointer returned by what() on a LocalizedError stays readable after later calls,
 * even when the description changes between readings. It also checks that one error can be read
 * from many threads at once, including a copy taken from a caught exception.
 */
#include "Platform/Concurrency/LocalizedError.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace platform {
namespace {

// A description that changes at every reading, like one that follows the interface language.
class ChangingError : public LocalizedError {
public:
    // Each reading raises the counter, so two calls never return the same text; the length goes
    // past the usual small-string buffer.
    std::string localizedDescription() const override {
        return "a description long enough to live on the heap, reading " + std::to_string(++readings_);
    }

private:
    // The counter is mutable and atomic so that the const description can count readings,
    // including readings from several threads.
    mutable std::atomic<int> readings_ = 0;
};

TEST(LocalizedError, TextsHandedOutStayReadableAndOneErrorIsReadOnManyThreads) {
    const ChangingError error;
    const char* first = error.what();
    const char* second = error.what();
    EXPECT_STREQ(first, "a description long enough to live on the heap, reading 1");
    // The second call did not overwrite the text that the first pointer points at.
    EXPECT_STREQ(second, "a description long enough to live on the heap, reading 2");

    const LocalizedError copied = [] {
        try {
            throw LocalizedError("the same text every time");
        } catch (const LocalizedError& caught) {
            return caught;
        }
    }();
    const char* kept = copied.what();
    std::vector<std::thread> readers;
    std::atomic<int> wrong = 0;
    for (int t = 0; t < 8; ++t) {
        readers.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                // rfind at position 0 is a prefix test: only the fixed start is checked, since the
                // counter part changes with every reading.
                wrong += std::string(error.what()).rfind("a description", 0) != 0;
                wrong += std::string(copied.what()) != "the same text every time";
            }
        });
    }
    for (auto& reader : readers) reader.join();
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(copied.what(), kept);  // an unchanged text is handed out again, not stored anew
    // The first pointer still reads reading 1 after thousands more readings.
    EXPECT_STREQ(first, "a description long enough to live on the heap, reading 1");
}

}  // namespace
}  // namespace platform
