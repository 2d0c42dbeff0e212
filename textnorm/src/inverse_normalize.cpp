#include "inverse_normalize.hpp"

#include <optional>

#include "custom_rules.hpp"
#include "itn/en/cardinal.hpp"
#include "itn/en/date.hpp"
#include "itn/en/decimal.hpp"
#include "itn/en/electronic.hpp"
#include "itn/en/measure.hpp"
#include "itn/en/money.hpp"
#include "itn/en/ordinal.hpp"
#include "itn/en/punctuation.hpp"
#include "itn/en/telephone.hpp"
#include "itn/en/time.hpp"
#include "itn/en/whitelist.hpp"
#include "itn/en/word.hpp"
#include "pretokenize.hpp"
#include "text.hpp"

namespace textnorm {

namespace {

namespace itn_en = itn::en;

bool is_lone_second(std::string_view text) { return equals_ignoring_ascii_case(trim(text), "second"); }

// The readers of a sentence span, in their order; the first answer counts, whatever it is.
std::optional<std::string> read_span(std::string_view span, bool aviation, bool second_as_word) {
    if (auto r = custom_rules::parse(span)) return r;
    if (auto r = itn_en::whitelist::parse(span)) return r;
    if (auto r = itn_en::punctuation::parse(span)) return r;
    if (auto r = itn_en::money::parse(span)) return r;
    if (auto r = itn_en::measure::parse(span)) return r;
    if (aviation) {
        if (auto r = itn_en::cardinal::parse_with_reading(span, itn_en::cardinal::words_to_number_aviation)) return r;
    }
    if (auto r = itn_en::date::parse(span)) return r;
    if (auto r = itn_en::time::parse(span)) return r;
    if (auto r = itn_en::electronic::parse(span)) return r;
    if (auto r = itn_en::decimal::parse(span)) return r;
    std::size_t words = count_words(span);
    if (!(second_as_word && words == 1 && is_lone_second(span))) {
        if (auto r = itn_en::ordinal::parse(span)) return r;
    }
    if (!aviation && words <= 4) {
        if (auto r = itn_en::cardinal::parse_with_reading(span, itn_en::cardinal::words_to_number)) return r;
    }
    return std::nullopt;
}

}  // namespace

std::string normalize_inner(std::string_view text, bool second_as_word) {
    std::string_view trimmed = trim(text);
    if (auto r = custom_rules::parse(trimmed)) return *r;
    if (auto r = itn_en::whitelist::parse(trimmed)) return *r;
    if (auto r = itn_en::punctuation::parse(trimmed)) return *r;
    if (auto r = itn_en::word::parse(trimmed)) return *r;
    if (auto r = itn_en::time::parse(trimmed)) return *r;
    if (auto r = itn_en::date::parse(trimmed)) return *r;
    if (auto r = itn_en::money::parse(trimmed)) return *r;
    if (auto r = itn_en::measure::parse(trimmed)) return *r;
    if (auto r = itn_en::decimal::parse(trimmed)) return *r;
    if (auto r = itn_en::telephone::parse(trimmed)) return *r;
    if (auto r = itn_en::electronic::parse(trimmed)) return *r;
    if (!(second_as_word && is_lone_second(trimmed))) {
        if (auto r = itn_en::ordinal::parse(trimmed)) return *r;
    }
    if (auto r = itn_en::cardinal::parse_with_reading(trimmed, itn_en::cardinal::words_to_number)) return *r;
    return std::string(trimmed);
}

std::string normalize_sentence_inner(std::string_view text, std::uint32_t max_span_tokens, bool aviation,
                                     bool second_as_word) {
    std::string_view trimmed = trim(text);
    if (trimmed.empty()) return {};
    return rewrite_spans(pretokenize(trimmed), max_span_tokens, [&](std::string_view span) {
        return read_span(span, aviation, second_as_word);
    });
}

}  // namespace textnorm
