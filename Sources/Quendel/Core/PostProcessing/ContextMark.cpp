/*
 * Builds the plain form of a context mark (a screenshot path quoted for a shell, or trimmed
 * clipboard text), the numbered bracket marker that stands in for it, and its JSON encoding with
 * the matching decoder. encode() writes the kind as an object with a single key whose payload sits
 * under "_0", and decode() accepts only that shape, throwing DecodingError with a message for each
 * mismatch.
 */
#include "Quendel/Core/PostProcessing/ContextMark.hpp"

#include "Platform/Text/Regex.hpp"
#include "Platform/Text/Unicode.hpp"
#include "Quendel/Core/PostProcessing/FileURL.hpp"

#include <nlohmann/json.hpp>

namespace quendel {

namespace pt = platform::text;

ContextMark ContextMark::screenshot(std::filesystem::path file, double offset) {
    return ContextMark{Screenshot{std::move(file)}, offset};
}

ContextMark ContextMark::clipboard(std::string text, double offset) {
    return ContextMark{Clipboard{std::move(text)}, offset};
}

const std::filesystem::path* ContextMark::screenshotFile() const {
    if (auto* shot = std::get_if<Screenshot>(&kind)) return &shot->file;
    return nullptr;
}

// Positions are 0-based and markers 1-based: position 0 gives marker 1, and markerPattern()
// captures that number between the brackets.
std::string ContextMark::marker(std::size_t position) {
    return "\u27E6" + std::to_string(position + 1) + "\u27E7";
}

const pt::Regex& ContextMark::markerPattern() {
    static const pt::Regex pattern("\u27E6(\\d+)\u27E7");
    return pattern;
}

namespace {

// Characters a shell reads specially, plus control and newline characters; any single one makes
// the whole path quoted.
bool needsQuoting(char32_t c) {
    switch (c) {
        case U' ': case U'\t': case U'\'': case U'"': case U'\\': case U'$': case U'`': case U'&': case U'|':
        case U';': case U'(': case U')': case U'<': case U'>': case U'*': case U'?': case U'[': case U']':
        case U'{': case U'}': case U'!': case U'#':
            return true;
        default:
            // Line breaks and other control characters would end or alter the command line in a terminal.
            return pt::generalCategory(c) == pt::GeneralCategory::control || pt::isNewline(c);
    }
}

}  // namespace

// A path without such characters is returned unchanged. Otherwise it is wrapped in single quotes
// and each quote becomes close, escaped quote, reopen: it's gives 'it'\''s'. Scanning bytes for
// the quote is enough, since no byte of a multibyte UTF-8 character equals it.
std::string shellQuotedPath(const std::string& path) {
    bool quote = false;
    for (char32_t c : pt::codePoints(path)) {
        if (needsQuoting(c)) {
            quote = true;
            break;
        }
    }
    if (!quote) return path;
    std::string out = "'";
    for (char c : path) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    out += '\'';
    return out;
}

// Clipboard text is trimmed here but encode() keeps it untrimmed.
std::string ContextMark::inserted() const {
    if (auto* shot = std::get_if<Screenshot>(&kind)) return shellQuotedPath(shot->file.string());
    return pt::trimmed(std::get<Clipboard>(kind).text);
}

nlohmann::json ContextMark::encode() const {
    nlohmann::json kindJson;
    if (auto* shot = std::get_if<Screenshot>(&kind)) {
        kindJson["screenshot"] = {{"_0", fileURLString(shot->file)}};
    } else {
        kindJson["clipboard"] = {{"_0", std::get<Clipboard>(kind).text}};
    }
    return {{"kind", kindJson}, {"offset", offset}};
}

namespace {

// Throws only when the key is absent; type checks are left to the caller.
const nlohmann::json& member(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end()) throw ContextMark::DecodingError(std::string("No value associated with key \"") + key + "\".");
    return *it;
}

std::string stringPayload(const nlohmann::json& caseObject) {
    if (!caseObject.is_object()) throw ContextMark::DecodingError("Expected to decode a keyed record but found another value.");
    const nlohmann::json& payload = member(caseObject, "_0");
    if (!payload.is_string()) throw ContextMark::DecodingError("Expected to decode String but found another value.");
    return payload.get<std::string>();
}

}  // namespace

// Both kind and offset must be present before their types are checked; a kind object with both
// keys or neither is rejected, and a screenshot payload must be a file URL that converts to a
// path.
ContextMark ContextMark::decode(const nlohmann::json& json) {
    if (!json.is_object()) throw DecodingError("Expected to decode a keyed record but found another value.");
    const nlohmann::json& kindJson = member(json, "kind");
    const nlohmann::json& offsetJson = member(json, "offset");
    if (!offsetJson.is_number()) throw DecodingError("Expected to decode Double but found another value.");
    if (!kindJson.is_object()) throw DecodingError("Expected to decode a keyed record but found another value.");
    bool hasShot = kindJson.contains("screenshot");
    bool hasClip = kindJson.contains("clipboard");
    if (hasShot == hasClip) throw DecodingError("Invalid number of keys found, expected one.");
    double offset = offsetJson.get<double>();
    if (hasClip) return clipboard(stringPayload(kindJson.at("clipboard")), offset);
    std::string url = stringPayload(kindJson.at("screenshot"));
    auto path = pathFromFileURL(url);
    if (!path) throw DecodingError("The screenshot is not a file URL: " + url);
    return screenshot(*path, offset);
}

}  // namespace quendel
