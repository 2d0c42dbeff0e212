#include "Platform/Text/LanguageRecognizer.hpp"

#include <gtest/gtest.h>

namespace {

TEST(LanguageRecognizer, TellsTheScriptsThatNameOneLanguage) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"我们今天去公园", "zh"},
        {"今日は公園に行きます", "ja"},          // Han with kana
        {"カタカナ", "ja"},                       // kana alone
        {"สวัสดีครับ", "th"},
        {"ສະບາຍດີ", "lo"},
        {"မင်္ဂလာပါ", "my"},
        {"Hello world", std::nullopt},            // Latin letters say nothing about the language
        {"Hello 世界 and more words", std::nullopt},  // mostly Latin
        {"12345 !?", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(platform::text::dominantLanguage(text), expected) << text;
}

}  // namespace
