/*
 * Turns the tagging grammar's markup into spoken text. TagParser reads the markup into a tree of
 * fields. Serialisations writes a token back out in one field order after another, varying nested
 * lists odometer-style, and normalize offers these to the verbalising grammar until one is
 * accepted. The joined tokens are tidied and optionally post-processed, and post_process_punct
 * then copies the input's spacing around ASCII punctuation onto the result.
 */
#include "fst/driver.hpp"

#include <algorithm>
#include <numeric>

#include "text/text.hpp"

namespace textnorm::grammar::driver {

namespace {

bool is_key_character(char32_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool has_preserve_order(const Fields& fields) {
    return std::any_of(fields.begin(), fields.end(), [](const Field& f) { return f.key == "preserve_order"; });
}

std::string encode(char32_t c) {
    std::string out;
    append_utf8(out, c);
    return out;
}

// Only the space character is collapsed; a single leading or trailing space is kept.
std::string collapse_spaces(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == ' ' && !out.empty() && out.back() == ' ') continue;
        out += c;
    }
    return out;
}

std::vector<char32_t> code_points_of(std::string_view text) {
    std::vector<char32_t> characters;
    for (std::size_t position = 0; position < text.size();) characters.push_back(decode_utf8(text, position));
    return characters;
}

}  // namespace

// ---- Tag parsing

TagParser::TagParser(std::string_view text) : characters_(code_points_of(text)) {}

void TagParser::skip_white_space() {
    while (position_ < characters_.size() && is_white_space(characters_[position_])) ++position_;
}

std::string TagParser::read_key() {
    std::string key;
    while (position_ < characters_.size() && is_key_character(characters_[position_])) {
        key += static_cast<char>(characters_[position_++]);
    }
    return key;
}

// Called after the opening quote. The rest `it"s" name: ...` gives `it"s`, since only the second
// quote is followed by a space; with no such quote the value runs to the end of the input.
std::string TagParser::read_text_value() {
    // The value ends at a double quote that ends the input or is followed by a space; other quotes belong to it.
    std::string value;
    while (position_ < characters_.size()) {
        char32_t c = characters_[position_];
        if (c == '"' && (position_ + 1 == characters_.size() || characters_[position_ + 1] == ' ')) {
            ++position_;
            return value;
        }
        append_utf8(value, c);
        ++position_;
    }
    return value;
}

// Each turn either adds one field to the innermost open list or, when no key can be read, closes
// that list into its parent. A missing key with only the root open returns, so lists still open at
// the end are kept.
Fields TagParser::fields() {
    // Nested lists are kept on a stack of their own rather than the call stack: a bare key opens a list, so a
    // long run of them would otherwise recurse once per key.
    struct Open {
        std::string key;
        Fields fields;
    };
    std::vector<Open> open;
    open.push_back({});
    bool stopped = false;
    for (;;) {
        skip_white_space();
        std::string key;
        if (!stopped && position_ < characters_.size() && !at('}')) key = read_key();
        if (key.empty()) {
            if (open.size() == 1) return std::move(open.back().fields);
            Open closed = std::move(open.back());
            open.pop_back();
            skip_white_space();
            if (at('}')) ++position_;
            Val value{Val::Kind::fields, {}, std::move(closed.fields)};
            open.back().fields.push_back({std::move(closed.key), std::move(value)});
            continue;
        }
        skip_white_space();
        // The optional colon and the run of ASCII letters after it are skipped, whatever they
        // spell; only the marker is stored.
        if (key == "preserve_order") {
            if (at(':')) ++position_;
            skip_white_space();
            while (position_ < characters_.size() && characters_[position_] < 0x80 &&
                   is_ascii_letter(static_cast<char>(characters_[position_]))) {
                ++position_;
            }
            open.back().fields.push_back({std::move(key), {Val::Kind::preserveOrder, {}, {}}});
            continue;
        }
        if (at(':')) {
            ++position_;
            skip_white_space();
            if (at('"')) ++position_;
            open.back().fields.push_back({std::move(key), {Val::Kind::text, read_text_value(), {}}});
            continue;
        }
        // Any other key opens a nested list, brace or not: `date { day: "1" }` and `date day: "1"`
        // both give date holding day.
        if (at('{')) ++position_;
        // open counts the root too, so 64 levels nest below it. A 65th key is consumed but opens
        // nothing, and once stopped each later turn closes one list.
        if (open.size() > kMaxDepth) {
            stopped = true;  // too deep: parsing stops here, the lists read so far are closed
            continue;
        }
        open.push_back({std::move(key), {}});
    }
}

// ---- Orderings and serialisations

std::vector<Fields> perms(const Fields& fields) {
    // next_permutation from the sorted indices visits all n! orders once: three fields give 6, and
    // an empty list gives one empty ordering.
    std::vector<std::size_t> order(fields.size());
    std::iota(order.begin(), order.end(), 0);
    std::vector<Fields> orderings;
    do {
        Fields ordering;
        for (std::size_t i : order) ordering.push_back(fields[i]);
        orderings.push_back(std::move(ordering));
    } while (std::next_permutation(order.begin(), order.end()));
    return orderings;
}

Serialisations::Serialisations(const Fields& fields) : fields_(fields), preserveOrder_(has_preserve_order(fields)) {}

Serialisations::~Serialisations() = default;

void Serialisations::start_ordering() {
    nested_.clear();
    nested_.resize(order_.size());
    current_.assign(order_.size(), {});
    start_nested_from(0);
}

// Fresh nested serialisations for every position from `position` on, each at its first.
bool Serialisations::start_nested_from(std::size_t position) {
    for (std::size_t i = position; i < order_.size(); ++i) {
        const Field& field = fields_[order_[i]];
        if (field.value.kind != Val::Kind::fields) continue;
        nested_[i] = std::make_unique<Serialisations>(field.value.fields);
        current_[i] = *nested_[i]->next();  // every list has at least one serialisation
    }
    return true;
}

// With a: "1" then b holding x: "2", the text is `a: "1"  b { x: "2"  } `.
std::string Serialisations::assemble() const {
    std::string out;
    for (std::size_t i = 0; i < order_.size(); ++i) {
        const Field& field = fields_[order_[i]];
        switch (field.value.kind) {
            case Val::Kind::text:
                out += field.key + ": \"" + field.value.text + "\" ";
                break;
            case Val::Kind::preserveOrder:
                out += field.key + ": true ";
                break;
            case Val::Kind::fields:
                out += " " + field.key + " { " + current_[i] + " } ";
                break;
        }
    }
    return out;
}

// A list yields its orderings times the product of its nested lists' counts. Two text fields and a
// nested list of two give 3! × 2! = 12, or 2 if the outer list also holds the marker.
std::optional<std::string> Serialisations::next() {
    if (exhausted_) return std::nullopt;
    if (!started_) {
        started_ = true;
        order_.resize(fields_.size());
        std::iota(order_.begin(), order_.end(), 0);
        start_ordering();
        return assemble();
    }
    // The last nested list moves fastest; when every one has run through, the next ordering begins.
    for (std::size_t i = order_.size(); i-- > 0;) {
        if (!nested_[i]) continue;
        if (auto following = nested_[i]->next()) {
            current_[i] = std::move(*following);
            // Every list to the right starts over, so each combination appears once per ordering.
            start_nested_from(i + 1);
            return assemble();
        }
    }
    // Reached when no nested list has more. After the last order, or at once under preserve_order,
    // the sequence ends.
    if (preserveOrder_ || !std::next_permutation(order_.begin(), order_.end())) {
        exhausted_ = true;
        return std::nullopt;
    }
    start_ordering();
    return assemble();
}

std::vector<std::string> permute(const Fields& fields, std::size_t limit) {
    std::vector<std::string> out;
    Serialisations serialisations(fields);
    while (out.size() < limit) {
        auto next = serialisations.next();
        if (!next) break;
        out.push_back(std::move(*next));
    }
    return out;
}

// ---- Punctuation alignment

std::string post_process_punct(std::string_view inputText, std::string_view output) {
    std::string input(inputText);
    // Input `` counts as a double quote when the output has none, so it can be aligned with an
    // output '"'.
    if (contains(input, "``") && !contains(output, "``")) replace_all(input, "``", "\"");
    const std::vector<char32_t> in = code_points_of(input);
    std::vector<std::string> out;
    for (char32_t c : code_points_of(output)) out.push_back(encode(c));
    if (in.empty() || out.empty()) return collapse_spaces(output);

    for (char32_t mark = '!'; mark <= '~'; ++mark) {
        if (is_ascii_letter(static_cast<char>(mark)) || is_ascii_digit(static_cast<char>(mark))) continue;
        if (std::find(in.begin(), in.end(), mark) == in.end()) continue;
        const std::string markText = encode(mark);
        const auto inCount = std::count(in.begin(), in.end(), mark);
        const auto outCount = std::count(out.begin(), out.end(), markText);
        // With equal counts, occurrences are paired in order. Otherwise a pair is used only if a
        // neighbour matches, and an unmatched input occurrence is skipped while the same output
        // occurrence waits for the next one.
        const bool equal = inCount == outCount;
        const std::size_t lastIn = in.size() - 1;
        const std::size_t lastOut = out.size() - 1;
        std::size_t i = 0;
        std::size_t o = 0;
        for (;;) {
            auto inAt = std::find(in.begin() + static_cast<std::ptrdiff_t>(std::min(i, in.size())), in.end(), mark);
            if (inAt == in.end()) break;
            auto outAt = std::find(out.begin() + static_cast<std::ptrdiff_t>(std::min(o, out.size())), out.end(), markText);
            if (outAt == out.end()) break;
            o = static_cast<std::size_t>(outAt - out.begin());
            i = static_cast<std::size_t>(inAt - in.begin());
            const bool before = i > 0 && o > 0;
            const bool after = i < lastIn && o < lastOut;
            const bool valid = (before && out[o - 1] == encode(in[i - 1])) || (after && out[o + 1] == encode(in[i + 1]));
            if (!equal && !valid) {
                ++i;
                continue;
            }
            // Input `Hello , world`, output `hello, world`: the counts match, and the `o` piece
            // before the comma becomes `o ` since the input has a space there. The space after is
            // in both, so the result is `hello , world`.
            if (before) {
                // Pieces are emptied, not erased, so indexes into out stay valid during the walk.
                if (out[o - 1] == " " && in[i - 1] != ' ') {
                    out[o - 1].clear();
                } else if (out[o - 1] != " " && in[i - 1] == ' ') {
                    out[o - 1] += ' ';
                }
            }
            if (after) {
                if (out[o + 1] == " " && in[i + 1] != ' ') {
                    out[o + 1].clear();
                } else if (out[o + 1] != " " && in[i + 1] == ' ') {
                    out[o] += ' ';
                }
            }
            ++i;
            ++o;
        }
    }
    std::string joined;
    for (const auto& piece : out) joined += piece;
    return collapse_spaces(joined);
}

// ---- The driver

std::string normalize(const Grammar& classify, const Grammar& verbalize, const Grammar* post, std::string_view text,
                      std::string_view separator) {
    // Text the tagging grammar refuses comes back unchanged and unaligned.
    auto tagged = engine::apply(classify, text);
    if (!tagged) return std::string(text);
    Fields tokens = TagParser(*tagged).fields();
    std::string joined;
    for (std::size_t t = 0; t < tokens.size(); ++t) {
        if (t > 0) joined += separator;
        // As a one-field list the token keeps its key outside, and only its nested fields are
        // reordered, frozen by a preserve_order among them.
        Fields token = {tokens[t]};
        Serialisations serialisations(token);
        // The first serialisation the verbalising grammar accepts is kept. If none of the first
        // kSerialisationsPerToken is accepted, the token adds nothing, though its separator was
        // already written.
        for (std::size_t tried = 0; tried < kSerialisationsPerToken; ++tried) {
            auto serialised = serialisations.next();
            if (!serialised) break;
            if (auto spoken = engine::apply(verbalize, *serialised)) {
                joined += *spoken;
                break;
            }
        }
    }
    // Collapsing folds the doubled separator a dropped token leaves; trimming removes those at the
    // ends.
    std::string result(trim(collapse_spaces(joined)));
    if (post != nullptr) {
        // A text the post-processing grammar does not accept keeps its verbalised form.
        if (auto processed = engine::apply(*post, result)) result = std::move(*processed);
    }
    // Spaces before these marks are dropped, then post_process_punct restores those the input had
    // wherever a mark can be aligned.
    for (auto [from, to] : {std::pair{" .", "."}, {" ,", ","}, {" !", "!"}, {" ?", "?"}, {" ;", ";"}, {" :", ":"}}) {
        replace_all(result, from, to);
    }
    return post_process_punct(text, result);
}

}  // namespace textnorm::grammar::driver
