#include "forward_normalize.hpp"

#include <algorithm>
#include <array>

#include "pretokenize.hpp"
#include "text/text.hpp"
#include "tn/en/address.hpp"
#include "tn/en/cardinal.hpp"
#include "tn/en/date.hpp"
#include "tn/en/decimal.hpp"
#include "tn/en/electronic.hpp"
#include "tn/en/fraction.hpp"
#include "tn/en/math.hpp"
#include "tn/en/measure.hpp"
#include "tn/en/money.hpp"
#include "tn/en/ordinal.hpp"
#include "tn/en/range.hpp"
#include "tn/en/roman.hpp"
#include "tn/en/serial.hpp"
#include "tn/en/telephone.hpp"
#include "tn/en/time.hpp"
#include "tn/en/whitelist.hpp"
#include "tn/en/word.hpp"

namespace textnorm {

namespace {

namespace tn_en = tn::en;

using Tagger = std::optional<std::string> (*)(std::string_view);

// The expression order: no address, serial or word tagger.
constexpr std::array<Tagger, 14> kExpressionTaggers = {
    tn_en::whitelist::parse,  tn_en::math::parse,       tn_en::roman::parse,      tn_en::money::parse,
    tn_en::measure::parse,    tn_en::date::parse,       tn_en::time::parse,       tn_en::fraction::parse,
    tn_en::electronic::parse, tn_en::range::parse,      tn_en::telephone::parse,  tn_en::ordinal::parse,
    tn_en::decimal::parse,    tn_en::cardinal::parse,
};

constexpr std::array<Tagger, 17> kSpanTaggers = {
    tn_en::whitelist::parse,  tn_en::math::parse,       tn_en::roman::parse,      tn_en::money::parse,
    tn_en::measure::parse,    tn_en::address::parse,    tn_en::date::parse,       tn_en::time::parse,
    tn_en::fraction::parse,   tn_en::electronic::parse, tn_en::range::parse,      tn_en::telephone::parse,
    tn_en::ordinal::parse,    tn_en::decimal::parse,    tn_en::cardinal::parse,   tn_en::serial::parse,
    tn_en::word::parse,
};

// A span whose edge is the sentence's own punctuation: a mark that closes or joins clauses at either end, a full
// stop that opens the span other than as a decimal point (".5") or closes it after anything but a letter (after
// a letter it may end an abbreviation: "Dr.", "a.m."), or a bracket without its partner. The taggers that skip
// such marks ("March 3," as a date, ". 555-1234" and "555-1234)" as telephone numbers) would drop them, or join
// the words around them.
bool holds_sentence_punctuation(std::string_view span) {
    constexpr std::string_view kClauseMarks = ",;:!?";
    if (kClauseMarks.find(span.front()) != std::string_view::npos) return true;
    if (kClauseMarks.find(span.back()) != std::string_view::npos) return true;
    if (span.front() == '.' && (span.size() < 2 || !is_ascii_digit(span[1]))) return true;
    if (span.size() >= 2 && span.back() == '.' && !is_ascii_letter(span[span.size() - 2])) return true;
    const auto balanced = [&](char open, char close) {
        return std::count(span.begin(), span.end(), open) == std::count(span.begin(), span.end(), close);
    };
    return !balanced('(', ')') || !balanced('[', ']') || !balanced('{', '}');
}

std::optional<std::string> read_sentence_span(std::string_view span) {
    if (span.empty() || holds_sentence_punctuation(span)) return std::nullopt;
    return tn_parse_span(span);
}

}  // namespace

std::string tn_normalize(std::string_view text) {
    std::string_view trimmed = trim(text);
    for (Tagger tagger : kExpressionTaggers) {
        if (auto spoken = tagger(trimmed)) return *spoken;
    }
    return std::string(trimmed);
}

std::optional<std::string> tn_parse_span(std::string_view span) {
    if (span.empty()) return std::nullopt;
    for (Tagger tagger : kSpanTaggers) {
        if (auto spoken = tagger(span)) return spoken;
    }
    return std::nullopt;
}

std::string tn_normalize_sentence_with_max_span(std::string_view text, std::uint32_t max_span_tokens) {
    std::string trimmed(trim(text));
    if (trimmed.empty()) return {};
    replace_all(trimmed, "``", "\"");
    return rewrite_spans(pretokenize(trimmed), max_span_tokens, read_sentence_span);
}

}  // namespace textnorm
