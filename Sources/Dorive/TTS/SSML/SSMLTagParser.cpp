/*
 * Finds the phoneme, sub and say-as tags of a text with regular expressions and turns each into an
 * SSMLParsedTag with its byte range. parse sanitises the text and runs one pattern per tag kind
 * through collect. The callback given to collect reads attributes with attribute and drops a tag
 * that lacks its required one. All tags are finally sorted by start, last first. Each pattern is
 * compiled once, on first use, and then reused by every call.
 */
#include "Dorive/TTS/SSML/SSMLTagParser.hpp"

#include "Platform/Text/Regex.hpp"
#include "Platform/Text/Unicode.hpp"

#include <algorithm>
#include <optional>

namespace dorive::SSMLTagParser {

using platform::text::Regex;

namespace {

Regex caseInsensitive(std::string_view pattern) {
    Regex::Options options;
    options.caseInsensitive = true;
    return Regex(pattern, options);
}

const Regex& phonemePattern() {
    // The attribute part [^>]+ cannot hold '>' and the content [^<]* cannot hold '<', so a tag
    // with any markup inside its content does not match at all.
    static const Regex regex = caseInsensitive(R"(<phoneme\s+([^>]+)>([^<]*)</phoneme>)");
    return regex;
}
const Regex& subPattern() {
    static const Regex regex = caseInsensitive(R"(<sub\s+([^>]+)>([^<]*)</sub>)");
    return regex;
}
const Regex& sayAsPattern() {
    static const Regex regex = caseInsensitive(R"(<say-as\s+([^>]+)>([^<]*)</say-as>)");
    return regex;
}

// A value between single or double quotes after "name =", the first one found.
std::optional<std::string> attribute(const std::string& attributes, const char* name) {
    // Either quote may open or close a value, and the value stops at the first quote of either
    // kind. \b keeps "aph=" from matching the ph pattern.
    static const Regex ph = caseInsensitive(R"(\bph\s*=\s*["']([^"']*)["'])");
    static const Regex alphabet = caseInsensitive(R"(\balphabet\s*=\s*["']([^"']*)["'])");
    static const Regex alias = caseInsensitive(R"(\balias\s*=\s*["']([^"']*)["'])");
    static const Regex interpretAs = caseInsensitive(R"(\binterpret-as\s*=\s*["']([^"']*)["'])");
    static const Regex format = caseInsensitive(R"(\bformat\s*=\s*["']([^"']*)["'])");
    const std::string_view which(name);
    // Any name other than the first four selects the format pattern.
    const Regex& pattern = which == "ph"          ? ph
                           : which == "alphabet"  ? alphabet
                           : which == "alias"     ? alias
                           : which == "interpret-as" ? interpretAs
                                                  : format;
    const auto match = pattern.firstMatch(attributes);
    if (!match) return std::nullopt;
    // Group 1 is the text between the quotes; an empty value comes back as an empty string, not as
    // none.
    return (*match)[1].text;
}

// make returns the tag's type, or none to drop the match. The match's begin and end are byte
// offsets into text and give the half-open range of the whole tag.
template <typename Make>
void collect(const Regex& pattern, const std::string& text, std::vector<SSMLParsedTag>& tags, Make make) {
    for (const auto& match : pattern.allMatches(text)) {
        auto type = make(match[1].text, match[2].text);
        if (!type) continue;
        tags.push_back(SSMLParsedTag{std::move(*type), {match.begin(), match.end()}});
    }
}

}  // namespace

std::vector<SSMLParsedTag> parse(std::string_view input) {
    const std::string text = platform::text::sanitizeUtf8(input);
    std::vector<SSMLParsedTag> tags;
    collect(phonemePattern(), text, tags, [](const std::string& attributes, const std::string& content) {
        std::optional<SSMLParsedTag::TagType> type;
        if (auto ph = attribute(attributes, "ph")) {
            // An empty ph still yields a tag; only a missing ph drops it.
            type = SSMLParsedTag::Phoneme{attribute(attributes, "alphabet").value_or("ipa"), *ph, content};
        }
        return type;
    });
    collect(subPattern(), text, tags, [](const std::string& attributes, const std::string& content) {
        std::optional<SSMLParsedTag::TagType> type;
        if (auto alias = attribute(attributes, "alias")) type = SSMLParsedTag::Sub{*alias, content};
        return type;
    });
    collect(sayAsPattern(), text, tags, [](const std::string& attributes, const std::string& content) {
        std::optional<SSMLParsedTag::TagType> type;
        if (auto interpretAs = attribute(attributes, "interpret-as")) {
            // format stays none when absent, unlike a phoneme's alphabet, which defaults to "ipa".
            type = SSMLParsedTag::SayAs{*interpretAs, attribute(attributes, "format"), content};
        }
        return type;
    });
    // Descending starts let a caller splice tags in order without shifting a tag it has yet to
    // reach.
    std::stable_sort(tags.begin(), tags.end(), [](const SSMLParsedTag& a, const SSMLParsedTag& b) {
        return a.range.lowerBound > b.range.lowerBound;
    });
    return tags;
}

}  // namespace dorive::SSMLTagParser
