#pragma once

#include "Platform/Desktop/Sway/SwayConfigSource.hpp"

#include <cstddef>
#include <string>
#include <string_view>

namespace platform::desktop::sway {

// sway's configuration read as sway reads it, for what it binds: sway's answer to GET_CONFIG holds the main file
// only, so the files it includes are read here from the disk (relative to the including file, each once, as
// sway(5) says), with its blocks (`bindsym { ... }`, the text before the brace prepended to each line inside; the
// brace an argument of its own, or alone on the next line that is not blank), lines continued with a backslash,
// comments, its variables (replaced in each whole command, its name too, from their `set` on) and its commands
// in any case. What cannot be read whole (a file that cannot be read, an include that cannot be resolved, more
// than the limits allow) is said, not guessed: the caller must then take any key combination as possibly sway's.
class SwayConfigReader {
public:
    // The bounds of reading a configuration that comes from outside.
    struct Limits {
        std::size_t bytes = 16u << 20;  // all the text read, and all the commands the blocks and variables make of it
        std::size_t files = 256;        // files read, a pattern's matches included
        std::size_t depth = 16;         // includes within includes
        std::size_t includes = 4096;    // include commands
        std::size_t folderEntries = 1u << 16;  // entries of folders one include's patterns look through
    };

    struct Reading {
        // One a line, in sway's order, its variables replaced, each included file where its `include` stands.
        std::string commands;
        std::string unreadable;  // why the configuration could not be read whole; empty when it was
    };

    // `mainText` is the main file as sway last loaded it (its GET_CONFIG answer).
    static Reading read(std::string_view mainText, const SwayConfigSource& source, const Limits& limits);
    static Reading read(std::string_view mainText, const SwayConfigSource& source) { return read(mainText, source, Limits{}); }

    // The arguments of one command, one after another, as sway splits them: at blanks, a quoted stretch whole
    // (its quotes kept).
    class Words {
    public:
        explicit Words(std::string_view command) : text_(command) {}
        // The next argument; empty at the end.
        std::string_view next();
        // What follows the arguments taken so far, without its leading blanks.
        std::string_view rest() const;

    private:
        std::string_view text_;
        std::size_t at_ = 0;
    };

    // Whether the word is sway's command `name` (sway compares them as ASCII, ignoring case).
    static bool isCommand(std::string_view word, std::string_view name);
};

}  // namespace platform::desktop::sway
