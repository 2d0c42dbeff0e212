#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace dorive {

// One tag of the SSML subset found in a text.
struct SSMLParsedTag {
    // <phoneme alphabet=".." ph="..">content</phoneme>; the alphabet is "ipa" when not given.
    struct Phoneme {
        std::string alphabet;
        std::string ph;
        std::string content;
        bool operator==(const Phoneme&) const = default;
    };
    // <sub alias="..">content</sub>
    struct Sub {
        std::string alias;
        std::string content;
        bool operator==(const Sub&) const = default;
    };
    // <say-as interpret-as=".." format="..">content</say-as>
    struct SayAs {
        std::string interpretAs;
        std::optional<std::string> format;
        std::string content;
        bool operator==(const SayAs&) const = default;
    };
    using TagType = std::variant<Phoneme, Sub, SayAs>;

    // The whole tag, from its "<" to the closing tag's ">", as half-open UTF-8 byte offsets of the text.
    struct Range {
        std::size_t lowerBound = 0;
        std::size_t upperBound = 0;
        bool operator==(const Range&) const = default;
    };

    TagType type;
    Range range;
};

// A pronunciation given by a phoneme tag.
struct TtsPhoneticOverride {
    std::int64_t wordIndex;                 // complete words of the text before the tag's content
    std::vector<std::string> tokens;        // ph split into phoneme tokens at spaces
    std::vector<std::string> scalarTokens;  // ph untrimmed, one string per Unicode scalar
    std::string raw;                        // ph as written
    std::string word;                       // the tag's content without surrounding spaces and tabs

    TtsPhoneticOverride(std::int64_t wordIndex, std::vector<std::string> tokens, std::vector<std::string> scalarTokens,
                        std::string raw, std::string word)
        : wordIndex(wordIndex),
          tokens(std::move(tokens)),
          scalarTokens(std::move(scalarTokens)),
          raw(std::move(raw)),
          word(std::move(word)) {}
    bool operator==(const TtsPhoneticOverride&) const = default;
};

// Plain text with every recognised tag replaced, and the phoneme tags' overrides in ascending word index.
struct SSMLProcessingResult {
    std::string text;
    std::vector<TtsPhoneticOverride> phoneticOverrides;

    SSMLProcessingResult(std::string text, std::vector<TtsPhoneticOverride> phoneticOverrides)
        : text(std::move(text)), phoneticOverrides(std::move(phoneticOverrides)) {}
};

}  // namespace dorive
