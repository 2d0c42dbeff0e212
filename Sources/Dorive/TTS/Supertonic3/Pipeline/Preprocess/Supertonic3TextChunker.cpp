/*
 * Splits text into chunks of at most maxLen graphemes, except where a single word is longer, and
 * tries finer cut points only where coarser ones leave a piece too long. chunk splits at paragraph
 * breaks and hands an oversized paragraph to packSentences. That packs sentences greedily and
 * passes an oversized sentence to packCommas, which in turn passes an oversized comma part to
 * packWords. Each packer keeps one pending chunk, flushes it before handing a long piece down, and
 * flushes it again at its end. The regexes are compiled once, on first use.
 */
#include "Dorive/TTS/Supertonic3/Pipeline/Preprocess/Supertonic3TextChunker.hpp"

#include "Platform/Text/Regex.hpp"
#include "Platform/Text/Unicode.hpp"

#include <array>
#include <string_view>

namespace dorive::Supertonic3TextChunker {

namespace text = platform::text;

namespace {

// Words that end in a full stop without ending the sentence.
constexpr std::array<std::string_view, 21> knownAbbreviations = {
    "Dr.", "Mr.", "Mrs.", "Ms.", "Prof.", "Sr.", "Jr.", "St.", "Ave.", "Rd.", "Blvd.",
    "Dept.", "Inc.", "Ltd.", "Co.", "Corp.", "etc.", "vs.", "i.e.", "e.g.", "Ph.D."};

const text::Regex& paragraphBreak() {
    // A newline, then any white space (further newlines included), then another newline.
    static const text::Regex regex("\\n\\s*\\n");
    return regex;
}

const text::Regex& sentenceEnd() {
    static const text::Regex regex("([.!?])\\s+");
    return regex;
}

const text::Regex& whitespace() {
    static const text::Regex regex("\\s+");
    return regex;
}

std::int64_t length(std::string_view value) { return static_cast<std::int64_t>(text::graphemeCount(value)); }

void addTrimmed(const std::string& pending, std::vector<std::string>& chunks) {
    auto value = text::trimmed(pending);
    if (!value.empty()) chunks.push_back(std::move(value));
}

std::vector<std::string> splitParagraphs(const std::string& value) {
    auto pieces = paragraphBreak().split(value);
    // Drops the empty last piece that a break at the very end would leave.
    if (pieces.size() > 1 && pieces.back().empty()) pieces.pop_back();
    return pieces;
}

bool endsWithAbbreviation(std::string_view candidate) {
    // A plain suffix test, case-sensitive and with no word boundary.
    for (const auto abbreviation : knownAbbreviations) {
        if (candidate.ends_with(abbreviation)) return true;
    }
    return false;
}

std::vector<std::string> splitSentences(const std::string& value) {
    std::vector<std::string> sentences;
    std::size_t start = 0;
    // A stop followed by an abbreviation leaves start where it is, so the next match measures the
    // longer candidate. For "Dr. Smith came. Bye." the match after "Dr." is skipped, and the next
    // one yields "Dr. Smith came. " with its trailing space, which is trimmed later.
    for (const auto& match : sentenceEnd().allMatches(value)) {
        if (match.begin() < start) continue;
        const std::string candidate =
            text::trimmedHorizontalWhitespace(std::string_view(value).substr(start, match.begin() - start)) + match[1].text;
        if (endsWithAbbreviation(candidate)) continue;
        sentences.push_back(value.substr(start, match.end() - start));
        start = match.end();
    }
    // Any tail without closing punctuation followed by white space becomes a sentence of its own.
    if (start < value.size()) sentences.push_back(value.substr(start));
    return sentences;
}

void packWords(const std::string& value, std::int64_t maxLen, std::vector<std::string>& chunks) {
    std::string pending;
    for (const auto& word : whitespace().split(value)) {
        if (word.empty()) continue;
        // The +1 counts the joining space. A word longer than maxLen enters an empty pending alone
        // and is flushed by the next word, so it stays a chunk of its own.
        if (!pending.empty() && length(pending) + length(word) + 1 > maxLen) {
            chunks.push_back(pending);
            pending = word;
        } else {
            pending = pending.empty() ? word : pending + " " + word;
        }
    }
    addTrimmed(pending, chunks);
}

void packCommas(const std::string& value, std::int64_t maxLen, std::vector<std::string>& chunks) {
    std::string pending;
    std::size_t from = 0;
    // The <= makes the loop read the part after the last comma. A trailing comma yields one more
    // empty part, which is skipped before from passes the end.
    while (from <= value.size()) {
        const std::size_t comma = value.find(',', from);
        const std::size_t end = comma == std::string::npos ? value.size() : comma;
        const std::string part = text::trimmed(std::string_view(value).substr(from, end - from));
        from = end + 1;
        if (part.empty()) continue;
        if (length(part) > maxLen) {
            addTrimmed(pending, chunks);
            pending.clear();
            packWords(part, maxLen, chunks);
        } else if (!pending.empty() && length(pending) + length(part) + 2 > maxLen) {
            chunks.push_back(pending);
            pending = part;
        } else {
            pending = pending.empty() ? part : pending + ", " + part;
        }
    }
    addTrimmed(pending, chunks);
}

void packSentences(const std::string& value, std::int64_t maxLen, std::vector<std::string>& chunks) {
    std::string pending;
    for (const auto& raw : splitSentences(value)) {
        const std::string sentence = text::trimmed(raw);
        if (sentence.empty()) continue;
        if (length(sentence) > maxLen) {
            addTrimmed(pending, chunks);
            pending.clear();
            packCommas(sentence, maxLen, chunks);
        } else if (!pending.empty() && length(pending) + length(sentence) + 1 > maxLen) {
            chunks.push_back(pending);
            pending = sentence;
        } else {
            pending = pending.empty() ? sentence : pending + " " + sentence;
        }
    }
    addTrimmed(pending, chunks);
}

}  // namespace

std::vector<std::string> chunk(const std::string& input, std::int64_t maxLen) {
    const std::string whole = text::trimmed(input);
    std::vector<std::string> chunks;
    if (whole.empty()) return chunks;
    for (const auto& raw : splitParagraphs(whole)) {
        const std::string paragraph = text::trimmed(raw);
        if (paragraph.empty()) continue;
        // A paragraph that fits goes out whole, even when it holds many sentences.
        if (length(paragraph) <= maxLen) {
            chunks.push_back(paragraph);
        } else {
            packSentences(paragraph, maxLen, chunks);
        }
    }
    return chunks;
}

}  // namespace dorive::Supertonic3TextChunker
