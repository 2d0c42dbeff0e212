#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace platform::net {

// The access token of a model-hub client: the first of its sources, in the order added, that yields a value.
// Sources are read anew at every find(), so a changed environment or token file is seen at once.
class TokenLookup {
public:
    // The value of an environment variable, when it is set.
    TokenLookup& variable(std::string name);
    // A token file's content without the line breaks and blanks that editors leave at its end; nothing for a
    // missing file (none given, absent, not a regular file, unreadable) or one that is not UTF-8.
    TokenLookup& file(std::optional<std::filesystem::path> path);

    // With emptyValueCounts, an empty value ends the search as the token; otherwise it is passed over.
    std::optional<std::string> find(bool emptyValueCounts) const;

    static std::optional<std::string> readTokenFile(const std::filesystem::path& path);

private:
    struct Variable {
        std::string name;
    };
    std::vector<std::variant<Variable, std::filesystem::path>> sources_;
};

}  // namespace platform::net
