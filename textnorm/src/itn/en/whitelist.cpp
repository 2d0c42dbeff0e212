/*
 * Rewrites fixed spoken phrases into written forms from one ordered table. Entries marked
 * whole-text-only answer only when the whole trimmed text, in any letter case, is the phrase. The
 * other entries each replace their first whole-word occurrence in a working copy, one entry after
 * another, so each later entry searches the text as the earlier ones left it. parse_phrase uses
 * the same table, but only for a text that is exactly one phrase.
 */
#include "itn/en/whitelist.hpp"

#include <vector>

#include "Platform/Text/CaseMapping.hpp"
#include "Platform/Text/Unicode.hpp"
#include "text/text.hpp"

namespace textnorm::itn::en::whitelist {

namespace {

struct Replacement {
    std::string_view spoken;
    std::string_view written;
    // When set, the phrase is never replaced inside a longer text; only a text that is the phrase
    // alone gives its written form.
    bool wholeTextOnly;
};

const std::vector<Replacement>& REPLACEMENTS() {
    // Table order is the order of replacement, and a whole-text entry returns as soon as it is
    // reached.
    static const std::vector<Replacement> list = {
        {"l g a eleven fifty", "LGA 1150", false},
        {"p c i e x eight", "PCIe x8", true},
        {"s and p five hundred", "S&P 500", false},
        {"seven eleven", "7-eleven", false},
        {"cat five e", "CAT5e", true},
        {"c u d n n", "cuDNN", true},
        {"r t x", "RTX", true},
        {"for example", "e.g.", false},
        {"doctor", "dr.", false},
        {"misses", "mrs.", false},
        {"mister", "mr.", false},
        {"saint", "st.", false},
    };
    return list;
}

bool is_word_character(char32_t c) { return platform::text::isAlphanumeric(c); }

// The first occurrence of `phrase` in `text` that stands as whole words: no letter or digit right before or after
// it ("doctoral" and "saints" hold no match).
std::size_t find_whole_words(std::string_view text, std::string_view phrase) {
    // A match rejected as part of a longer word ("doctoral") restarts the search one byte later,
    // so "doctoral doctor" still finds the second word.
    for (std::size_t at = text.find(phrase); at != std::string_view::npos; at = text.find(phrase, at + 1)) {
        bool startsWord = true;
        if (at > 0) {
            std::size_t before = at - 1;
            while (before > 0 && (static_cast<unsigned char>(text[before]) & 0xC0) == 0x80) --before;
            std::size_t position = before;
            startsWord = !is_word_character(decode_utf8(text, position));
        }
        bool endsWord = true;
        std::size_t after = at + phrase.size();
        if (after < text.size()) endsWord = !is_word_character(decode_utf8(text, after));
        if (startsWord && endsWord) return at;
    }
    return std::string_view::npos;
}

}  // namespace

std::optional<std::string> parse(std::string_view text) {
    std::string lowered = to_lower(text);
    std::string_view loweredTrimmed = trim(lowered);
    std::string working(text);
    bool applied = false;
    for (const auto& entry : REPLACEMENTS()) {
        if (entry.wholeTextOnly) {
            // The written form alone is returned; the working text is not used.
            if (loweredTrimmed == entry.spoken) return std::string(entry.written);
            continue;
        }
        // Checked first against the lower-cased input, so the working text is only lower-cased
        // again for phrases that occur.
        if (find_whole_words(lowered, entry.spoken) == std::string_view::npos) continue;
        // Lower-cased anew for each entry, because earlier replacements have changed the working
        // text.
        platform::text::LowercasedText loweredWorking(working);
        std::size_t at = find_whole_words(loweredWorking.text(), entry.spoken);
        if (at == std::string_view::npos) continue;
        // Carried back to the working text a character at a time: lower-casing may have changed lengths before it.
        std::size_t begin = loweredWorking.sourceOffset(at);
        std::size_t end = loweredWorking.sourceOffset(at + entry.spoken.size(), true);
        std::string written(entry.written);
        std::size_t position = begin;
        char32_t first = decode_utf8(working, position);
        // A capital at the start of the spoken phrase carries over to the written one: "Doctor"
        // gives "Dr.".
        if (platform::text::generalCategory(first) == platform::text::GeneralCategory::uppercaseLetter) {
            written[0] = ascii_upper(written[0]);
        }
        working.replace(begin, end - begin, written);
        applied = true;
    }
    // When no phrase is found there is no reading, rather than the text unchanged.
    if (!applied) return std::nullopt;
    return working;
}

std::optional<std::string> parse_phrase(std::string_view text) {
    std::string lowered = to_lower(trim(text));
    for (const auto& entry : REPLACEMENTS()) {
        // Runs the full parse on the trimmed text, so capitalisation and whole-text entries work
        // as they do there.
        if (entry.spoken == lowered) return parse(trim(text));
    }
    return std::nullopt;
}

}  // namespace textnorm::itn::en::whitelist
