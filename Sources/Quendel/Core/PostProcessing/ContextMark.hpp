#pragma once

#include "Platform/Concurrency/LocalizedError.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <filesystem>
#include <string>
#include <variant>

namespace platform::text {
class Regex;
}

namespace quendel {

// One item captured while the user dictated: a new screenshot file or new clipboard text, with the moment
// it was noticed. Marks are handed to the splicer sorted by offset; the mark at list position k is the one the
// masked text writes as ⟦k+1⟧.
struct ContextMark {
    // A new image or movie file in the screenshot folder.
    struct Screenshot {
        std::filesystem::path file;
        bool operator==(const Screenshot&) const = default;
    };
    // Text found on the clipboard, exactly as it was there (not trimmed).
    struct Clipboard {
        std::string text;
        bool operator==(const Clipboard&) const = default;
    };
    using Kind = std::variant<Screenshot, Clipboard>;

    Kind kind;
    double offset = 0;  // seconds since the recording began

    static ContextMark screenshot(std::filesystem::path file, double offset);
    static ContextMark clipboard(std::string text, double offset);

    bool isScreenshot() const { return std::holds_alternative<Screenshot>(kind); }
    // The screenshot's file, or null for a clipboard mark.
    const std::filesystem::path* screenshotFile() const;

    // What stands for the mark in the plain text: the clipboard text trimmed of white space and line breaks,
    // or the screenshot's path, single-quoted for a POSIX shell when it holds a character a shell (or a
    // terminal it is pasted into) would act on.
    std::string inserted() const;

    bool operator==(const ContextMark&) const = default;

    // The marker of the mark at list position `position` (from 0) in the masked text: "⟦", position + 1, "⟧".
    static std::string marker(std::size_t position);
    // Finds every marker-like "⟦digits⟧" in a masked text, the digits as group 1 (whether they name a mark is
    // the caller's to decide).
    static const platform::text::Regex& markerPattern();

    // The keyed JSON form: {"kind": {"clipboard": {"_0": text}}, "offset": 2.5}; a screenshot's payload is
    // its absolute file URL text. decode() throws DecodingError.
    nlohmann::json encode() const;
    static ContextMark decode(const nlohmann::json& json);

    class DecodingError : public platform::LocalizedError {
    public:
        using LocalizedError::LocalizedError;
    };
};

// A path as a POSIX shell word: unchanged when nothing in it needs quoting, otherwise in apostrophes with
// each apostrophe written as '\''.
std::string shellQuotedPath(const std::string& path);

}  // namespace quendel
