#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::desktop::sway {

// sway's `set` variables as it reads them: each from its `set` on, a later `set` of the same name replacing it;
// at a `$` the longest name that fits, but for `\$` and `$$`. The names sit in a radix tree, so each `$` is looked up once, along the
// text as far as it agrees with some name, however many names there are and of whatever lengths.
class SwayVariables {
public:
    // `set <name> <value>`, the value as sway keeps it (its own variables already replaced). A name that is not
    // `$` and more (sway refuses it) or no value sets nothing.
    void set(std::string_view name, std::string value);

    // The text with each variable replaced by its value: nothing when the result would be longer than `most`.
    std::optional<std::string> expand(std::string_view text, std::size_t most) const;

private:
    struct Node {
        std::string label;                 // the bytes on the way in from the parent
        std::vector<std::uint32_t> children;
        std::int64_t value = -1;           // in values_, where a name ends here
    };

    // The longest name that starts `text`: its length and its value's place, or nothing.
    std::optional<std::pair<std::size_t, std::size_t>> longestName(std::string_view text) const;
    // The child of `node` whose label starts with `byte`.
    std::optional<std::uint32_t> childStarting(std::uint32_t node, char byte) const;

    std::vector<Node> nodes_{Node{}};
    std::vector<std::string> values_;
};

}  // namespace platform::desktop::sway
