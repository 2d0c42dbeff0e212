/*
 * Turns sway's configuration text into one command per line, following its include commands into
 * files, with the words of the blocks they sit in put before the commands and sway's variables
 * replaced. ConfigurationReading holds one pass: read starts the main text, readText splits lines
 * and blocks, take replaces variables, and include and readFile bring other files into the same
 * pass. That pass shares one set of variables, the files already read and the byte, file and
 * include counts. The first failure stops the reading and leaves its reason, with no commands.
 * Words splits arguments as sway quotes them, and isCommand compares command names without regard
 * to case.
 */
#include "Platform/Desktop/Sway/SwayConfigReader.hpp"

#include "Platform/Desktop/Sway/SwayIncludeExpansion.hpp"
#include "Platform/Desktop/Sway/SwayVariables.hpp"
#include "Platform/Files/Files.hpp"

#include <algorithm>
#include <cctype>
#include <optional>
#include <vector>

namespace platform::desktop::sway {

namespace {

namespace fs = std::filesystem;

// No include's argument names longer paths once sway's variables are replaced.
constexpr std::size_t longestPath = 4096;

// Only spaces and tabs part arguments; trimmed also drops carriage returns, vertical tabs and form
// feeds at the ends.
constexpr std::string_view argumentBlanks = " \t";

// The text without blanks at either end, for example "  bindsym a b \r" gives "bindsym a b"; a
// line of only blanks gives an empty view.
std::string_view trimmed(std::string_view text) {
    constexpr std::string_view space = " \t\r\v\f";
    const std::size_t begin = text.find_first_not_of(space);
    if (begin == std::string_view::npos) return {};
    return text.substr(begin, text.find_last_not_of(space) + 1 - begin);
}

bool isCommentOrBlank(std::string_view line) {
    const std::string_view text = trimmed(line);
    return text.empty() || text.front() == '#';
}

// Whether the command ends in a brace that is an argument of its own: only that opens a block (one glued to the
// last word is part of it).
bool endsInBrace(std::string_view command) {
    // "mode resize {" and "{" open a block, but "mode resize{" does not: the brace must follow a
    // space or tab, or stand alone.
    return !command.empty() && command.back() == '{' &&
           (command.size() == 1 || argumentBlanks.find(command[command.size() - 2]) != std::string_view::npos);
}

// One reading of a configuration: the commands so far, the files read and what could not be.
class ConfigurationReading {
public:
    ConfigurationReading(const SwayConfigSource& source, const SwayConfigReader::Limits& limits) : source_(source), limits_(limits) {}

    SwayConfigReader::Reading read(std::string_view mainText) {
        // The main text counts against the same byte limit as every included file, through bytes_.
        if (mainText.size() > limits_.bytes) {
            fail("it is larger than " + std::to_string(limits_.bytes) + " bytes");
        } else {
            bytes_ = mainText.size();
            std::optional<fs::path> folder;
            if (source_.mainFile) {
                folder = source_.mainFile->parent_path();
                std::error_code error;
                // The main file's resolved path is kept so that an include naming it again is
                // skipped rather than read twice.
                if (const fs::path real = fs::canonical(*source_.mainFile, error); !error) read_.push_back(real);
            }
            readText(mainText, folder, 0);
        }
        // A failed reading gives no commands at all, so a caller never works from part of a
        // configuration.
        if (!reading_.unreadable.empty()) reading_.commands.clear();
        return std::move(reading_);
    }

private:
    bool fail(std::string why) {
        reading_.unreadable = std::move(why);
        return false;
    }

    // The commands of one file's text, in place; false once something could not be read. Blocks are the
    // file's own, as sway keeps them.
    bool readText(std::string_view text, const std::optional<fs::path>& folder, std::size_t depth) {
        // Each entry is the full prefix of its block, outer blocks included, so only the innermost
        // entry is joined to a command.
        std::vector<std::string> blocks;
        std::size_t start = 0;
        const auto nextLine = [&]() -> std::optional<std::string_view> {
            if (start >= text.size()) return std::nullopt;
            const std::size_t end = std::min(text.find('\n', start), text.size());
            const std::string_view line = text.substr(start, end - start);
            start = end + 1;
            return line;
        };
        // A brace alone on the next line that is not blank opens a block too; it is taken then. A comment
        // between them ends the looking: the command stands alone.
        const auto braceFollows = [&] {
            const std::size_t before = start;
            while (const auto line = nextLine()) {
                if (trimmed(*line) == "{") return true;
                if (!trimmed(*line).empty()) break;
            }
            start = before;
            return false;
        };
        while (const auto physical = nextLine()) {
            if (isCommentOrBlank(*physical)) continue;
            std::string line(*physical);
            // A line ending in a backslash is joined to the next without the backslash; at the end
            // of the text the backslash is dropped and nothing is joined.
            while (!line.empty() && line.back() == '\\') {
                line.pop_back();
                const auto more = nextLine();
                if (!more) break;
                line += *more;
            }
            const std::string_view command = trimmed(line);
            // A closing brace ends the innermost block; one with no block open is ignored.
            if (command == "}") {
                if (!blocks.empty()) blocks.pop_back();
                continue;
            }
            // Inside "mode resize {", the line "bindsym Left resize shrink" becomes "mode resize
            // bindsym Left resize shrink".
            std::string whole = blocks.empty() ? std::string(command) : blocks.back() + " " + std::string(command);
            if (whole.size() > limits_.bytes)
                return fail("a command of it, its blocks opened, is larger than " + std::to_string(limits_.bytes) + " bytes");
            const bool opens = endsInBrace(whole);
            // "mode resize {" leaves "mode resize" as the prefix of the block it opens.
            if (opens) whole = std::string(trimmed(std::string_view(whole).substr(0, whole.size() - 1)));
            if (opens || braceFollows()) {
                if (blocks.size() >= limits_.depth)
                    return fail("its blocks are nested more than " + std::to_string(limits_.depth) + " deep");
                blocks.push_back(std::move(whole));
                continue;
            }
            if (!take(whole, folder, depth)) return false;
        }
        return true;
    }

    // One command, its variables replaced as sway replaces them: in the whole command, its name too, but for
    // the name a `set` sets (whether it came with the command's name, from a variable, or after it).
    bool take(const std::string& command, const std::optional<fs::path>& folder, std::size_t depth) {
        // The room left under the byte limit. The check before each append keeps the commands
        // within the limit, so this subtraction cannot wrap.
        const std::size_t room = limits_.bytes - reading_.commands.size();
        const auto tooLarge = [&] { return fail("its commands are larger than " + std::to_string(limits_.bytes) + " bytes"); };
        SwayConfigReader::Words words(command);
        // Only the first word is replaced at first, so a variable that stands for "set" is still
        // taken as a set.
        std::optional<std::string> replaced = variables_.expand(words.next(), room);
        if (!replaced) return tooLarge();
        SwayConfigReader::Words head(*replaced);
        if (SwayConfigReader::isCommand(head.next(), "set")) {
            std::string variable(head.next());
            std::string value(head.rest());
            // With "set" as the whole first word, the variable's name is the next word of the
            // command as written, never replaced.
            if (variable.empty()) variable = words.next();
            const auto rest = variables_.expand(words.rest(), room);
            if (!rest) return tooLarge();
            value += (value.empty() || rest->empty() ? "" : " ") + *rest;
            *replaced = "set " + variable + (value.empty() ? "" : " " + value);
            variables_.set(variable, std::move(value));
        } else {
            // An include's argument is replaced like any other command. The include itself is not
            // kept among the commands: the commands of its files take its place.
            replaced = variables_.expand(command, room);
            if (!replaced) return tooLarge();
            SwayConfigReader::Words replacedWords(*replaced);
            if (SwayConfigReader::isCommand(replacedWords.next(), "include"))
                return include(replacedWords.rest(), folder, depth);
        }
        // The one extra byte is the line's newline.
        if (replaced->size() + 1 > room) return tooLarge();
        reading_.commands.append(*replaced).push_back('\n');
        return true;
    }

    bool include(std::string_view arguments, const std::optional<fs::path>& folder, std::size_t depth) {
        // Every include counts, even one that names nothing or a missing file.
        if (++includes_ > limits_.includes) return fail("it has more than " + std::to_string(limits_.includes) + " includes");
        SwayConfigReader::Words words(arguments);
        std::string_view argument = words.next();
        // sway refuses an include of no argument or of more than one: it includes nothing.
        if (argument.empty() || !words.next().empty()) return true;
        // Matching outer quotes are removed: "'~/my config'" names ~/my config.
        if (argument.size() >= 2 && (argument.front() == '"' || argument.front() == '\'') && argument.back() == argument.front())
            argument = argument.substr(1, argument.size() - 2);
        if (argument.size() > longestPath)
            return fail("the include \"" + std::string(argument.substr(0, 64)) + "...\" is longer than any path");
        // The files still allowed, clamped at zero once the count has reached the limit.
        const std::size_t filesLeft = limits_.files - std::min(files_, limits_.files);
        const auto expansion = SwayIncludeExpansion::of(argument, folder, source_.environment, filesLeft, limits_.folderEntries);
        if (!expansion.unresolvable.empty()) return fail(expansion.unresolvable);
        for (const fs::path& path : expansion.paths)
            if (!readFile(path, depth + 1)) return false;
        return true;
    }

    bool readFile(const fs::path& path, std::size_t depth) {
        std::error_code error;
        const fs::path real = fs::canonical(path, error);
        // sway includes nothing where nothing is found.
        if (error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory) return true;
        if (error) return fail("the included file " + path.string() + " cannot be found: " + error.message());
        // Each file is read once, which also ends include cycles.
        if (std::find(read_.begin(), read_.end(), real) != read_.end()) return true;  // each file once
        const fs::file_status status = fs::status(real, error);
        if (error) return fail("the included file " + real.string() + " cannot be read: " + error.message());
        if (fs::is_directory(status)) return true;  // sway reads nothing from a folder
        if (!fs::is_regular_file(status)) return fail("the included " + real.string() + " is not a file");
        // The main file is at depth 0 and each include adds one; the same depth limit bounds
        // nested blocks.
        if (depth > limits_.depth)
            return fail("its includes are nested more than " + std::to_string(limits_.depth) + " deep");
        if (++files_ > limits_.files) return fail("it includes more than " + std::to_string(limits_.files) + " files");
        // A file's size is checked before reading so that a large file fails without being read;
        // the reading itself is bounded by the bytes that remain as well.
        if (const auto size = fs::file_size(real, error); !error && size > limits_.bytes - bytes_)
            return fail("it is larger than " + std::to_string(limits_.bytes) + " bytes with " + real.string());
        std::string text;
        try {
            text = files::readText(real, limits_.bytes - bytes_);
        } catch (const files::FileError& problem) {
            return fail("the included file " + real.string() + " cannot be read: " + problem.reason());
        }
        bytes_ += text.size();
        // Recorded only after its text was read, so a file that failed to read is not taken as
        // read.
        read_.push_back(real);
        // Relative includes inside an included file are resolved from that file's own folder.
        return readText(text, real.parent_path(), depth);
    }

    // References: the source and limits must outlive this object, which read() creates and uses
    // within one call.
    const SwayConfigSource& source_;
    const SwayConfigReader::Limits& limits_;
    SwayVariables variables_;
    std::vector<fs::path> read_;            // the files read, resolved
    std::size_t bytes_ = 0;
    std::size_t files_ = 0;
    std::size_t includes_ = 0;
    SwayConfigReader::Reading reading_;
};

}  // namespace

SwayConfigReader::Reading SwayConfigReader::read(std::string_view mainText, const SwayConfigSource& source,
                                                 const Limits& limits) {
    return ConfigurationReading(source, limits).read(mainText);
}

std::string_view SwayConfigReader::Words::next() {
    // Blanks before the word are skipped. A word ends at the first space or tab outside quotes, a
    // backslash keeps the character after it, and the quotes stay in the word: `a "b c" d` gives
    // `a`, `"b c"` and `d`, then empty views.
    at_ = std::min(text_.find_first_not_of(argumentBlanks, at_), text_.size());
    const std::size_t begin = at_;
    char quote = 0;
    while (at_ < text_.size()) {
        const char c = text_[at_];
        if (!quote && argumentBlanks.find(c) != std::string_view::npos) break;
        if (c == '\\' && at_ + 1 < text_.size()) {
            at_ += 2;
            continue;
        }
        if (quote && c == quote) quote = 0;
        else if (!quote && (c == '"' || c == '\'')) quote = c;
        ++at_;
    }
    return text_.substr(begin, at_ - begin);
}

// The rest of the text from the next word on, untouched and not consumed.
std::string_view SwayConfigReader::Words::rest() const {
    return text_.substr(std::min(text_.find_first_not_of(argumentBlanks, at_), text_.size()));
}

bool SwayConfigReader::isCommand(std::string_view word, std::string_view name) {
    // Letters are compared without case, so "BindSym" is "bindsym"; a word of another length never
    // matches.
    return word.size() == name.size() && std::equal(word.begin(), word.end(), name.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
           });
}

}  // namespace platform::desktop::sway
