/*
 * User rules are held in one lazily built list: a vector in insertion order, plus a map from
 * lower-cased key to vector index so that a lookup avoids a walk. Adding, removing and clearing
 * take the lock exclusively, while counting and lookups share it. Every writer keeps the map an
 * exact index of the vector.
 */
#include "custom_rules.hpp"

#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "text/text.hpp"

namespace textnorm::custom_rules {

namespace {

// The ordered list, and an index by key so that a lookup does not walk every rule. Keys are unique, so the first
// rule with a key is the only one.
struct RuleList {
    std::shared_mutex lock;
    std::vector<std::pair<std::string, std::string>> rules;
    std::unordered_map<std::string, std::size_t> positions;

    // Erasing shifts every later rule down by one, so all indices are rebuilt: removing index 1 of
    // three moves the third rule to 1.
    void reindex() {
        positions.clear();
        for (std::size_t i = 0; i < rules.size(); ++i) positions.emplace(rules[i].first, i);
    }
};

RuleList& CUSTOM_RULES() {
    static RuleList list;
    return list;
}

}  // namespace

void add_rule(std::string_view spoken, std::string_view written) {
    std::string key = to_lower(spoken);
    RuleList& list = CUSTOM_RULES();
    std::unique_lock guard(list.lock);
    // An existing key keeps its place in the order; only its written text changes.
    if (auto it = list.positions.find(key); it != list.positions.end()) {
        list.rules[it->second].second.assign(written);
        return;
    }
    // The index is recorded before the append, so `rules.size()` is the new rule's position. The
    // key is copied into the map before it is moved into the vector.
    list.positions.emplace(key, list.rules.size());
    list.rules.emplace_back(std::move(key), std::string(written));
}

bool remove_rule(std::string_view spoken) {
    std::string key = to_lower(spoken);
    RuleList& list = CUSTOM_RULES();
    std::unique_lock guard(list.lock);
    auto it = list.positions.find(key);
    if (it == list.positions.end()) return false;
    list.rules.erase(list.rules.begin() + static_cast<std::ptrdiff_t>(it->second));
    list.reindex();
    return true;
}

void clear_rules() {
    RuleList& list = CUSTOM_RULES();
    std::unique_lock guard(list.lock);
    list.rules.clear();
    list.positions.clear();
}

std::size_t rule_count() {
    RuleList& list = CUSTOM_RULES();
    std::shared_lock guard(list.lock);
    return list.rules.size();
}

// The lookup key is lower-cased and trimmed, but stored keys are untrimmed, so a rule added with
// outer spaces never matches.
std::optional<std::string> parse(std::string_view text) {
    std::string lowered = to_lower(text);
    std::string key(trim(lowered));
    RuleList& list = CUSTOM_RULES();
    std::shared_lock guard(list.lock);
    if (list.rules.empty()) return std::nullopt;
    auto it = list.positions.find(key);
    if (it == list.positions.end()) return std::nullopt;
    // The written text is copied while the shared lock is still held, so no reference into the
    // list escapes.
    return list.rules[it->second].second;
}

}  // namespace textnorm::custom_rules
