/*
 * Cuts text into pretokens and rewrites runs of them. pretokenize splits each whitespace word into
 * edge marks, inner split marks and the pieces between them. The first piece of every word but the
 * first carries a " " separator. rewrite_spans_at walks the tokens and lets a reader replace the
 * longest span it can read. push_detokenized joins pieces back together, adding a space after
 * closing marks where the tokens have none.
 */
#include "pretokenize.hpp"

#include <algorithm>
#include <array>

#include "text/text.hpp"

namespace textnorm {

namespace {

// Stripped from the ends of a word, one token per character. '.', ',' and ':' are not in the inner
// set, so "3.5" stays one token.
constexpr std::u32string_view kEdgePunctuation = U"!\"(),.:;?[]`{}";
// Split out wherever they stand inside a word: "don't" gives "don", "'", "t".
constexpr std::u32string_view kInnerSplit = U"!'()?[]{}\u00A7\u2013";
// When the output ends with one of these and the next piece has no separator, a space goes in
// before a letter or digit.
constexpr std::array<std::string_view, 6> kSpaceAfter = {"!", ")", "?", "]", "}", "\u2013"};

bool is_edge(char32_t c) { return kEdgePunctuation.find(c) != std::u32string_view::npos; }
bool is_inner_split(char32_t c) { return kInnerSplit.find(c) != std::u32string_view::npos; }

struct Character {
    char32_t code;
    std::string_view bytes;
};

std::vector<Character> characters_of(std::string_view word) {
    std::vector<Character> out;
    for (std::size_t position = 0; position < word.size();) {
        std::size_t start = position;
        char32_t c = decode_utf8(word, position);
        out.push_back({c, word.substr(start, position - start)});
    }
    return out;
}

}  // namespace

std::vector<Pretoken> pretokenize(std::string_view text) {
    std::vector<Pretoken> tokens;
    std::string_view separator;
    const auto emit = [&](std::string_view piece) {
        tokens.push_back({std::string(piece), std::string(separator)});
        // Cleared after each piece, so only the first piece of a word carries the space.
        separator = {};
    };
    bool first = true;
    for (std::string_view word : split_white_space(text)) {
        separator = first ? std::string_view() : std::string_view(" ");
        first = false;
        auto chars = characters_of(word);
        std::size_t leading = 0;
        while (leading < chars.size() && is_edge(chars[leading].code)) ++leading;
        // A word made only of edge marks becomes one token per character.
        if (leading == chars.size()) {
            for (const auto& c : chars) emit(c.bytes);
            continue;
        }
        std::size_t trailing = 0;
        while (trailing < chars.size() - leading && is_edge(chars[chars.size() - 1 - trailing].code)) ++trailing;
        for (std::size_t i = 0; i < leading; ++i) emit(chars[i].bytes);
        std::size_t middleEnd = chars.size() - trailing;
        // Pending segment as a byte range of the word.
        const char* segmentStart = chars[leading].bytes.data();
        for (std::size_t i = leading; i < middleEnd; ++i) {
            if (!is_inner_split(chars[i].code)) continue;
            // Bytes gathered since the last split mark; a length of zero means two marks stand in
            // a row, and nothing is emitted between them.
            std::size_t length = static_cast<std::size_t>(chars[i].bytes.data() - segmentStart);
            if (length > 0) emit(std::string_view(segmentStart, length));
            emit(chars[i].bytes);
            segmentStart = chars[i].bytes.data() + chars[i].bytes.size();
        }
        // The middle ends where the trailing marks begin, or at the end of the word when there are
        // none.
        const char* middleStop = middleEnd < chars.size() ? chars[middleEnd].bytes.data() : word.data() + word.size();
        if (middleStop > segmentStart) emit(std::string_view(segmentStart, static_cast<std::size_t>(middleStop - segmentStart)));
        for (std::size_t i = middleEnd; i < chars.size(); ++i) emit(chars[i].bytes);
    }
    return tokens;
}

void push_detokenized(std::string& out, std::string_view separator, std::string_view piece) {
    if (!separator.empty()) {
        out += separator;
        out += piece;
        return;
    }
    bool afterSpaceMark = std::any_of(kSpaceAfter.begin(), kSpaceAfter.end(),
                                      [&](std::string_view mark) { return std::string_view(out).ends_with(mark); });
    if (!out.empty() && afterSpaceMark && !piece.empty() && (is_ascii_letter(piece[0]) || is_ascii_digit(piece[0]))) {
        out += ' ';
    }
    out += piece;
}

std::string rewrite_spans(const std::vector<Pretoken>& tokens, std::size_t max_span, const SpanReader& read) {
    // Adapts a reader that ignores token positions.
    return rewrite_spans_at(tokens, max_span,
                            [&](std::string_view span, std::size_t, std::size_t) { return read(span); });
}

std::string rewrite_spans_at(const std::vector<Pretoken>& tokens, std::size_t max_span, const SpanReaderAt& read) {
    const std::size_t n = tokens.size();
    // A max_span of zero still reads single tokens, and larger values stop at kLongestSpan.
    const std::size_t span = std::clamp<std::size_t>(max_span, 1, kLongestSpan);
    std::string out;
    // The text of the longest span from a start token, built once: every shorter span from there is a prefix of it.
    std::string window;
    std::vector<std::size_t> ends;  // ends[i]: the length of the span of i + 1 tokens
    // For the tokens "twenty", " five" and "," the window is "twenty five," and ends holds 6, 11
    // and 12, because "," has an empty separator.
    for (std::size_t h = 0; h < n;) {
        const std::size_t last = std::min(h + span, n);
        window = tokens[h].text;
        ends.assign(1, window.size());
        for (std::size_t i = h + 1; i < last; ++i) {
            window += tokens[i].separator;
            window += tokens[i].text;
            ends.push_back(window.size());
        }
        bool replaced = false;
        // The longest span is tried first, so "twenty five" is read whole before "twenty" alone.
        for (std::size_t e = last; e > h; --e) {
            const std::string_view spanText = std::string_view(window).substr(0, ends[e - h - 1]);
            auto reading = read(spanText, h, e);
            if (!reading) continue;
            std::string_view written = trim(*reading);
            // A reading that is blank or repeats the span changes nothing, so a shorter span is
            // tried.
            if (written.empty() || written == spanText) continue;
            // The untrimmed reading is written with the separator of the span's first token, and h
            // jumps past every token it covers.
            push_detokenized(out, tokens[h].separator, *reading);
            h = e;
            replaced = true;
            break;
        }
        if (!replaced) {
            // A token that no span starting at it could rewrite is copied as it stands.
            push_detokenized(out, tokens[h].separator, tokens[h].text);
            ++h;
        }
    }
    return out;
}

}  // namespace textnorm
