/*
 * Provides helpers for the Hub code: glob filtering, trimming, rounding, absolute path resolution,
 * sysctl-named host values cached per process, and JSON parsing. lastNaturalBoundary finds a cut
 * point in text that a caller's tokenizer still accepts. It splits the text into sentences and
 * grapheme clusters and uses the private character-class predicates below to judge sentence ends
 * and clause separators.
 */
#include "DadodizUroz/External/Hub/Extensions.hpp"

#include "Platform/Files/Files.hpp"
#include "Platform/System/Host.hpp"
#include "Platform/Text/Unicode.hpp"

#include <fnmatch.h>

#include <cmath>
#include <filesystem>
#include <fstream>

namespace dadodizuroz {

std::vector<std::string> matching(const std::vector<std::string>& elements, std::string_view glob) {
    const std::string pattern(glob);
    std::vector<std::string> matched;
    for (const auto& element : elements) {
        if (::fnmatch(pattern.c_str(), element.c_str(), 0) == 0) matched.push_back(element);
    }
    return matched;
}

// Example: trimmingFromEnd("a!!!", "!", 2) gives "a!". An empty character returns the text
// unchanged.
std::string trimmingFromEnd(std::string_view text, std::string_view character, int upto) {
    std::string result(text);
    if (character.empty()) return result;
    for (int removed = 0; removed < upto && result.ends_with(character); ++removed) {
        result.resize(result.size() - character.size());
    }
    return result;
}

// Example: rounded(3.14159f, 2) scales to about 314.159, rounds to 314 and divides back to about
// 3.14.
float rounded(float value, int places) {
    const float divisor = std::pow(10.0f, static_cast<float>(places));
    const float product = value * divisor;
    return std::round(product) / divisor;
}

std::string resolveAbsolutePath(std::string_view path) {
    std::string expanded(path);
    // Only "~" alone or "~/..." is expanded; "~name" stays a relative path.
    if (expanded == "~" || expanded.starts_with("~/")) {
        expanded = platform::files::homeDirectory().string() + expanded.substr(1);
    }
    if (expanded.starts_with("/")) return expanded;
    // If the current folder cannot be read, the path is empty, and the result is just the
    // normalized relative path.
    std::error_code error;
    return (std::filesystem::current_path(error) / expanded).lexically_normal().string();
}

namespace {

// The text must be exactly one code point, so a character carrying a combining mark never matches.
bool isIn(const std::string& character, std::initializer_list<std::u32string_view> set) {
    const auto points = platform::text::codePoints(character);
    if (points.size() != 1) return false;
    for (const auto& member : set) {
        if (member.size() == 1 && member[0] == points[0]) return true;
    }
    return false;
}

char32_t firstCodePoint(const std::string& character) {
    const auto points = platform::text::codePoints(character);
    return points.empty() ? 0 : points[0];
}

bool isWhitespaceCharacter(const std::string& character) {
    return platform::text::isWhitespace(firstCodePoint(character));
}

// Line feed, vertical tab, form feed, carriage return, next line, line separator and paragraph
// separator.
bool isLineBreak(const std::string& character) {
    switch (firstCodePoint(character)) {
        case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x85: case 0x2028: case 0x2029: return true;
        default: return false;
    }
}

bool isTerminator(const std::string& c) { return isIn(c, {U".", U"!", U"?", U"\u2026", U"\u3002", U"\uFF01", U"\uFF1F"}); }
bool isClauseSeparator(const std::string& c) { return isIn(c, {U",", U";", U":", U"-", U"\u2013"}); }
bool isCloser(const std::string& c) {
    return isIn(c, {U"\"", U"'", U"\u201D", U"\u2019", U")", U"]", U"}", U"\u00BB", U"\u300D"});
}

// A sentence that ends the text counts only when it is finished: a terminator before its trailing spaces and
// closers, or a line break among them.
bool isCompleteSentence(const std::string& sentence) {
    // Example: "Hi.\" " walks back past the space and the quote to ".", so it counts; "Hi" does
    // not, while "Hi\n" does because of the line break.
    const auto characters = platform::text::graphemeClusters(sentence);
    std::size_t end = characters.size();
    bool lineBreak = false;
    while (end > 0 && (isWhitespaceCharacter(characters[end - 1]) || isCloser(characters[end - 1]))) {
        if (isLineBreak(characters[end - 1])) lineBreak = true;
        --end;
    }
    if (lineBreak) return true;
    return end > 0 && isTerminator(characters[end - 1]);
}

}  // namespace

std::optional<std::string> lastNaturalBoundary(std::string_view text, int minTokenCount,
                                               const std::function<std::vector<int>(const std::string&)>& encode) {
    // The text is sanitized first, so every offset below refers to clean and candidates are cut
    // from it.
    const std::string clean = platform::text::sanitizeUtf8(text);
    const auto accepted = [&](const std::string& candidate) {
        return static_cast<std::int64_t>(encode(platform::text::trimmed(candidate)).size()) >= minTokenCount;
    };

    const auto sentences = platform::text::sentences(clean);
    std::vector<std::size_t> ends;
    std::size_t offset = 0;
    // Sentence byte lengths are summed into end offsets. Example: "One. " and "Two" give ends 5
    // and 8.
    for (const auto& sentence : sentences) ends.push_back(offset += sentence.size());
    // Walking from the last sentence back to the first returns the longest accepted prefix. Only
    // the final sentence can be skipped as unfinished.
    for (std::size_t i = sentences.size(); i-- > 0;) {
        if (i + 1 == sentences.size() && !isCompleteSentence(sentences[i])) continue;
        std::string candidate = clean.substr(0, ends[i]);
        if (accepted(candidate)) return candidate;
    }

    const auto characters = platform::text::graphemeClusters(clean);
    std::vector<std::size_t> characterEnds;
    offset = 0;
    for (const auto& character : characters) characterEnds.push_back(offset += character.size());
    for (std::size_t p = characters.size(); p >= 1; --p) {
        if (!isClauseSeparator(characters[p - 1])) continue;
        // A separator must be followed by white space or end the text, so "3,5" or "a-b" gives no
        // cut. The candidate keeps the separator.
        if (p != characters.size() && !isWhitespaceCharacter(characters[p])) continue;
        std::string candidate = clean.substr(0, characterEnds[p - 1]);
        if (accepted(candidate)) return candidate;
    }

    // Only an ASCII space is searched; the cut falls before it.
    const auto space = clean.rfind(' ');
    if (space == std::string::npos) return std::nullopt;
    std::string candidate = clean.substr(0, space);
    if (accepted(candidate)) return candidate;
    return std::nullopt;
}

namespace {

// The first line with a matching name wins. A file that cannot be opened gives the empty text.
std::string cpuinfoField(std::string_view name) {
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line)) {
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        if (platform::text::trimmed(line.substr(0, colon)) == name) return platform::text::trimmed(line.substr(colon + 1));
    }
    return {};
}

}  // namespace

std::string stringFromSysctl(std::string_view named) {
    if (named == "machdep.cpu.brand_string") return platform::host::cpuBrand();
    // Both keys give the same processor count.
    if (named == "machdep.cpu.core_count" || named == "machdep.cpu.thread_count") {
        return std::to_string(platform::host::processorCount());
    }
    if (named == "machdep.cpu.vendor") return cpuinfoField("vendor_id");
    if (named == "machdep.cpu.family") return cpuinfoField("cpu family");
    if (named == "hw.model") return platform::host::hardwareModel();
    return {};
}

// Each function-local static is computed on first call, with thread-safe initialization, and kept
// for the rest of the process.
const std::string& ProcessorInfo::processor() {
    static const std::string value = stringFromSysctl("machdep.cpu.brand_string");
    return value;
}
const std::string& ProcessorInfo::cores() {
    static const std::string value = stringFromSysctl("machdep.cpu.core_count");
    return value;
}
const std::string& ProcessorInfo::threads() {
    static const std::string value = stringFromSysctl("machdep.cpu.thread_count");
    return value;
}
const std::string& ProcessorInfo::vendor() {
    static const std::string value = stringFromSysctl("machdep.cpu.vendor");
    return value;
}
const std::string& ProcessorInfo::family() {
    static const std::string value = stringFromSysctl("machdep.cpu.family");
    return value;
}
const std::string& ProcessorInfo::hwModel() {
    static const std::string value = stringFromSysctl("hw.model");
    return value;
}

// Bytes are parsed as they are; malformed input throws nlohmann::json::parse_error.
nlohmann::json bomPreservingJsonObject(std::span<const std::uint8_t> data) {
    return nlohmann::json::parse(data.begin(), data.end());
}

}  // namespace dadodizuroz
