/*
 * Looks for an access token in environment variables and token files, checked in the order they
 * were added; the first source with a value wins, and an empty value counts only when requested. A
 * file must be regular and valid UTF-8, and loses its trailing whitespace; failures reading it
 * count as no value.
 */
#include "Platform/Net/TokenLookup.hpp"

#include "Platform/Concurrency/LocalizedError.hpp"
#include "Platform/Files/Files.hpp"
#include "Platform/Text/Unicode.hpp"

#include <cstdlib>

namespace platform::net {

namespace fs = std::filesystem;

TokenLookup& TokenLookup::variable(std::string name) {
    sources_.emplace_back(Variable{std::move(name)});
    return *this;
}

TokenLookup& TokenLookup::file(std::optional<fs::path> path) {
    // An absent path adds no source, so callers can pass an optional location without checking it.
    if (path) sources_.emplace_back(std::move(*path));
    return *this;
}

std::optional<std::string> TokenLookup::readTokenFile(const fs::path& path) {
    std::error_code error;
    if (!fs::is_regular_file(path, error)) return std::nullopt;
    try {
        std::string text = files::readText(path);
        if (!text::isValidUtf8(text)) return std::nullopt;
        // Only trailing whitespace is removed; leading spaces stay part of the token.
        while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n' || text.back() == '\r')) {
            text.pop_back();
        }
        return text;
    } catch (const LocalizedError&) {
        return std::nullopt;
    }
}

std::optional<std::string> TokenLookup::find(bool emptyValueCounts) const {
    for (const auto& source : sources_) {
        std::optional<std::string> value;
        if (const auto* variable = std::get_if<Variable>(&source)) {
            if (const char* text = std::getenv(variable->name.c_str())) value = text;
        } else {
            value = readTokenFile(std::get<fs::path>(source));
        }
        if (value && (emptyValueCounts || !value->empty())) return value;
    }
    return std::nullopt;
}

}  // namespace platform::net
