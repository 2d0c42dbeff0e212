#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// The user's spoken-to-written replacement rules: one process-wide ordered list behind a reader-writer lock.
// Keys are stored lower-cased (full Unicode mapping) and untrimmed; a rule matches only the whole, lower-cased,
// trimmed text handed to the lookup.
namespace textnorm::custom_rules {

void add_rule(std::string_view spoken, std::string_view written);
bool remove_rule(std::string_view spoken);
void clear_rules();
std::size_t rule_count();

std::optional<std::string> parse(std::string_view text);

}  // namespace textnorm::custom_rules
