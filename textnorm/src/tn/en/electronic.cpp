#include "tn/en/electronic.hpp"

#include <algorithm>
#include <array>
#include <unordered_set>
#include <vector>

#include "text/text.hpp"
#include "tn/en/number_words.hpp"

namespace textnorm::tn::en::electronic {

namespace {

using WordSet = std::unordered_set<std::string_view>;

// case_word upper-cases these whatever the flags are.
const WordSet& protocol_upper() {
    static const WordSet set = {"http", "https", "www", "ftp"};
    return set;
}
// As a final label these stay lower case even in explicit addresses.
const WordSet& gtld() {
    static const WordSet set = {"com", "org", "net", "edu", "gov", "mil", "int", "info", "biz", "io"};
    return set;
}
// Upper-cased in explicit addresses or as the final label; otherwise lower case.
const WordSet& cctld() {
    static const WordSet set = {"de", "fr", "it", "sm", "uk", "us", "ca", "au", "jp", "cn", "ru", "es",
                                "nl", "se", "no", "fi", "dk", "pl", "br", "in", "mx", "kr", "ch", "at",
                                "be", "pt", "gr", "ie", "cz", "hu", "ro", "tr", "za", "nz", "sg", "hk"};
    return set;
}
// Upper-cased in explicit addresses, including as pieces of a split run.
const WordSet& brand() {
    static const WordSet set = {"nvidia", "cuda", "dgx", "rtx", "basepod"};
    return set;
}
// Upper-cased only as the last piece of a remainder, right after "dot".
const WordSet& ext_upper() {
    static const WordSet set = {"html", "htm", "xml", "css", "json", "php", "asp", "sql"};
    return set;
}
// These are the only words split_run_together can cut a run into.
const WordSet& dictionary() {
    static const WordSet set = {"drive",   "sim",      "early",      "access",   "program", "rtx",
                                "developer", "basepod", "cuda",      "cv",       "enterprise", "services",
                                "nvidia",  "dgx",      "pro",        "help"};
    return set;
}

std::string joined(const std::vector<std::string>& pieces, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0) out += separator;
        out += pieces[i];
    }
    return out;
}

// "nvidiadeveloper" -> "NVIDIA developer": greedy longest dictionary prefixes; nothing unless two or more.
std::optional<std::string> split_run_together(std::string_view w) {
    std::vector<std::string> pieces;
    while (!w.empty()) {
        std::size_t length = w.size();
        while (length > 0 && !dictionary().contains(w.substr(0, length))) --length;
        if (length == 0) return std::nullopt;
        std::string_view piece = w.substr(0, length);
        pieces.push_back(brand().contains(piece) ? ascii_uppered(piece) : std::string(piece));
        w.remove_prefix(length);
    }
    if (pieces.size() < 2) return std::nullopt;
    return joined(pieces, " ");
}

// Characters with no word here are dropped by render_label.
std::optional<std::string_view> symbol_word(char c) {
    switch (c) {
        case '&': return "ampersand";
        case '+': return "plus";
        case '-': return "dash";
        case '_': return "underscore";
        case '~': return "tilde";
        default: return std::nullopt;
    }
}

// Only letter words joined by slashes, with no dot or '@': "Yes/No" -> "yes slash no". "and/or" is
// left for other readers.
std::optional<std::string> parse_slash_words(std::string_view t) {
    if (!contains(t, "/") || contains(t, ".") || contains(t, "@") || equals_ignoring_ascii_case(t, "and/or")) {
        return std::nullopt;
    }
    std::vector<std::string> parts;
    for (std::string_view part : split_at(t, '/')) {
        part = trim(part);
        if (!all_ascii_letters(part)) return std::nullopt;
        parts.push_back(ascii_lowered(part));
    }
    if (parts.size() < 2) return std::nullopt;
    return joined(parts, " slash ");
}

std::optional<std::string> parse_ipv4(std::string_view t) {
    auto parts = split_at(t, '.');
    if (parts.size() != 4) return std::nullopt;
    std::vector<std::string> spoken;
    for (std::string_view part : parts) {
        if (part.size() > 3 || !all_ascii_digits(part)) return std::nullopt;
        spoken.push_back(spell_digits(part));
    }
    return joined(spoken, " dot ");
}

// Text up to the first slash, or all of it when there is none.
std::string_view host_of(std::string_view text) { return text.substr(0, text.find('/')); }

}  // namespace

// Rules apply in this order: run splitting (explicit, non-final only), "jpg" to "jpeg", protocols,
// brands, country codes, then final-label rules. So an unknown final label "xyz" becomes "XYZ" in
// an explicit address but stays "xyz" in a bare domain.
std::string case_word(std::string_view word, bool explicit_address, bool final_label) {
    std::string w = ascii_lowered(word);
    if (explicit_address && !final_label) {
        if (auto split = split_run_together(w)) return *split;
    }
    if (w == "jpg") return "jpeg";
    if (protocol_upper().contains(w)) return ascii_uppered(w);
    if (explicit_address && brand().contains(w)) return ascii_uppered(w);
    if (cctld().contains(w)) return explicit_address || final_label ? ascii_uppered(w) : w;
    if (final_label) {
        if (gtld().contains(w)) return w;
        return explicit_address ? ascii_uppered(w) : w;
    }
    return w;
}

// A label of letters only keeps its final_label flag. In a mixed label such as "abc-12", the
// letter runs are never treated as final, each digit is its own word, and other characters are
// dropped: "abc dash one two".
std::string render_label(std::string_view label, bool explicit_address, bool final_label) {
    if (label.empty()) return {};
    if (all_ascii_letters(label)) return case_word(label, explicit_address, final_label);
    std::vector<std::string> pieces;
    for (std::size_t i = 0; i < label.size();) {
        if (is_ascii_letter(label[i])) {
            std::size_t end = i;
            while (end < label.size() && is_ascii_letter(label[end])) ++end;
            pieces.push_back(case_word(label.substr(i, end - i), explicit_address, false));
            i = end;
            continue;
        }
        if (is_ascii_digit(label[i])) {
            pieces.emplace_back(digit_word(label[i] - '0'));
        } else if (auto word = symbol_word(label[i])) {
            pieces.emplace_back(*word);
        }
        ++i;
    }
    return joined(pieces, " ");
}

std::string render_remainder(std::string_view text, bool explicit_address) {
    std::vector<std::string> pieces;
    std::string label;
    const auto flush = [&] {
        if (label.empty()) return;
        pieces.push_back(render_label(label, explicit_address, false));
        label.clear();
    };
    for (char c : text) {
        if (c == '.' || c == '/' || c == ':') {
            flush();
            pieces.emplace_back(c == '.' ? "dot" : c == '/' ? "slash" : "colon");
        } else {
            label += c;
        }
    }
    flush();
    // "index.html" -> "index dot HTML": an extension is only checked right after a dot.
    if (pieces.size() >= 2 && pieces[pieces.size() - 2] == "dot") {
        std::string extension = ascii_lowered(pieces.back());
        if (ext_upper().contains(extension)) pieces.back() = ascii_uppered(extension);
    }
    return joined(pieces, " ");
}

// Host labels are joined with "dot", and only the last one is the final label. The path after the
// first slash goes through render_remainder: "example.com/docs" -> "example dot com slash docs".
std::string render_domain_path(std::string_view text, bool explicit_address) {
    std::string_view host = host_of(text);
    auto labels = split_at(host, '.');
    std::vector<std::string> spoken;
    for (std::size_t i = 0; i < labels.size(); ++i) {
        spoken.push_back(render_label(labels[i], explicit_address, i + 1 == labels.size()));
    }
    std::string hostWords = joined(spoken, " dot ");
    if (host.size() == text.size()) return hostWords;
    return format("{} slash {}", {hostWords, render_remainder(text.substr(host.size() + 1), explicit_address)});
}

// Needs two or more non-empty labels, a final label of 2 to 4 letters, and a letter in some
// earlier label. So "3.14" and "1.2.ab" are not domains.
bool is_bare_domain(std::string_view text) {
    auto labels = split_at(host_of(text), '.');
    if (labels.size() < 2) return false;
    if (std::any_of(labels.begin(), labels.end(), [](std::string_view l) { return l.empty(); })) return false;
    std::string_view last = labels.back();
    if (last.size() < 2 || last.size() > 4 || !all_ascii_letters(last)) return false;
    return std::any_of(labels.begin(), labels.end() - 1, [](std::string_view l) {
        return std::any_of(l.begin(), l.end(), is_ascii_letter);
    });
}

std::optional<std::string> parse_email(std::string_view text) {
    std::size_t at = text.find('@');
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view local = text.substr(0, at);
    std::string_view domain = text.substr(at + 1);
    if (local.empty() || domain.empty() || contains(domain, "@")) return std::nullopt;
    std::vector<std::string> localWords;
    for (std::string_view piece : split_at(local, '.')) localWords.push_back(render_label(piece, true, false));
    return format("{} at {}", {joined(localWords, " dot "), render_domain_path(domain, true)});
}

std::optional<std::string> parse(std::string_view text) {
    std::string_view t = trim(text);
    if (t.empty()) return std::nullopt;
    const char first = t.front();
    const char last = t.back();
    if (!is_ascii_letter(first) && !is_ascii_digit(first)) return std::nullopt;
    if (!is_ascii_letter(last) && !is_ascii_digit(last) && last != '/') return std::nullopt;
    // Slash words are tried before the white-space test, because their parts are trimmed and may
    // have spaces around the slashes.
    if (auto r = parse_slash_words(t)) return r;
    if (split_white_space(t).size() != 1) return std::nullopt;  // white space inside
    if (auto r = parse_ipv4(t)) return r;
    // Any '@' commits the text to the e-mail reading; a failure there is not passed on to the
    // later readers.
    if (contains(t, "@")) return parse_email(t);
    const std::string lower = ascii_lowered(t);
    struct Scheme {
        std::string_view prefix;
        std::string_view word;
    };
    for (const auto& [prefix, word] : {Scheme{"https", "HTTPS"}, Scheme{"http", "HTTP"}, Scheme{"ftp", "FTP"},
                                       Scheme{"file", "file"}}) {
        // The scheme must be followed directly by a colon. The colon stays in the remainder and is
        // spoken.
        if (lower.starts_with(prefix) && lower.size() > prefix.size() && lower[prefix.size()] == ':') {
            return format("{} {}", {word, render_remainder(t.substr(prefix.size()), true)});
        }
    }
    if (lower.starts_with("www.")) return render_remainder(t, true);
    if (is_bare_domain(t)) return render_domain_path(t, false);
    return std::nullopt;
}

}  // namespace textnorm::tn::en::electronic
