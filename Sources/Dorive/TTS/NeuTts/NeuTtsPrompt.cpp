/*
 * Turns a voice reference, an emotion and text into the integer prompt for the language model, and
 * turns generated identifiers back into speech codes. decode validates a reference's JSON.
 * buildIds checks the emotion, normalises and tokenises the transcript and text, frames them with
 * marker tokens, appends the reference codes offset by the identifier of <|speech_0|>, and
 * enforces the prefill window. extractCodes reverses that offset on generated identifiers. special
 * resolves every marker name, and each failure is reported as a PromptError that carries its kind,
 * its subject and, where relevant, lengths.
 */
#include "Dorive/TTS/NeuTts/NeuTtsPrompt.hpp"

#include "Dorive/Shared/TextReplacement.hpp"
#include "Dorive/TTS/NeuTts/NeuTtsConstants.hpp"
#include "Dorive/TTS/NeuTts/Tokenizer/NeuTtsBpeTokenizer.hpp"
#include "Platform/Text/Unicode.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>

namespace dorive::NeuTtsPrompt {

using nlohmann::json;

namespace {

// Joins names with ", ", for example {a, b, c} becomes "a, b, c"; an empty array gives an empty
// string.
template <std::size_t N>
std::string commaSeparatedNames(const std::array<std::string_view, N>& names) {
    std::string text;
    for (const auto name : names) {
        if (!text.empty()) text += ", ";
        text += name;
    }
    return text;
}

}  // namespace

SpeakerReference::DecodingError::DecodingError(const std::string& origin, const std::string& reason)
    : LocalizedError("Invalid speaker reference " + origin + ": " + reason) {}

SpeakerReference SpeakerReference::decode(const std::string& text, const std::string& origin) {
    json root;
    try {
        // Parse failures are rethrown as DecodingError so the message names the origin along with
        // the parser's reason.
        root = json::parse(text);
    } catch (const json::exception& failure) {
        throw DecodingError(origin, failure.what());
    }
    if (!root.is_object()) throw DecodingError(origin, "not a JSON object");
    const auto codes = root.find("codes");
    if (codes == root.end() || !codes->is_array()) throw DecodingError(origin, "\"codes\" is missing or not an array");
    const auto transcript = root.find("text");
    if (transcript == root.end() || !transcript->is_string()) {
        throw DecodingError(origin, "\"text\" is missing or not a string");
    }
    SpeakerReference reference;
    reference.codes.reserve(codes->size());
    for (const auto& code : *codes) {
        if (!code.is_number_integer()) throw DecodingError(origin, "a code is not an integer");
        // The check is split by signedness: unsigned JSON integers are compared as uint64, and
        // signed ones as int64 so that negatives fail. Only a value that passes is narrowed with
        // get<int>, so a huge value never wraps into range.
        const bool inRange = code.is_number_unsigned() ? code.get<std::uint64_t>() < NeuTtsConstants::codebookSize
                                                       : code.get<std::int64_t>() >= 0 &&
                                                             code.get<std::int64_t>() < NeuTtsConstants::codebookSize;
        if (!inRange) throw DecodingError(origin, "code " + code.dump() + " is outside 0-65535");
        reference.codes.push_back(code.get<int>());
    }
    // Keys other than "codes" and "text" are never read.
    reference.text = transcript->get<std::string>();
    return reference;
}

// Writes only the two fields, so decode(encoded()) gives back an equal reference when the codes
// are in range.
std::string SpeakerReference::encoded() const {
    json object = json::object();
    object["codes"] = codes;
    object["text"] = text;
    return object.dump();
}

PromptError::PromptError(Kind kind, std::string message, std::string text, long long length, int limit)
    : LocalizedError(std::move(message)), kind_(kind), text_(std::move(text)), length_(length), limit_(limit) {}

PromptError PromptError::unknownSpeaker(const std::string& speaker) {
    // The message lists every available speaker, in the constants' order.
    return {Kind::unknownSpeaker,
            "Unknown speaker '" + speaker + "'. Available: " + commaSeparatedNames(NeuTtsConstants::speakers), speaker};
}

PromptError PromptError::unknownEmotion(const std::string& emotion) {
    return {Kind::unknownEmotion,
            "Unknown emotion '" + emotion + "'. Available: " + commaSeparatedNames(NeuTtsConstants::emotions), emotion};
}

PromptError PromptError::missingSpecialToken(const std::string& token) {
    return {Kind::missingSpecialToken, "Special token " + token + " missing from tokenizer vocabulary", token};
}

PromptError PromptError::promptTooLong(int length, int limit) {
    // No subject text is stored; length and limit carry the numbers instead.
    return {Kind::promptTooLong,
            "Prompt is " + std::to_string(length) + " tokens; prefill window is " + std::to_string(limit) +
                ". Use shorter text.",
            {}, length, limit};
}

PromptError PromptError::invalidReferenceCode(long long code) {
    return {Kind::invalidReferenceCode,
            "Reference code " + std::to_string(code) + " is outside the speech codebook (0-" +
                std::to_string(NeuTtsConstants::codebookSize - 1) + ")",
            {}, code};
}

int special(const NeuTtsBpeTokenizer& tokenizer, const std::string& token) {
    // When a name is in both maps, the added-token identifier wins.
    if (const auto added = tokenizer.addedTokens.find(token); added != tokenizer.addedTokens.end()) return added->second;
    if (const auto plain = tokenizer.vocab.find(token); plain != tokenizer.vocab.end()) return plain->second;
    throw PromptError::missingSpecialToken(token);
}

std::string normalize(const std::string& text) {
    std::string straight = text;
    // NFKC leaves curly quotes as they are, so they are replaced with ASCII quotes before
    // normalising.
    replaceAll(straight, "\u2018", "'");
    replaceAll(straight, "\u2019", "'");
    replaceAll(straight, "\u201C", "\"");
    replaceAll(straight, "\u201D", "\"");
    return platform::text::normalized(straight, platform::text::NormalizationForm::NFKC);
}

std::vector<int> buildIds(const NeuTtsBpeTokenizer& tokenizer, const std::string& text, const SpeakerReference& reference,
                          const std::string& emotion) {
    const auto& emotions = NeuTtsConstants::emotions;
    // The emotion is checked before any tokenising, so a bad emotion fails before anything is
    // encoded.
    if (std::find(emotions.begin(), emotions.end(), emotion) == emotions.end()) throw PromptError::unknownEmotion(emotion);
    const std::string transcript = normalize(reference.text);
    const std::string spoken = normalize(text);

    std::vector<int> textIds;
    // With the default emotion, the transcript and the text are joined by a space and encoded
    // together. With any other emotion, they are encoded separately around a tag built by
    // uppercasing the name: emotion "x" looks up "<|X|>", which must exist or missingSpecialToken
    // is thrown.
    if (emotion == NeuTtsConstants::defaultEmotion) {
        textIds = tokenizer.encode(transcript + " " + spoken);
    } else {
        const int tag = special(tokenizer, "<|" + platform::text::uppercased(emotion) + "|>");
        textIds = tokenizer.encode(transcript);
        textIds.push_back(tag);
        const auto rest = tokenizer.encode(spoken);
        textIds.insert(textIds.end(), rest.begin(), rest.end());
    }

    // Held as long long so that s0 + code below cannot overflow int.
    const long long s0 = special(tokenizer, "<|speech_0|>");
    const int start = special(tokenizer, "<|TEXT_PROMPT_START|>");
    const int end = special(tokenizer, "<|TEXT_PROMPT_END|>");
    const int speech = special(tokenizer, "<|SPEECH_GENERATION_START|>");

    std::vector<int> ids;
    // The three extra slots are the start, end and generation-start markers.
    ids.reserve(textIds.size() + reference.codes.size() + 3);
    ids.push_back(start);
    ids.insert(ids.end(), textIds.begin(), textIds.end());
    ids.push_back(end);
    ids.push_back(speech);
    for (const int code : reference.codes) {
        // Codes are checked again here because a reference need not have come through decode.
        if (code < 0 || code >= NeuTtsConstants::codebookSize) throw PromptError::invalidReferenceCode(code);
        const long long id = s0 + code;
        // A speech token beyond the identifier range cannot exist in the model's 32-bit inputs.
        if (id > std::numeric_limits<int>::max()) throw PromptError::missingSpecialToken("<|speech_" + std::to_string(code) + "|>");
        ids.push_back(static_cast<int>(id));
    }
    // A prompt exactly prefillLength long passes; one more identifier throws. The reported length
    // is clamped to the int maximum before narrowing.
    if (ids.size() > static_cast<std::size_t>(NeuTtsConstants::prefillLength)) {
        throw PromptError::promptTooLong(static_cast<int>(std::min<std::size_t>(ids.size(), std::numeric_limits<int>::max())),
                                         NeuTtsConstants::prefillLength);
    }
    return ids;
}

std::vector<int> extractCodes(const NeuTtsBpeTokenizer& tokenizer, const std::vector<int>& ids) {
    const long long s0 = special(tokenizer, "<|speech_0|>");
    std::vector<int> codes;
    for (const int id : ids) {
        // An identifier maps back to a code only when it lies in [s0, s0 + codebookSize). For
        // example, s0 + 7 gives code 7, while text tokens and the stop token fall outside that
        // range and are dropped.
        const long long code = id - s0;
        if (code >= 0 && code < NeuTtsConstants::codebookSize) codes.push_back(static_cast<int>(code));
    }
    return codes;
}

}  // namespace dorive::NeuTtsPrompt
