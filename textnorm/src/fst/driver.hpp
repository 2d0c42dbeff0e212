#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fst/Grammar.hpp"

// The tagged-token driver shared by the grammar normalisers: the tagging grammar marks up the text as tokens of
// fields, each token is spoken by the verbalising grammar in the first field order it accepts, and the spoken
// tokens are joined, tidied, post-processed and given back the input's spacing around punctuation.
namespace textnorm::grammar::driver {

struct Field;
using Fields = std::vector<Field>;

// A field's value: a quoted text, a nested list of fields, or the order marker ("preserve_order").
struct Val {
    enum class Kind { text, fields, preserveOrder };
    Kind kind = Kind::text;
    std::string text;
    Fields fields;

    bool operator==(const Val&) const = default;
};

struct Field {
    std::string key;
    Val value;

    bool operator==(const Field&) const = default;
};

// Reads the tag syntax: keys of ASCII letters, digits and "_"; `key: "text"`, `key { ... }`, a bare key (a nested
// list read from where it stands), and `preserve_order: true`. Parsing stops where no key can be read; what was
// read until then is kept. Nesting deeper than `kMaxDepth` stops parsing as well.
class TagParser {
public:
    static constexpr std::size_t kMaxDepth = 64;

    explicit TagParser(std::string_view text);

    // The list of fields from the current position: the top-level tokens when called first.
    Fields fields();

private:
    void skip_white_space();
    std::string read_key();
    std::string read_text_value();
    bool at(char32_t c) const { return position_ < characters_.size() && characters_[position_] == c; }

    std::vector<char32_t> characters_;
    std::size_t position_ = 0;
};

// Every ordering of the fields, the given order first, then in lexicographic order of their given positions.
std::vector<Fields> perms(const Fields& fields);

// The serialisations of a list of fields one at a time, in order: for each ordering of the list (only the given
// one when a field is "preserve_order"), every combination of its nested lists' serialisations. Text fields read
// `key: "value" `, the marker `key: true `, nested lists ` key { ... } `.
class Serialisations {
public:
    explicit Serialisations(const Fields& fields);
    ~Serialisations();
    Serialisations(const Serialisations&) = delete;
    Serialisations& operator=(const Serialisations&) = delete;

    std::optional<std::string> next();

private:
    void start_ordering();
    bool start_nested_from(std::size_t position);
    std::string assemble() const;

    const Fields& fields_;
    bool preserveOrder_ = false;
    bool started_ = false;
    bool exhausted_ = false;
    std::vector<std::size_t> order_;
    std::vector<std::unique_ptr<Serialisations>> nested_;  // per position of the ordering; null for other fields
    std::vector<std::string> current_;
};

// At most `limit` serialisations, in order.
std::vector<std::string> permute(const Fields& fields, std::size_t limit);

// How many serialisations of one token are offered to the verbalising grammar before the token is given up.
constexpr std::size_t kSerialisationsPerToken = 5040;  // every order of seven fields

// The output's spaces around ASCII punctuation made to match the input's.
std::string post_process_punct(std::string_view input, std::string_view output);

// The spoken form of `text`; the text unchanged when the tagging grammar refuses it. Never fails.
std::string normalize(const Grammar& classify, const Grammar& verbalize, const Grammar* post, std::string_view text,
                      std::string_view separator);

}  // namespace textnorm::grammar::driver
