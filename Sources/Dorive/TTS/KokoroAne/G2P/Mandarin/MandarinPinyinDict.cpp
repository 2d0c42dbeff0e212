/*
 * Parses the two binary pinyin files into hash maps and answers look-ups over them. load parses
 * the singles file before the phrases file. Both parsers walk their records with a Cursor, share
 * readReadings for the length-prefixed syllable lists, and throw LoadError at the first short or
 * non-UTF-8 record. The constructor composes every phrase key and records the longest one, and
 * phrase() composes its query the same way, so both sides meet in NFC.
 */
#include "Dorive/TTS/KokoroAne/G2P/Mandarin/MandarinPinyinDict.hpp"

#include "Dorive/TTS/KokoroAne/G2P/Mandarin/MandarinText.hpp"
#include "Platform/Files/Files.hpp"
#include "Platform/Text/Unicode.hpp"

#include <algorithm>

namespace dorive {

namespace {

// A forward reader over one file's bytes; every read is bounds-checked by its caller.
class Cursor {
public:
    explicit Cursor(std::span<const std::uint8_t> data) : data_(data) {}
    // Yields 0 rather than wrapping when `at` is past the end, so callers may ask about at + 1
    // after the last byte: size 10 and at 11 give 0.
    std::size_t remaining(std::size_t at) const { return at <= data_.size() ? data_.size() - at : 0; }
    std::uint8_t byte(std::size_t at) const { return data_[at]; }
    std::string text(std::size_t at, std::size_t length) const {
        return std::string(reinterpret_cast<const char*>(data_.data() + at), length);
    }
    std::size_t size() const { return data_.size(); }

private:
    std::span<const std::uint8_t> data_;
};

// n readings from `at`, each a length byte and that many bytes of UTF-8; `at` ends after the last one.
std::vector<std::string> readReadings(const Cursor& data, std::size_t& at, std::size_t count, const std::string& part) {
    std::vector<std::string> readings;
    readings.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        // Checked before the length byte is read, since byte() does no bounds check of its own.
        if (at >= data.size()) throw MandarinPinyinDict::LoadError::truncated(part + " pinyin");
        const std::size_t length = data.byte(at);
        // A length byte allows at most 255 bytes; with 10 bytes, at 7 and length 3, remaining(8)
        // is 2, so the record is truncated.
        if (data.remaining(at + 1) < length) throw MandarinPinyinDict::LoadError::truncated(part + " pinyin payload");
        std::string reading = data.text(at + 1, length);
        // Bad UTF-8 is reported with the same truncated kind, told apart only by the payload.
        if (!platform::text::isValidUtf8(reading)) throw MandarinPinyinDict::LoadError::truncated(part + " pinyin utf8");
        readings.push_back(std::move(reading));
        at += 1 + length;
    }
    return readings;
}

}  // namespace

// The message reads, for example, "Mandarin G2P dict singles pinyin is truncated"; the bare place
// stays in payload().
MandarinPinyinDict::LoadError::LoadError(std::string payload)
    : LocalizedError("Mandarin G2P dict " + payload + " is truncated"), payload_(std::move(payload)) {}

MandarinPinyinDict::LoadError MandarinPinyinDict::LoadError::truncated(std::string where) {
    return LoadError(std::move(where));
}

MandarinPinyinDict::MandarinPinyinDict(Phrases phrases, Singles singles) : singles_(std::move(singles)) {
    phrases_.reserve(phrases.size());
    for (auto& [key, readings] : phrases) {
        const std::string composed = MandarinText::canonical(key);
        // Counted in grapheme clusters of the composed key; the start value 1 keeps the result at
        // least 1, even with no phrases.
        maxPhraseCharCount_ =
            std::max(maxPhraseCharCount_, static_cast<int>(platform::text::graphemeCount(composed)));
        // Keys that compose to the same text overwrite one another, in the map's unspecified
        // iteration order.
        phrases_[composed] = std::move(readings);
    }
}

MandarinPinyinDict MandarinPinyinDict::load(const std::filesystem::path& singlesURL,
                                            const std::filesystem::path& phrasesURL) {
    // A failure here stops before the phrases file is read.
    Singles singles = parseSingles(platform::files::readBytes(singlesURL));
    Phrases phrases = parsePhrases(platform::files::readBytes(phrasesURL));
    return MandarinPinyinDict(std::move(phrases), std::move(singles));
}

MandarinPinyinDict::Singles MandarinPinyinDict::parseSingles(std::span<const std::uint8_t> bytes) {
    const Cursor data(bytes);
    Singles singles;
    std::size_t position = 0;
    while (position < data.size()) {
        // Five bytes: the four-byte scalar and the count byte.
        if (data.remaining(position) < 5) throw LoadError::truncated("singles");
        // Little-endian: bytes 01 02 00 00 give 0x0201.
        const std::uint32_t scalar = static_cast<std::uint32_t>(data.byte(position)) |
                                     static_cast<std::uint32_t>(data.byte(position + 1)) << 8 |
                                     static_cast<std::uint32_t>(data.byte(position + 2)) << 16 |
                                     static_cast<std::uint32_t>(data.byte(position + 3)) << 24;
        const std::size_t count = data.byte(position + 4);
        std::size_t at = position + 5;
        // A repeated scalar replaces the earlier record; a count of 0 stores an empty list.
        singles[scalar] = readReadings(data, at, count, "singles");
        position = at;
    }
    return singles;
}

MandarinPinyinDict::Phrases MandarinPinyinDict::parsePhrases(std::span<const std::uint8_t> bytes) {
    const Cursor data(bytes);
    Phrases phrases;
    std::size_t position = 0;
    while (position < data.size()) {
        // Three bytes even for an empty key: two of key length and the count byte.
        if (data.remaining(position) < 3) throw LoadError::truncated("phrases");
        const std::size_t keyLength = data.byte(position) | static_cast<std::size_t>(data.byte(position + 1)) << 8;
        // Covers the key and the count byte after it, which is then read without a further check.
        if (data.remaining(position) < 3 + keyLength) throw LoadError::truncated("phrases payload");
        std::string key = data.text(position + 2, keyLength);
        if (!platform::text::isValidUtf8(key)) throw LoadError::truncated("phrases utf8");
        const std::size_t count = data.byte(position + 2 + keyLength);
        std::size_t at = position + 3 + keyLength;
        // Stored composed, so that of two equivalent spellings the later record wins too.
        phrases[MandarinText::canonical(key)] = readReadings(data, at, count, "phrases");
        position = at;
    }
    return phrases;
}

const std::vector<std::string>* MandarinPinyinDict::phrase(std::string_view word) const {
    // The returned pointer addresses the dictionary's own map entry.
    const auto found = phrases_.find(MandarinText::canonical(word));
    return found == phrases_.end() ? nullptr : &found->second;
}

const std::vector<std::string>* MandarinPinyinDict::single(std::uint32_t scalar) const {
    const auto found = singles_.find(scalar);
    return found == singles_.end() ? nullptr : &found->second;
}

}  // namespace dorive
