#include "itn/en/decimal.hpp"

#include "Platform/Text/CaseMapping.hpp"
#include "itn/en/cardinal.hpp"
#include "text/text.hpp"

namespace textnorm::itn::en::decimal {

namespace {

std::optional<char> figure_digit(std::string_view word) {
    if (word == "o" || word == "oh" || word == "zero") return '0';
    return cardinal::single_digit_char(word);
}

bool has_point(std::string_view words) { return contains(words, " point ") || words.starts_with("point "); }

}  // namespace

std::optional<std::string> parse_point_decimal(std::string_view text) {
    std::string_view sign;
    if (text.size() >= 6 && text.starts_with("minus ")) {
        text.remove_prefix(6);
        sign = "-";
    } else if (text.size() >= 9 && text.starts_with("negative ")) {
        text.remove_prefix(9);
        sign = "-";
    }
    std::string whole;
    std::string_view figureWords;
    if (text.size() >= 6 && text.starts_with("point ")) {
        figureWords = text.substr(6);
    } else {
        std::size_t at = text.find(" point ");
        if (at == std::string_view::npos) return std::nullopt;
        std::string_view wholeWords = text.substr(0, at);
        figureWords = text.substr(at + 7);
        if (!wholeWords.empty()) {
            auto n = cardinal::words_to_int64(wholeWords);
            if (!n) return std::nullopt;
            whole = std::to_string(*n);
        }
    }
    std::string figures;
    for (auto word : split_white_space(figureWords)) {
        if (auto digit = figure_digit(word)) {
            figures += *digit;
        } else if (auto n = cardinal::words_to_int64(word)) {
            figures += std::to_string(*n);
        } else {
            return std::nullopt;
        }
    }
    if (figures.empty()) return std::nullopt;
    if (whole.empty()) return format("{}.{}", {sign, figures});
    return format("{}{}.{}", {sign, whole, figures});
}

std::optional<std::string> parse(std::string_view text) {
    std::string_view trimmed = trim(text);
    platform::text::LowercasedText mapped(trimmed);
    std::string_view lowered = mapped.text();
    std::string_view scale;
    if (lowered.size() > 7 && lowered.ends_with("trillion")) {
        scale = "trillion";
    } else if (lowered.size() >= 7 && (lowered.ends_with("billion") || lowered.ends_with("million"))) {
        scale = lowered.substr(lowered.size() - 7);
    } else if (lowered.size() >= 8 && lowered.ends_with("thousand")) {
        scale = "thousand";
    }
    // "one million two hundred thousand" is one whole number, not "one million two hundred" thousands: a number in
    // front of the scale that holds a scale of its own is left to the cardinal reader.
    if (!scale.empty() && !cardinal::has_large_scale(lowered.substr(0, lowered.size() - scale.size()))) {
        std::size_t scaleBegin = lowered.size() - scale.size();
        std::string_view numberWords = trim(lowered.substr(0, scaleBegin));
        // The scale word as written, carried back from the lower-cased text a character at a time.
        std::string written(mapped.sourceRange(scaleBegin, lowered.size()));
        // A number that starts with "point" is a decimal as much as one with " point " inside ("point five million").
        if (has_point(numberWords)) {
            if (auto number = parse_point_decimal(numberWords)) return format("{} {}", {*number, written});
        } else if (auto n = cardinal::words_to_int64(numberWords)) {
            return format("{} {}", {std::to_string(*n), written});
        }
    }
    return parse_point_decimal(lowered);
}

}  // namespace textnorm::itn::en::decimal
