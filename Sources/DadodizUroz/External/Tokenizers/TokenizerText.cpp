/*
 * Splits UTF-8 text into grapheme clusters and compares texts under NFC, with a fast path for text
 * whose scalars all lie below U+0300. Below that point every scalar stands alone, so byte scanning
 * replaces ICU break iteration and normalisation. Otherwise a per-thread ICU character break
 * iterator gives cluster ends, falling back to scalar ends when it cannot run. Scalar helpers
 * decode with U+FFFD for ill-formed bytes. escapedPattern makes text literal for regular
 * expressions.
 */
#include "DadodizUroz/External/Tokenizers/TokenizerText.hpp"

#include "Platform/Text/Unicode.hpp"

#include <memory>

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

namespace dadodizuroz::tokenizertext {

namespace {

// Below U+0300 no character combines with its neighbours: every scalar is one character (except CR LF),
// and every text is in NFC.
bool allBelowCombiningMarks(std::string_view text) {
    // Continuation bytes (0x80–0xBF) are below 0xCC, so only a lead byte can trip the test: "é"
    // (C3 A9) passes, U+0301 (CC 81) fails.
    for (unsigned char byte : text) {
        if (byte >= 0xCC) return false;  // lead bytes from U+0300 on
    }
    return true;
}

// Gives the end offset of each cluster, in byte order; the last entry equals text.size() on
// success.
std::vector<std::size_t> clusterBoundaries(std::string_view text) {
    std::vector<std::size_t> boundaries;
    // Created once per thread and then reused, since a break iterator holds per-text state and
    // cannot be shared across threads; it stays null when ICU fails to create it.
    thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> created(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status)) created.reset();
        return created;
    }();
    UErrorCode status = U_ZERO_ERROR;
    UText* utext = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
    if (iterator && U_SUCCESS(status)) {
        iterator->setText(utext, status);
        if (U_SUCCESS(status)) {
            // next() starts after offset 0, so the leading boundary 0 is never stored and each
            // entry is a cluster end.
            for (int32_t end = iterator->next(); end != icu::BreakIterator::DONE; end = iterator->next()) {
                boundaries.push_back(static_cast<std::size_t>(end));
            }
        }
    }
    utext_close(utext);
    // Also catches a break run that stops short of the text's end, replacing any partial result
    // with one boundary per scalar.
    if (boundaries.empty() || boundaries.back() != text.size()) {  // no break data: scalars stand in
        boundaries.clear();
        for (std::size_t at = 0; at < text.size();) {
            at += scalarLength(text, at);
            boundaries.push_back(at);
        }
    }
    return boundaries;
}

}  // namespace

// Empty text gives an empty vector; every view points into text and lives only as long as it does.
std::vector<std::string_view> characters(std::string_view text) {
    std::vector<std::string_view> result;
    if (text.empty()) return result;
    if (allBelowCombiningMarks(text)) {
        result.reserve(text.size());
        for (std::size_t at = 0; at < text.size();) {
            std::size_t length = scalarLength(text, at);
            // CR LF forms one cluster in Unicode segmentation, so "a\r\nb" gives "a", "\r\n", "b"
            // here just as the ICU path would.
            if (text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n') length = 2;
            result.push_back(text.substr(at, length));
            at += length;
        }
        return result;
    }
    std::size_t start = 0;
    for (std::size_t end : clusterBoundaries(text)) {
        result.push_back(text.substr(start, end - start));
        start = end;
    }
    return result;
}

std::size_t characterCount(std::string_view text) { return characters(text).size(); }

namespace {

// A text of scalars that each stay as they are under NFC and combine with nothing is in NFC already.
bool certainlyComposed(std::string_view text) {
    // Scalars below U+0300 are skipped without a property lookup.
    if (allBelowCombiningMarks(text)) return true;
    for (std::size_t at = 0; at < text.size();) {
        const char32_t scalar = scalarAt(text, at);
        at += scalarLength(text, at);
        if (scalar < 0x300) continue;
        // A scalar that may change under NFC, or that has a nonzero combining class and could
        // reorder or merge with a neighbour, rules the text out.
        if (u_getIntPropertyValue(static_cast<UChar32>(scalar), UCHAR_NFC_QUICK_CHECK) != UNORM_YES ||
            u_getCombiningClass(static_cast<UChar32>(scalar)) != 0) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::string canonicalKey(std::string_view text) {
    // Composed text is copied as is, so the normaliser runs only when it could change something.
    if (certainlyComposed(text)) return std::string(text);
    return platform::text::normalized(text, platform::text::NormalizationForm::NFC);
}

bool canonicallyEqual(std::string_view a, std::string_view b) {
    if (a == b) return true;
    // Two texts that are each their own NFC and differ byte-wise cannot be canonically equal.
    if (certainlyComposed(a) && certainlyComposed(b)) return false;
    return canonicalKey(a) == canonicalKey(b);
}

bool isSimpleText(std::string_view text) { return allBelowCombiningMarks(text); }

// The macro consumes at least one byte even on an ill-formed sequence, so loops that add this
// length always advance.
std::size_t scalarLength(std::string_view text, std::size_t at) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    std::int64_t index = static_cast<std::int64_t>(at);
    const std::int64_t length = static_cast<std::int64_t>(text.size());
    UChar32 c;
    U8_NEXT_OR_FFFD(bytes, index, length, c);
    (void)c;
    return static_cast<std::size_t>(index) - at;
}

char32_t scalarAt(std::string_view text, std::size_t at) {
    // Past the end gives 0; ill-formed bytes decode as U+FFFD.
    if (at >= text.size()) return 0;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    std::int64_t index = static_cast<std::int64_t>(at);
    const std::int64_t length = static_cast<std::int64_t>(text.size());
    UChar32 c;
    U8_NEXT_OR_FFFD(bytes, index, length, c);
    return static_cast<char32_t>(c);
}

char32_t firstScalar(std::string_view text) { return scalarAt(text, 0); }

void appendScalar(std::string& out, char32_t scalar) { out += platform::text::fromCodePoint(scalar); }

std::string escapedPattern(std::string_view text) {
    // All entries are ASCII, so the bytes of multi-byte UTF-8 scalars are never escaped.
    static constexpr std::string_view metacharacters = "\\^$.|?*+()[]{}-#&~<>=!:,'\"/@%;`";
    std::string escaped;
    escaped.reserve(text.size() * 2);
    for (char c : text) {
        if (metacharacters.find(c) != std::string_view::npos) escaped += '\\';
        escaped += c;
    }
    return escaped;
}

}  // namespace dadodizuroz::tokenizertext
