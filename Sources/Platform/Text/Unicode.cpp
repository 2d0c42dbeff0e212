/*
 * Text helpers over UTF-8 strings, most of them built on ICU. Every decode goes through
 * nextCodePoint, which turns each ill-formed sequence into U+FFFD, and every encode goes through
 * appendUtf8, which does the same for surrogates and values above U+10FFFF, so converted text is
 * well-formed UTF-8 whatever the input. Case mapping and normalisation convert to an
 * icu::UnicodeString through toUtf16 and come back through fromUtf16. The break iterators instead
 * read the sanitised UTF-8 directly, so their boundaries are byte offsets. The offset helpers walk
 * the text one code point at a time and count each as one or two UTF-16 units.
 */
#include "Platform/Text/Unicode.hpp"

#include <memory>

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

namespace platform::text {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes the code point at `position` and advances it; an ill-formed sequence (its maximal subpart)
// yields U+FFFD.
char32_t nextCodePoint(std::string_view text, std::size_t& position) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    std::int64_t index = static_cast<std::int64_t>(position);
    std::int64_t length = static_cast<std::int64_t>(text.size());
    UChar32 c;
    // index moves past the bytes consumed, at least one whenever position is before the end, so
    // the callers' loops always progress.
    U8_NEXT_OR_FFFD(bytes, index, length, c);
    position = static_cast<std::size_t>(index);
    return static_cast<char32_t>(c);
}

void appendUtf8(std::string& out, char32_t c) {
    // Replacing these here means no caller can emit an encoded surrogate or a value that UTF-8
    // cannot carry.
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = kReplacement;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::size_t utf16Units(char32_t c) { return c > 0xFFFF ? 2 : 1; }

icu::UnicodeString unicodeOf(std::string_view text) {
    std::u16string units = toUtf16(text);
    return icu::UnicodeString(units.data(), static_cast<int32_t>(units.size()));
}

std::string utf8Of(const icu::UnicodeString& text) {
    // getBuffer exposes the UTF-16 units, and length bounds them.
    return fromUtf16(std::u16string_view(text.getBuffer(), static_cast<std::size_t>(text.length())));
}

icu::Locale localeOf(const char* identifier) {
    // A null or empty identifier means the root locale, so case mapping uses no language-specific
    // rules.
    return identifier && *identifier ? icu::Locale(identifier) : icu::Locale::getRoot();
}

bool hasCategory(char32_t codePoint, std::uint32_t mask) {
    // U_GET_GC_MASK gives a one-bit mask for the code point's general category, so mask may
    // combine several categories.
    return (U_GET_GC_MASK(static_cast<UChar32>(codePoint)) & mask) != 0;
}

}  // namespace

bool isValidUtf8(std::string_view bytes) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    std::int64_t index = 0;
    std::int64_t length = static_cast<std::int64_t>(bytes.size());
    while (index < length) {
        // ASCII bytes skip the macro; only bytes at 0x80 and above are decoded.
        if (data[index] < 0x80) {
            ++index;
            continue;
        }
        UChar32 c;
        U8_NEXT(data, index, length, c);
        // A negative code point marks an ill-formed sequence.
        if (c < 0) return false;
    }
    return true;
}

std::string sanitizeUtf8(std::string_view bytes) {
    // Valid input is returned byte for byte, without being re-encoded.
    if (isValidUtf8(bytes)) return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() + 8);
    // Each ill-formed part becomes the three bytes of U+FFFD: "a\xFFb" gives five bytes, a, EF BF
    // BD, b.
    for (std::size_t position = 0; position < bytes.size();) appendUtf8(out, nextCodePoint(bytes, position));
    return out;
}

std::vector<char32_t> codePoints(std::string_view text) {
    std::vector<char32_t> result;
    // Every code point takes at least one byte, so the byte count bounds the result.
    result.reserve(text.size());
    for (std::size_t position = 0; position < text.size();) result.push_back(nextCodePoint(text, position));
    return result;
}

std::string fromCodePoints(const std::vector<char32_t>& codePoints) {
    std::string out;
    out.reserve(codePoints.size());
    for (char32_t c : codePoints) appendUtf8(out, c);
    return out;
}

std::string fromCodePoint(char32_t codePoint) {
    std::string out;
    appendUtf8(out, codePoint);
    return out;
}

std::string lowercased(std::string_view text, const char* locale) {
    return utf8Of(unicodeOf(text).toLower(localeOf(locale)));
}

std::string uppercased(std::string_view text, const char* locale) {
    return utf8Of(unicodeOf(text).toUpper(localeOf(locale)));
}

std::string capitalized(std::string_view text, const char* locale) {
    // Word boundaries from ICU's word break rules; the rest of each word is lower-cased.
    return utf8Of(unicodeOf(text).toTitle(nullptr, localeOf(locale)));
}

// Default full folding can change length, for example "ß" folds to "ss".
std::string caseFolded(std::string_view text) { return utf8Of(unicodeOf(text).foldCase(U_FOLD_CASE_DEFAULT)); }

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    // Folding, then composing, so that "É" matches both "é" and "e" + combining acute.
    return normalized(caseFolded(a), NormalizationForm::NFC) == normalized(caseFolded(b), NormalizationForm::NFC);
}

namespace {

const icu::Normalizer2* normalizerFor(NormalizationForm form) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* normalizer = nullptr;
    switch (form) {
        case NormalizationForm::NFC: normalizer = icu::Normalizer2::getNFCInstance(status); break;
        case NormalizationForm::NFD: normalizer = icu::Normalizer2::getNFDInstance(status); break;
        case NormalizationForm::NFKC: normalizer = icu::Normalizer2::getNFKCInstance(status); break;
        case NormalizationForm::NFKD: normalizer = icu::Normalizer2::getNFKDInstance(status); break;
    }
    // The instances are ICU-owned singletons and are not deleted; a failure gives null, which both
    // callers handle.
    return U_FAILURE(status) ? nullptr : normalizer;
}

}  // namespace

bool isNormalized(std::string_view text, NormalizationForm form) {
    bool ascii = true;
    for (char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (ascii) return true;  // ASCII is stable under every form
    const icu::Normalizer2* normalizer = normalizerFor(form);
    // Ill-formed UTF-8 counts as not normalised, since normalized() would replace its bad bytes
    // and so change it.
    if (!normalizer || !isValidUtf8(text)) return false;
    UErrorCode status = U_ZERO_ERROR;
    const bool stable =
        normalizer->isNormalizedUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())), status);
    return U_SUCCESS(status) && stable;
}

std::string normalized(std::string_view text, NormalizationForm form) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* normalizer = normalizerFor(form);
    // With no normaliser, or on the failure below, the text comes back only sanitised.
    if (!normalizer) return sanitizeUtf8(text);
    icu::UnicodeString result = normalizer->normalize(unicodeOf(text), status);
    if (U_FAILURE(status)) return sanitizeUtf8(text);
    return utf8Of(result);
}

std::vector<std::string> graphemeClusters(std::string_view text) {
    std::vector<std::string> clusters;
    std::string clean = sanitizeUtf8(text);
    if (clean.empty()) return clusters;

    // Creating a break iterator loads rules; one per thread is kept.
    thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> created(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status)) created.reset();
        return created;
    }();
    // A failed creation leaves this thread's iterator null for good, so every call on it splits
    // into code points, and "e" plus a combining acute gives two pieces.
    if (!iterator) {  // no break data: code points stand in for clusters
        for (char32_t c : codePoints(clean)) clusters.push_back(fromCodePoint(c));
        return clusters;
    }

    // Over UTF-8 directly, so the boundaries are byte offsets.
    UErrorCode status = U_ZERO_ERROR;
    // If opening fails, the failed status makes setText do nothing, and the result stays empty.
    UText* utext = utext_openUTF8(nullptr, clean.data(), static_cast<int64_t>(clean.size()), &status);
    iterator->setText(utext, status);
    if (U_SUCCESS(status)) {
        int32_t start = iterator->first();
        // Consecutive boundaries from first() to DONE enclose each cluster, so the pieces put
        // together give back the sanitised text.
        for (int32_t end = iterator->next(); end != icu::BreakIterator::DONE; start = end, end = iterator->next())
            clusters.emplace_back(clean.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
    }
    // The iterator keeps a copy of the UText's state only; detach it before the text goes away.
    UErrorCode resetStatus = U_ZERO_ERROR;
    UText* empty = utext_openUTF8(nullptr, "", 0, &resetStatus);
    iterator->setText(empty, resetStatus);
    utext_close(empty);
    utext_close(utext);
    return clusters;
}

// Builds every cluster just to count them, so it costs as much as graphemeClusters.
std::size_t graphemeCount(std::string_view text) { return graphemeClusters(text).size(); }

std::vector<std::string> sentences(std::string_view text, const char* locale) {
    std::vector<std::string> pieces;
    std::string clean = sanitizeUtf8(text);
    if (clean.empty()) return pieces;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> iterator(
        icu::BreakIterator::createSentenceInstance(icu::Locale(locale), status));
    if (U_FAILURE(status) || !iterator) {
        // Without sentence rules the whole text is one sentence.
        pieces.push_back(clean);
        return pieces;
    }
    UText* utext = utext_openUTF8(nullptr, clean.data(), static_cast<int64_t>(clean.size()), &status);
    iterator->setText(utext, status);
    if (U_SUCCESS(status)) {
        int32_t start = iterator->first();
        for (int32_t end = iterator->next(); end != icu::BreakIterator::DONE; start = end, end = iterator->next())
            pieces.emplace_back(clean.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
    }
    // The iterator goes before the UText it reads is closed.
    iterator.reset();
    utext_close(utext);
    return pieces;
}

std::size_t utf16Length(std::string_view text) {
    std::size_t units = 0;
    // Code points above U+FFFF count two, so "a" followed by U+1F600 gives 3.
    for (std::size_t position = 0; position < text.size();) units += utf16Units(nextCodePoint(text, position));
    return units;
}

std::size_t utf8OffsetFromUtf16(std::string_view text, std::size_t utf16Offset) {
    std::size_t units = 0;
    for (std::size_t position = 0; position < text.size();) {
        std::size_t start = position;
        std::size_t width = utf16Units(nextCodePoint(text, position));
        // For "a", U+1F600, "b" (bytes 0, 1, 5), the UTF-16 offset 2 falls inside the pair and
        // gives byte 1, offset 3 gives byte 5, and any offset from 4 on gives the size, 6.
        if (units + width > utf16Offset) return start;  // an offset inside a surrogate pair rounds down
        units += width;
    }
    return text.size();
}

std::size_t utf16OffsetFromUtf8(std::string_view text, std::size_t utf8Offset) {
    std::size_t units = 0;
    for (std::size_t position = 0; position < text.size();) {
        std::size_t width = utf16Units(nextCodePoint(text, position));
        // position is already past the code point, so one whose bytes reach beyond utf8Offset is
        // not counted: with the same text, byte 3 gives 1 and byte 5 gives 3.
        if (position > utf8Offset) return units;  // an offset inside a sequence rounds down
        units += width;
    }
    // Offsets at or past the end give the full length.
    return units;
}

std::u16string toUtf16(std::string_view text) {
    std::u16string out;
    // One unit per byte is enough room, since every code point takes at least as many bytes as
    // UTF-16 units.
    out.reserve(text.size());
    for (std::size_t position = 0; position < text.size();) {
        char32_t c = nextCodePoint(text, position);
        if (c > 0xFFFF) {
            out += static_cast<char16_t>(U16_LEAD(c));
            out += static_cast<char16_t>(U16_TRAIL(c));
        } else {
            out += static_cast<char16_t>(c);
        }
    }
    return out;
}

std::string fromUtf16(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        // Only a lead unit directly followed by a trail unit forms a pair; a lone lead or trail
        // stays a single unit.
        if (U16_IS_LEAD(c) && i + 1 < text.size() && U16_IS_TRAIL(text[i + 1])) {
            c = static_cast<char32_t>(U16_GET_SUPPLEMENTARY(c, text[i + 1]));
            ++i;
        }
        appendUtf8(out, c);  // lone surrogates become U+FFFD there
    }
    return out;
}

GeneralCategory generalCategory(char32_t codePoint) {
    switch (u_charType(static_cast<UChar32>(codePoint))) {
        case U_UPPERCASE_LETTER: return GeneralCategory::uppercaseLetter;
        case U_LOWERCASE_LETTER: return GeneralCategory::lowercaseLetter;
        case U_TITLECASE_LETTER: return GeneralCategory::titlecaseLetter;
        case U_MODIFIER_LETTER: return GeneralCategory::modifierLetter;
        case U_OTHER_LETTER: return GeneralCategory::otherLetter;
        case U_NON_SPACING_MARK: return GeneralCategory::nonspacingMark;
        case U_COMBINING_SPACING_MARK: return GeneralCategory::spacingMark;
        case U_ENCLOSING_MARK: return GeneralCategory::enclosingMark;
        case U_DECIMAL_DIGIT_NUMBER: return GeneralCategory::decimalNumber;
        case U_LETTER_NUMBER: return GeneralCategory::letterNumber;
        case U_OTHER_NUMBER: return GeneralCategory::otherNumber;
        case U_CONNECTOR_PUNCTUATION: return GeneralCategory::connectorPunctuation;
        case U_DASH_PUNCTUATION: return GeneralCategory::dashPunctuation;
        case U_START_PUNCTUATION: return GeneralCategory::openPunctuation;
        case U_END_PUNCTUATION: return GeneralCategory::closePunctuation;
        case U_INITIAL_PUNCTUATION: return GeneralCategory::initialPunctuation;
        case U_FINAL_PUNCTUATION: return GeneralCategory::finalPunctuation;
        case U_OTHER_PUNCTUATION: return GeneralCategory::otherPunctuation;
        case U_MATH_SYMBOL: return GeneralCategory::mathSymbol;
        case U_CURRENCY_SYMBOL: return GeneralCategory::currencySymbol;
        case U_MODIFIER_SYMBOL: return GeneralCategory::modifierSymbol;
        case U_OTHER_SYMBOL: return GeneralCategory::otherSymbol;
        case U_SPACE_SEPARATOR: return GeneralCategory::spaceSeparator;
        case U_LINE_SEPARATOR: return GeneralCategory::lineSeparator;
        case U_PARAGRAPH_SEPARATOR: return GeneralCategory::paragraphSeparator;
        case U_CONTROL_CHAR: return GeneralCategory::control;
        case U_FORMAT_CHAR: return GeneralCategory::format;
        case U_SURROGATE: return GeneralCategory::surrogate;
        case U_PRIVATE_USE_CHAR: return GeneralCategory::privateUse;
        // U_UNASSIGNED, and any value without a case here, maps to unassigned.
        default: return GeneralCategory::unassigned;
    }
}

bool isLetter(char32_t codePoint) { return hasCategory(codePoint, U_GC_L_MASK); }
// Uses the Alphabetic property, which unlike isLetter also takes in letter numbers and some marks.
bool isAlphabetic(char32_t codePoint) { return u_isUAlphabetic(static_cast<UChar32>(codePoint)); }
bool isMark(char32_t codePoint) { return hasCategory(codePoint, U_GC_M_MASK); }
bool isNumber(char32_t codePoint) { return hasCategory(codePoint, U_GC_N_MASK); }
bool isPunctuation(char32_t codePoint) { return hasCategory(codePoint, U_GC_P_MASK); }
bool isSymbol(char32_t codePoint) { return hasCategory(codePoint, U_GC_S_MASK); }
// The White_Space property, which covers line breaks as well as spaces and tabs.
bool isWhitespace(char32_t codePoint) { return u_isUWhiteSpace(static_cast<UChar32>(codePoint)); }
// Letters, marks and numbers, so a combining accent counts as alphanumeric.
bool isAlphanumeric(char32_t codePoint) { return hasCategory(codePoint, U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK); }
bool hasNumericType(char32_t codePoint) {
    // Reads the Numeric_Type property rather than the general category that isNumber uses.
    return u_getIntPropertyValue(static_cast<UChar32>(codePoint), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

std::optional<double> numericValue(char32_t codePoint) {
    const double value = u_getNumericValue(static_cast<UChar32>(codePoint));
    // ICU returns the U_NO_NUMERIC_VALUE sentinel for code points without a value; "5" gives 5 and
    // U+00BD gives 0.5.
    if (value == U_NO_NUMERIC_VALUE) return std::nullopt;
    return value;
}

bool isEmoji(char32_t codePoint) { return u_hasBinaryProperty(static_cast<UChar32>(codePoint), UCHAR_EMOJI); }
bool isEmojiPresentation(char32_t codePoint) {
    return u_hasBinaryProperty(static_cast<UChar32>(codePoint), UCHAR_EMOJI_PRESENTATION);
}

bool isNewline(char32_t codePoint) {
    // LF, VT, FF and CR, then NEL, LINE SEPARATOR and PARAGRAPH SEPARATOR; a CR LF pair counts as
    // two newlines here.
    return (codePoint >= 0x0A && codePoint <= 0x0D) || codePoint == 0x85 || codePoint == 0x2028 || codePoint == 0x2029;
}

namespace {

// The text without the leading and trailing code points that `strip` accepts.
template <class Strip>
std::string trimmedWhere(std::string_view text, Strip strip) {
    // Sanitised first, so the result is valid UTF-8 even when nothing is trimmed.
    std::string clean = sanitizeUtf8(text);
    // begin starts at the size to mean that no code point has been kept yet; end tracks the end of
    // the last one kept.
    std::size_t begin = clean.size();
    std::size_t end = 0;
    for (std::size_t position = 0; position < clean.size();) {
        std::size_t start = position;
        if (!strip(nextCodePoint(clean, position))) {
            if (begin == clean.size()) begin = start;
            end = position;
        }
    }
    // For "  a b  ", begin is 2 and end is 5, giving "a b"; text made only of stripped code points
    // gives an empty string.
    return begin < end ? clean.substr(begin, end - begin) : std::string();
}

}  // namespace

std::string trimmed(std::string_view text) { return trimmedWhere(text, isWhitespace); }

bool isHorizontalWhitespace(char32_t codePoint) {
    // The tab plus the space separators, such as U+0020 and the no-break space U+00A0; line breaks
    // are not included, so trimming keeps them.
    return codePoint == U'\t' || generalCategory(codePoint) == GeneralCategory::spaceSeparator;
}

std::string trimmedHorizontalWhitespace(std::string_view text) { return trimmedWhere(text, isHorizontalWhitespace); }

}  // namespace platform::text
