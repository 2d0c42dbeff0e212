/*
 * Keeps sway's variables in a radix tree stored in one vector, node 0 being the root with an empty
 * label, and keeps their values in a second vector that nodes point into by index. set() walks the
 * tree by first bytes, splitting a node where a new name parts from its label. expand() scans text
 * for each `$` and asks longestName() for the longest stored name there, which walks the tree once
 * with childStarting() at each step.
 */
#include "Platform/Desktop/Sway/SwayVariables.hpp"

#include <algorithm>

namespace platform::desktop::sway {

std::optional<std::uint32_t> SwayVariables::childStarting(std::uint32_t node, char byte) const {
    // At most one child per byte value: a short list.
    for (std::uint32_t child : nodes_[node].children)
        if (nodes_[child].label.front() == byte) return child;
    return std::nullopt;
}

void SwayVariables::set(std::string_view name, std::string value) {
    if (name.size() < 2 || name.front() != '$' || value.empty()) return;
    std::uint32_t node = 0;
    // Each pass either adds the rest of the name as a new leaf and stops, or consumes the bytes
    // that a child's label shares with the name.
    while (!name.empty()) {
        const auto child = childStarting(node, name.front());
        if (!child) {
            nodes_.push_back(Node{std::string(name), {}, -1});
            nodes_[node].children.push_back(static_cast<std::uint32_t>(nodes_.size() - 1));
            node = static_cast<std::uint32_t>(nodes_.size() - 1);
            break;
        }
        const std::string& label = nodes_[*child].label;
        const std::size_t common = static_cast<std::size_t>(
            std::mismatch(label.begin(), label.end(), name.begin(), name.end()).first - label.begin());
        if (common < label.size()) {
            // The name parts from the label inside it: the shared bytes become a node of their own.
            Node shared{label.substr(0, common), {*child}, -1};
            nodes_[*child].label.erase(0, common);
            nodes_.push_back(std::move(shared));
            const auto sharedNode = static_cast<std::uint32_t>(nodes_.size() - 1);
            // The parent now reaches the old child through the shared node, whose label has been
            // cut to the bytes after the split. For example, with "$ab" stored, setting "$ac"
            // turns it into "$a" with child "b", and the next pass adds "c" under "$a".
            std::replace(nodes_[node].children.begin(), nodes_[node].children.end(), *child, sharedNode);
            node = sharedNode;
        } else {
            node = *child;
        }
        name.remove_prefix(common);
    }
    // A name set again finds its node already holding a value and overwrites that slot, so the
    // later set replaces the earlier value.
    if (nodes_[node].value < 0) {
        values_.push_back(std::move(value));
        nodes_[node].value = static_cast<std::int64_t>(values_.size() - 1);
    } else {
        values_[static_cast<std::size_t>(nodes_[node].value)] = std::move(value);
    }
}

std::optional<std::pair<std::size_t, std::size_t>> SwayVariables::longestName(std::string_view text) const {
    std::optional<std::pair<std::size_t, std::size_t>> longest;
    std::uint32_t node = 0;
    for (std::size_t at = 0;;) {
        // Records each node on the path that ends a name, so the last record is the longest. With
        // "$a" and "$ab" set, "$abc" gives length 3 and "$ax" gives 2.
        if (nodes_[node].value >= 0) longest.emplace(at, static_cast<std::size_t>(nodes_[node].value));
        if (at == text.size()) break;
        const auto child = childStarting(node, text[at]);
        // A label matched only in part ends the walk, since no name below it is spelled by the
        // text.
        if (!child || text.substr(at, nodes_[*child].label.size()) != nodes_[*child].label) break;
        at += nodes_[*child].label.size();
        node = *child;
    }
    return longest;
}

std::optional<std::string> SwayVariables::expand(std::string_view text, std::size_t most) const {
    std::string expanded;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t sign = std::min(text.find('$', at), text.size());
        // expanded never grows past most, so this subtraction does not wrap; a run of plain text
        // that would pass the limit ends the expansion.
        if (sign - at > most - expanded.size()) return std::nullopt;
        expanded.append(text.substr(at, sign - at));
        if (sign == text.size()) break;
        // sway keeps a `$` after a single backslash, and makes `$$` one `$`: neither starts a name. sway looks at
        // the line as replaced so far, so this looks at what is written.
        const std::size_t written = expanded.size();
        // With $mod set to Mod4, `\$mod` stays as written while `\\$mod` gives `\\Mod4`. A value
        // ending in one backslash also escapes a `$` that follows it.
        const bool escaped = written >= 1 && expanded[written - 1] == '\\' && !(written >= 2 && expanded[written - 2] == '\\');
        const bool doubled = !escaped && sign + 1 < text.size() && text[sign + 1] == '$';
        if (escaped || doubled) {
            if (expanded.size() == most) return std::nullopt;
            expanded += '$';
            at = sign + (doubled ? 2 : 1);
            continue;
        }
        // The value goes in as it stands and scanning resumes after the name in text, so a `$`
        // inside a value is not expanded again.
        if (const auto name = longestName(text.substr(sign))) {
            const std::string& value = values_[name->second];
            if (value.size() > most - expanded.size()) return std::nullopt;
            expanded += value;
            at = sign + name->first;
        } else {
            if (expanded.size() == most) return std::nullopt;
            expanded += '$';
            at = sign + 1;
        }
    }
    return expanded;
}

}  // namespace platform::desktop::sway
