#include "inverse_normalize.hpp"

#include <array>
#include <optional>
#include <vector>

#include "Platform/Text/Unicode.hpp"
#include "custom_rules.hpp"
#include "itn/en/cardinal.hpp"
#include "itn/en/date.hpp"
#include "itn/en/decimal.hpp"
#include "itn/en/electronic.hpp"
#include "itn/en/fraction.hpp"
#include "itn/en/measure.hpp"
#include "itn/en/money.hpp"
#include "itn/en/ordinal.hpp"
#include "itn/en/punctuation.hpp"
#include "itn/en/telephone.hpp"
#include "itn/en/time.hpp"
#include "itn/en/whitelist.hpp"
#include "itn/en/word.hpp"
#include "pretokenize.hpp"
#include "text/text.hpp"

namespace textnorm {

namespace {

namespace itn_en = itn::en;

bool is_lone_second(std::string_view text) { return equals_ignoring_ascii_case(trim(text), "second"); }

// Whether "head-tail" is written the way English joins a compound number: a tens word and a unit ("twenty-three",
// "twenty-first"), or a count and the parts of a fraction ("one-third", "two-thirds").
bool joins_compound_number(std::string_view head, std::string_view tail) {
    auto count = itn_en::cardinal::words_to_int64(ascii_lowered(head));
    if (!count || *count < 1 || *count > 90) return false;
    std::string lowerTail = ascii_lowered(tail);
    if (*count >= 20 && *count % 10 == 0) {
        auto cardinalTail = itn_en::ordinal::cardinal_word(lowerTail);
        auto unit = itn_en::cardinal::words_to_int64(cardinalTail ? *cardinalTail : std::string_view(lowerTail));
        return unit && *unit >= 1 && *unit <= 9;
    }
    return itn_en::fraction::parts_word(lowerTail).has_value();
}

// The text with the hyphen of each compound number read as a space, so that the number readers see its words;
// the text itself when it has none, else a copy in `buffer`. Every other hyphen ("five-year", "one-on-one")
// stays, and nothing else moves.
std::string_view spaced_number_compounds(std::string_view text, std::string& buffer) {
    if (text.find('-') == std::string_view::npos) return text;
    buffer.assign(text);
    for (std::string_view word : split_white_space(text)) {
        std::size_t hyphen = word.find('-');
        if (hyphen == std::string_view::npos || word.find('-', hyphen + 1) != std::string_view::npos) continue;
        if (joins_compound_number(word.substr(0, hyphen), word.substr(hyphen + 1))) {
            buffer[static_cast<std::size_t>(word.data() - text.data()) + hyphen] = ' ';
        }
    }
    return buffer;
}

// The readers of numbers in a whole expression, in their order; the first answer counts, whatever it is.
std::optional<std::string> read_number_expression(std::string_view text, bool second_as_word) {
    std::string buffer;
    const std::string_view spaced = spaced_number_compounds(text, buffer);
    if (auto r = itn_en::time::parse(spaced)) return r;
    if (auto r = itn_en::date::parse(spaced)) return r;
    if (auto r = itn_en::money::parse(spaced)) return r;
    if (auto r = itn_en::measure::parse(spaced)) return r;
    if (auto r = itn_en::decimal::parse(spaced)) return r;
    if (auto r = itn_en::telephone::parse(spaced)) return r;
    if (auto r = itn_en::electronic::parse(text)) return r;
    if (auto r = itn_en::fraction::parse(spaced)) return r;
    if (!(second_as_word && is_lone_second(text))) {
        if (auto r = itn_en::ordinal::parse(spaced)) return r;
    }
    return itn_en::cardinal::parse_with_reading(spaced, itn_en::cardinal::words_to_number);
}

// All readers of a whole expression, in their order.
std::optional<std::string> read_expression(std::string_view text, bool second_as_word) {
    if (auto r = custom_rules::parse(text)) return r;
    if (auto r = itn_en::whitelist::parse(text)) return r;
    if (auto r = itn_en::punctuation::parse(text)) return r;
    std::string buffer;
    if (auto r = itn_en::word::parse(spaced_number_compounds(text, buffer))) return r;
    return read_number_expression(text, second_as_word);
}

bool is_word_token(const Pretoken& token) {
    for (std::size_t position = 0; position < token.text.size();) {
        if (platform::text::isAlphanumeric(decode_utf8(token.text, position))) return true;
    }
    return false;
}

// The spans of a sentence and the readers that are asked for them. Some words are numbers or not by the words
// around them, so a span is read with its neighbours in view.
class SentenceReader {
public:
    SentenceReader(const std::vector<Pretoken>& tokens, bool aviation, bool second_as_word)
        : tokens_(tokens), aviation_(aviation), secondAsWord_(second_as_word) {
        // The neighbouring words of every token, found in one pass each way: looked up for every span, a scan
        // from the token made a sentence of punctuation take time quadratic in its length.
        const std::size_t n = tokens.size();
        wordBefore_.assign(n, kNone);
        wordAfter_.assign(n, kNone);
        for (std::size_t at = 1; at < n; ++at) {
            wordBefore_[at] = is_word_token(tokens[at - 1]) ? at - 1 : wordBefore_[at - 1];
        }
        for (std::size_t at = n; at-- > 1;) {
            wordAfter_[at - 1] = is_word_token(tokens[at]) ? at : wordAfter_[at];
        }
    }

    std::optional<std::string> read(std::string_view span, std::size_t first, std::size_t end) const {
        // After an apostrophe the word goes on ("it's", "don't"): no span starts in the middle of a word.
        if (first > 0 && tokens_[first].separator.empty() && tokens_[first - 1].text == "'") return std::nullopt;
        if (auto r = custom_rules::parse(span)) return r;
        if (auto r = itn_en::whitelist::parse_phrase(span)) return r;
        if (auto r = itn_en::punctuation::parse(span)) return r;
        if (is_counted_scale(first, end)) return std::nullopt;
        std::string buffer;
        const std::string_view spaced = spaced_number_compounds(span, buffer);
        if (auto r = itn_en::money::parse(spaced)) return r;
        if (auto r = itn_en::measure::parse(spaced)) return r;
        const bool single = end - first == 1;
        const bool countable = !(single && is_one_as_word(first));
        if (aviation_ && countable) {
            if (auto r = itn_en::cardinal::parse_with_reading(spaced, itn_en::cardinal::words_to_number_aviation)) {
                return r;
            }
        }
        if (auto r = itn_en::date::parse(spaced)) return r;
        if (auto r = itn_en::time::parse(spaced)) return r;
        if (auto r = itn_en::electronic::parse(span)) return r;
        if (auto r = itn_en::decimal::parse(spaced)) return r;
        if (auto r = itn_en::fraction::parse(spaced)) return r;
        if (!(single && (is_ordinal_as_word(first) || (secondAsWord_ && is_lone_second(span))))) {
            if (auto r = itn_en::ordinal::parse(spaced)) return r;
        }
        if (auto r = itn_en::telephone::parse_digit_run(spaced)) return r;
        if (!aviation_ && countable) {
            if (auto r = itn_en::cardinal::parse_with_reading(spaced, itn_en::cardinal::words_to_number)) return r;
        }
        return std::nullopt;
    }

private:
    // The position of the nearest word token before (after) token `at`, or nothing.
    std::optional<std::size_t> word_before(std::size_t at) const {
        if (wordBefore_[at] == kNone) return std::nullopt;
        return wordBefore_[at];
    }
    std::optional<std::size_t> word_after(std::size_t at) const {
        if (wordAfter_[at] == kNone) return std::nullopt;
        return wordAfter_[at];
    }
    std::string lower_word(std::optional<std::size_t> at) const { return at ? to_lower(tokens_[*at].text) : ""; }

    bool is_number_word(std::optional<std::size_t> at) const {
        return at && itn_en::cardinal::words_to_number(tokens_[*at].text).has_value();
    }

    // Whether the word at `at` is a number, or a word that sets numbers side by side ("or", "and", "to", "plus")
    // with a number beyond it in the direction `step`.
    bool leads_to_number(std::optional<std::size_t> at, bool forward) const {
        if (is_number_word(at)) return true;
        static constexpr std::array<std::string_view, 7> kJoiners = {"or", "and", "to", "plus", "minus", "times",
                                                                     "equals"};
        if (!at || !in_list(kJoiners, lower_word(at))) return false;
        return is_number_word(forward ? word_after(*at) : word_before(*at));
    }

    // A lone "one" among other words is mostly the pronoun or the article ("no one", "one of them", "one day");
    // it stays a word unless it stands among numbers ("one, two, three", "one or two", "one plus one").
    bool is_one_as_word(std::size_t at) const {
        if (!equals_ignoring_ascii_case(tokens_[at].text, "one")) return false;
        auto before = word_before(at);
        auto after = word_after(at);
        if (!before && !after) return false;
        return !leads_to_number(before, false) && !leads_to_number(after, true);
    }

    // After "a" an ordinal word is a fraction or an ordinary word ("a third of them", "a second"), and "second"
    // after a count of it is the unit of time ("one second", "per second", "another second").
    bool is_ordinal_as_word(std::size_t at) const {
        std::string before = lower_word(word_before(at));
        if (before == "a" || before == "an") return true;
        static constexpr std::array<std::string_view, 6> kCounts = {"one", "per", "split", "more", "another", "each"};
        return is_lone_second(tokens_[at].text) && in_list(kCounts, before);
    }

    // "a few hundred", "half a million": a scale without a count of its own counts something said before it, so
    // neither it nor what follows is read as a number.
    bool is_counted_scale(std::size_t first, std::size_t end) const {
        std::string head = to_lower(tokens_[first].text);
        bool article = (head == "a" || head == "an") && end - first >= 2;
        std::string scale = article ? to_lower(tokens_[first + 1].text) : head;
        if (!itn_en::cardinal::has_large_scale(scale) && scale != "hundred") return false;
        auto before = word_before(first);
        if (!before) return false;
        return !article || itn_en::fraction::parts_word(lower_word(before)).has_value();
    }

    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

    const std::vector<Pretoken>& tokens_;
    bool aviation_;
    bool secondAsWord_;
    std::vector<std::size_t> wordBefore_;  // per token: the nearest word token before it, or kNone
    std::vector<std::size_t> wordAfter_;   // per token: the nearest word token after it, or kNone
};

}  // namespace

std::string normalize_inner(std::string_view text, bool second_as_word) {
    std::string_view trimmed = trim(text);
    if (auto r = read_expression(trimmed, second_as_word)) return *r;
    // "the nineteen nineties": an article is no part of the number behind it. It is kept as written and the rest
    // read as the sentence normaliser reads it; "the one" is the pronoun.
    if (trimmed.size() > 3 && equals_ignoring_ascii_case(trimmed.substr(0, 3), "the")) {
        std::string_view rest = trim_start(trimmed.substr(3));
        if (rest.size() < trimmed.size() - 3 && !rest.empty() && !equals_ignoring_ascii_case(rest, "one")) {
            auto r = read_number_expression(rest, second_as_word);
            if (r && trim(*r) != rest) return std::string(trimmed.substr(0, trimmed.size() - rest.size())) + *r;
        }
    }
    return std::string(trimmed);
}

std::string normalize_sentence_inner(std::string_view text, std::uint32_t max_span_tokens, bool aviation,
                                     bool second_as_word) {
    std::string_view trimmed = trim(text);
    if (trimmed.empty()) return {};
    const std::vector<Pretoken> tokens = pretokenize(trimmed);
    const SentenceReader reader(tokens, aviation, second_as_word);
    return rewrite_spans_at(tokens, max_span_tokens, [&](std::string_view span, std::size_t first, std::size_t end) {
        return reader.read(span, first, end);
    });
}

}  // namespace textnorm
