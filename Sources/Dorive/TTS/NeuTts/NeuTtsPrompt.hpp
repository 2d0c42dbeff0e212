#pragma once

#include "Platform/Concurrency/LocalizedError.hpp"

#include <string>
#include <vector>

namespace dorive {

class NeuTtsBpeTokenizer;

// The token sequence that primes the NeuTts language model (transcript and text between markers, the voice's
// reference codes after the speech opener) and the reading of its answer back as speech codes.
namespace NeuTtsPrompt {

// A named voice's reference recording: its speech codes in time order and its transcript. Stored as the JSON
// object {"codes": [...], "text": "..."}.
struct SpeakerReference {
    std::vector<int> codes;
    std::string text;

    class DecodingError : public platform::LocalizedError {
    public:
        DecodingError(const std::string& origin, const std::string& reason);
    };

    // Throws DecodingError for anything but an object with an integer array "codes" (each 0 to 65,535) and a
    // string "text"; other keys are ignored. `origin` names the source in the message.
    static SpeakerReference decode(const std::string& json, const std::string& origin);
    std::string encoded() const;

    bool operator==(const SpeakerReference&) const = default;
};

class PromptError : public platform::LocalizedError {
public:
    enum class Kind { unknownSpeaker, unknownEmotion, missingSpecialToken, promptTooLong, invalidReferenceCode };

    static PromptError unknownSpeaker(const std::string& speaker);
    static PromptError unknownEmotion(const std::string& emotion);
    static PromptError missingSpecialToken(const std::string& token);
    static PromptError promptTooLong(int length, int limit);
    // A reference code outside the codebook would become an identifier that is no speech token.
    static PromptError invalidReferenceCode(long long code);

    Kind kind() const { return kind_; }
    // The speaker, emotion or token.
    const std::string& text() const { return text_; }
    long long length() const { return length_; }
    int limit() const { return limit_; }

private:
    PromptError(Kind kind, std::string message, std::string text, long long length = 0, int limit = 0);
    Kind kind_;
    std::string text_;
    long long length_;
    int limit_;
};

// A special token's identifier: the added tokens first, then the vocabulary. Throws missingSpecialToken.
int special(const NeuTtsBpeTokenizer& tokenizer, const std::string& token);

// Typographic quotes straightened, then NFKC.
std::string normalize(const std::string& text);

// Throws unknownEmotion, missingSpecialToken (the emotion tag first), invalidReferenceCode, promptTooLong.
std::vector<int> buildIds(const NeuTtsBpeTokenizer& tokenizer, const std::string& text, const SpeakerReference& reference,
                          const std::string& emotion);

// The speech codes among the identifiers, in order; every other identifier is dropped.
std::vector<int> extractCodes(const NeuTtsBpeTokenizer& tokenizer, const std::vector<int>& ids);

}  // namespace NeuTtsPrompt

}  // namespace dorive
