/*
 * Rewrites the Arabic numbers in Mandarin text as Hanzi. normalize runs an ordered list of regex
 * rules over the whole text, each over the output of the one before: dates, times, currency,
 * percentages, fractions, decimals and, last, bare integers. Cardinals are built from four-digit
 * groups with the 万, 亿 and 兆 units. Years, fraction digits and very large values are read digit by
 * digit through digitString.
 */
#include "Dorive/TTS/KokoroAne/G2P/Mandarin/MandarinNumberNormalizer.hpp"

#include "Dorive/TTS/KokoroAne/G2P/Mandarin/MandarinText.hpp"
#include "Dorive/TTS/Shared/TextCharacters.hpp"
#include "Platform/Text/Regex.hpp"
#include "Platform/Text/Unicode.hpp"

#include <array>
#include <functional>
#include <vector>

namespace dorive {

namespace {

using Captures = std::vector<std::string>;
using Transform = std::function<std::string(const Captures&)>;

constexpr std::array<const char*, 10> digits = {"零", "一", "二", "三", "四", "五", "六", "七", "八", "九"};
// Indexed by the group's place counted from the lowest: 0 has no unit, 1 is 万, 2 is 亿, 3 is 兆.
constexpr std::array<const char*, 4> groupUnits = {"", "万", "亿", "兆"};

std::string digit(int value) { return digits[static_cast<std::size_t>(value)]; }

// Thousands, hundreds, tens and ones of one four-digit group; "十" alone for 10-19 only at the start.
std::string fourDigitChunk(int n, bool isHighest) {
    // Worked values: 1005 gives 一千零五, 1050 gives 一千零五十, 1500 gives 一千五百 and 105 gives 一百零五.
    const int thousands = n / 1000;
    const int hundreds = n / 100 % 10;
    const int tens = n / 10 % 10;
    const int ones = n % 10;
    const auto tensAndOnes = [&] {
        std::string out;
        if (tens > 0) {
            out += digit(tens) + "十";
            if (ones > 0) out += digit(ones);
        } else if (ones > 0) {
            out += "零" + digit(ones);
        }
        return out;
    };
    // An all-zero group reads as nothing. cardinalMagnitude never passes one, since it skips zero
    // groups.
    if (n == 0) return {};
    if (n >= 1000) {
        std::string out = digit(thousands) + "千";
        if (hundreds > 0) return out + digit(hundreds) + "百" + tensAndOnes();
        // 零 for the missing hundreds digit, before the tens or (from tensAndOnes) before the ones.
        return out + (tens > 0 ? "零" : "") + tensAndOnes();
    }
    if (n >= 100) return digit(hundreds) + "百" + tensAndOnes();
    if (n >= 10) {
        // 15 reads as 十五 only as the leading group. After a higher group it is 一十五, so 150015
        // gives 十五万零一十五.
        std::string out = (tens == 1 && isHighest) ? std::string("十") : digit(tens) + "十";
        if (ones > 0) out += digit(ones);
        return out;
    }
    return digit(ones);
}

// Cardinal of a magnitude; values of five groups or more are read digit by digit.
std::string cardinalMagnitude(std::uint64_t value) {
    if (value == 0) return "零";
    // 10^16 would need a fifth group, beyond 兆, so such values are spelled digit by digit.
    if (value >= 10'000'000'000'000'000ULL) return MandarinNumberNormalizer::digitString(std::to_string(value));
    std::array<int, 4> groups{};
    int count = 0;
    // Groups are stored from the lowest. Since value is below 10^16, count is at most 4.
    for (std::uint64_t rest = value; rest > 0; rest /= 10000) groups[static_cast<std::size_t>(count++)] = static_cast<int>(rest % 10000);
    std::string out;
    bool emitted = false;
    bool skippedSinceEmitted = false;
    for (int g = count - 1; g >= 0; --g) {
        const int group = groups[static_cast<std::size_t>(g)];
        // Worked values: 10005 has groups [5, 1] and reads 一万零五. 100001000 has groups [1000, 0,
        // 1]; the zero group sets skippedSinceEmitted, so the 1000 still gets 零: 一亿零一千. 120000
        // reads 十二万, with nothing for the trailing zero group.
        if (group == 0) {
            skippedSinceEmitted = emitted;
            continue;
        }
        // 零 where the reading jumps over zeros: a short group, or a whole group of zeros skipped before it.
        if (emitted && (group < 1000 || skippedSinceEmitted)) out += "零";
        out += fourDigitChunk(group, !emitted);
        out += groupUnits[static_cast<std::size_t>(g)];
        emitted = true;
        skippedSinceEmitted = false;
    }
    return out;
}

std::string intToHanzi(std::string_view text) {
    const auto value = TextCharacters::parseInteger(text);
    // When parseInteger gives no value, the digits are left as they were.
    return value ? MandarinNumberNormalizer::cardinal(*value) : std::string(text);
}

struct Rule {
    platform::text::Regex pattern;
    Transform transform;
};

Rule rule(const char* pattern, Transform transform) {
    // A bad pattern fails on the first call to pipeline(), which builds the list once, and the
    // error names the pattern.
    try {
        return Rule{platform::text::Regex(pattern), std::move(transform)};
    } catch (const std::exception&) {
        throw std::logic_error(std::string("MandarinNumberNormalizer: invalid regex ") + pattern);
    }
}

std::string applyRule(const Rule& rule, std::string_view text) {
    return rule.pattern.replaceAll(text, [&](const platform::text::RegexMatch& match) {
        Captures captures;
        captures.reserve(match.groups.size());
        // Groups that did not match become empty strings, so capture indices stay fixed for every
        // transform.
        for (const auto& group : match.groups) captures.push_back(group.matched ? group.text : std::string());
        return rule.transform(captures);
    });
}

std::string date(const Captures& g) {
    return MandarinNumberNormalizer::digitString(g[1]) + "年" + intToHanzi(g[2]) + "月" + intToHanzi(g[3]) + "日";
}

// Order matters: each rule runs over the text the earlier ones produced. The specific shapes come
// first so that the bare \d+ rule does not read their digits first. For example, 50% becomes 百分之五十
// and 3/4 becomes 四分之三 before plain integers are handled.
const std::vector<Rule>& pipeline() {
    static const std::vector<Rule> rules = [] {
        using N = MandarinNumberNormalizer;
        std::vector<Rule> list;
        list.push_back(rule(R"((\d{4})年(\d{1,2})月(\d{1,2})[日号])", date));
        list.push_back(rule(R"((\d{4})年(\d{1,2})月)",
                            [](const Captures& g) { return N::digitString(g[1]) + "年" + intToHanzi(g[2]) + "月"; }));
        list.push_back(rule(R"((\d{4})[-/](\d{1,2})[-/](\d{1,2})\b)", date));
        list.push_back(rule(R"((\d{4})年)", [](const Captures& g) { return N::digitString(g[1]) + "年"; }));
        list.push_back(rule(R"((\d{1,2}):(\d{2}):(\d{2}))", [](const Captures& g) {
            return intToHanzi(g[1]) + "点" + intToHanzi(g[2]) + "分" + intToHanzi(g[3]) + "秒";
        }));
        list.push_back(rule(R"((\d{1,2}):(\d{2}))",
                            [](const Captures& g) { return intToHanzi(g[1]) + "点" + intToHanzi(g[2]) + "分"; }));
        list.push_back(rule(R"([¥￥](\d+(?:\.\d+)?))", [](const Captures& g) { return N::decimal(g[1]) + "元"; }));
        list.push_back(rule(R"(\$(\d+(?:\.\d+)?))", [](const Captures& g) { return N::decimal(g[1]) + "美元"; }));
        list.push_back(rule(R"(€(\d+(?:\.\d+)?))", [](const Captures& g) { return N::decimal(g[1]) + "欧元"; }));
        list.push_back(rule(R"(£(\d+(?:\.\d+)?))", [](const Captures& g) { return N::decimal(g[1]) + "英镑"; }));
        list.push_back(rule(R"((\d+(?:\.\d+)?)%)", [](const Captures& g) { return "百分之" + N::decimal(g[1]); }));
        list.push_back(rule(R"((\d+)/(\d+))",
                            [](const Captures& g) { return intToHanzi(g[2]) + "分之" + intToHanzi(g[1]); }));
        // Decimals run before integers; otherwise 3.14 would become two cardinals around a
        // leftover point.
        list.push_back(rule(R"(\d+\.\d+)", [](const Captures& g) { return N::decimal(g[0]); }));
        list.push_back(rule(R"(\d+)", [](const Captures& g) { return intToHanzi(g[0]); }));
        return list;
    }();
    return rules;
}

}  // namespace

std::string MandarinNumberNormalizer::normalize(std::string_view text) {
    std::string output(text);
    for (const auto& rule : pipeline()) output = applyRule(rule, output);
    return output;
}

std::string MandarinNumberNormalizer::cardinal(std::int64_t value) {
    if (value < 0) {
        // The magnitude in unsigned arithmetic, so that the most negative value has one too.
        return "负" + cardinalMagnitude(0 - static_cast<std::uint64_t>(value));
    }
    return cardinalMagnitude(static_cast<std::uint64_t>(value));
}

std::string MandarinNumberNormalizer::decimal(std::string_view text) {
    const auto point = text.find('.');
    const std::string_view integerPart = text.substr(0, point);
    const auto value = TextCharacters::parseInteger(integerPart);
    // An integer part that parseInteger cannot take, such as one that is too long, is read digit
    // by digit instead.
    const std::string integerWords = value ? cardinal(*value) : digitString(integerPart);
    if (point == std::string_view::npos) return integerWords;
    std::string fraction(text.substr(point + 1));
    while (fraction.size() >= 2 && fraction.back() == '0') fraction.pop_back();
    if (fraction.empty() || fraction == "0") return integerWords;
    return integerWords + "点" + digitString(fraction);
}

std::string MandarinNumberNormalizer::digitString(std::string_view text) {
    std::string out;
    for (const auto& character : MandarinText::characters(text)) {
        // Minus and point get their words. A single-scalar character whose numeric value is a
        // whole number from 0 to 9 becomes that digit, and any other character is dropped.
        if (character == "-") {
            out += "负";
        } else if (character == ".") {
            out += "点";
        } else if (platform::text::codePoints(character).size() == 1) {
            const auto value = platform::text::numericValue(MandarinText::firstScalar(character));
            if (value && *value >= 0 && *value <= 9 && *value == static_cast<int>(*value)) {
                out += digit(static_cast<int>(*value));
            }
        }
    }
    return out;
}

}  // namespace dorive
