/*
 * Reads a model's token table and turns phoneme text, or whole token strings, into the text
 * encoder's ids. The constructor reads the file and checks that it is UTF-8. It splits the text
 * into lines and turns each line into one token-to-id entry, and it requires the pad token "_" to
 * be present. The two lookup overloads only read that map, so one tokenizer can serve concurrent
 * callers. Only the scalar overload reports symbols it drops.
 */
#include "Dorive/TTS/LuxTts/LuxTtsTokenizer.hpp"

#include "Dorive/Shared/AppLogger.hpp"
#include "Dorive/TTS/LuxTts/LuxTtsError.hpp"
#include "Platform/Files/Files.hpp"
#include "Platform/Text/Unicode.hpp"

#include <charconv>
#include <optional>
#include <set>

namespace dorive {

namespace {

// A function-local static, built on the first OOV warning and shared by every tokenizer in the
// process.
const AppLogger& luxTtsTokenizerLogger() {
    static const AppLogger shared("LuxTtsTokenizer");
    return shared;
}

// A whole decimal integer with an optional sign; anything else (a carriage return, a second tab) is no id.
std::optional<std::int64_t> parseId(std::string_view text) {
    // std::from_chars accepts a leading '-' but not a leading '+', so the '+' is stripped here. A
    // lone "+" becomes empty and is rejected below.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    std::int64_t value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    // The check that stop equals end rejects trailing characters. For example, "12\r" stops before
    // the '\r', so a CRLF file fails. An id too large for 64 bits gives result_out_of_range.
    if (text.empty() || error != std::errc() || stop != end) return std::nullopt;
    return value;
}

}  // namespace

LuxTtsTokenizer::LuxTtsTokenizer(const std::filesystem::path& tokensFile) {
    std::string text;
    try {
        text = platform::files::readText(tokensFile);
    } catch (const std::exception& error) {
        throw LuxTtsError::tokenizerFailed("cannot read " + tokensFile.string() + ": " + error.what());
    }
    if (!platform::text::isValidUtf8(text)) {
        throw LuxTtsError::tokenizerFailed("cannot read " + tokensFile.string() + ": the file is not UTF-8 text");
    }
    std::size_t start = 0;
    // The `<=` reads a last line that has no newline. For "a\t1" (size 3), stop becomes 3 and the
    // line is read. When the text ends in '\n', the last pass has start equal to size and gives an
    // empty line, which is skipped.
    while (start <= text.size()) {
        std::size_t stop = text.find('\n', start);
        if (stop == std::string::npos) stop = text.size();
        const std::string_view line = std::string_view(text).substr(start, stop - start);
        start = stop + 1;
        if (line.empty()) continue;
        // The first tab separates token from id, so a token can never contain a tab. A line that
        // starts with a tab maps the empty token.
        const std::size_t tab = line.find('\t');
        const auto id = tab == std::string_view::npos ? std::nullopt : parseId(line.substr(tab + 1));
        if (!id) throw LuxTtsError::tokenizerFailed("malformed tokens.txt line: " + std::string(line));
        const std::string token(line.substr(0, tab));
        // emplace does not overwrite, and a false second element means the token was already in
        // the map.
        if (!tokenToId_.emplace(token, *id).second) throw LuxTtsError::tokenizerFailed("duplicate token: " + token);
    }
    const auto pad = tokenToId_.find("_");
    if (pad == tokenToId_.end()) throw LuxTtsError::tokenizerFailed("tokens.txt has no pad token '_'");
    padId_ = pad->second;
}

std::vector<std::int64_t> LuxTtsTokenizer::tokenIds(std::string_view phonemes) const {
    std::vector<std::int64_t> ids;
    std::set<std::string> unknown;
    // Each code point is looked up on its own, so a table entry longer than one scalar never
    // matches here.
    for (const char32_t scalar : platform::text::codePoints(phonemes)) {
        const std::string symbol = platform::text::fromCodePoints({scalar});
        const auto found = tokenToId_.find(symbol);
        if (found != tokenToId_.end()) {
            ids.push_back(found->second);
        } else {
            unknown.insert(symbol);
        }
    }
    // The std::set removes repeats and sorts the names, so each call logs at most one warning.
    if (!unknown.empty()) {
        std::string list;
        for (const auto& symbol : unknown) list += (list.empty() ? "" : " ") + symbol;
        luxTtsTokenizerLogger().warning("Skipped OOV phoneme tokens: " + list);
    }
    return ids;
}

std::vector<std::int64_t> LuxTtsTokenizer::tokenIds(const std::vector<std::string>& tokens) const {
    std::vector<std::int64_t> ids;
    for (const auto& token : tokens) {
        if (const auto found = tokenToId_.find(token); found != tokenToId_.end()) ids.push_back(found->second);
    }
    return ids;
}

}  // namespace dorive
