/*
 * Builds the lower-cased copy of a text together with segments that pair each span of the result
 * with the source span it came from, and uses them to carry lower-cased offsets back to source
 * offsets. Pure ASCII takes a fast path with one unchanged segment. Other text goes through ICU's
 * full root-locale mapping, whose edit record supplies the segments in result order.
 */
#include "Platform/Text/CaseMapping.hpp"

#include <algorithm>

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/edits.h>
#include <unicode/stringpiece.h>

#include "Platform/Text/Unicode.hpp"

namespace platform::text {

namespace {

bool isAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

LowercasedText::LowercasedText(std::string_view source) : source_(source) {
    if (isAscii(source)) {
        lowered_.assign(source);
        for (char& c : lowered_) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        segments_.push_back({0, source.size(), 0, source.size(), false});
        return;
    }
    UErrorCode status = U_ZERO_ERROR;
    icu::Edits edits;
    icu::StringByteSink<std::string> sink(&lowered_);
    // An empty locale with no options gives root-locale full mapping; the Edits object records
    // changed and unchanged spans alike.
    icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(source.data(), static_cast<int32_t>(source.size())), sink,
                              &edits, status);
    if (U_FAILURE(status)) {
        // Never expected for well-formed input; fall back to the plain mapping with one coarse segment.
        lowered_ = lowercased(source);
        segments_.assign(1, {0, lowered_.size(), 0, source.size(), true});
        return;
    }
    // The fine iterator reports each changed character on its own instead of merging neighbours,
    // so rounding moves one character at a time; segments arrive in ascending lowered order, which
    // upper_bound relies on.
    icu::Edits::Iterator it = edits.getFineIterator();
    while (it.next(status) && U_SUCCESS(status)) {
        segments_.push_back({static_cast<std::size_t>(it.destinationIndex()), static_cast<std::size_t>(it.newLength()),
                             static_cast<std::size_t>(it.sourceIndex()), static_cast<std::size_t>(it.oldLength()),
                             it.hasChange() != 0});
    }
}

std::size_t LowercasedText::sourceOffset(std::size_t offset, bool roundUp) const {
    if (offset >= lowered_.size()) return source_.size();
    // The last segment that starts at or before the offset.
    auto it = std::upper_bound(segments_.begin(), segments_.end(), offset,
                               [](std::size_t value, const Segment& s) { return value < s.lowered; });
    if (it == segments_.begin()) return 0;
    const Segment& s = *std::prev(it);
    std::size_t inside = offset - s.lowered;
    // Unchanged spans map byte for byte. Example: "İx" lowers to "i", U+0307, "x". Lowered bytes
    // 0-2 come from source 0-1 and byte 3 from source 2, so offset 1 gives 0 (2 with roundUp) and
    // offset 3 gives 2.
    if (!s.changed) return s.source + std::min(inside, s.sourceLength);
    if (inside == 0) return s.source;
    return roundUp ? s.source + s.sourceLength : s.source;
}

std::string_view LowercasedText::sourceRange(std::size_t begin, std::size_t end) const {
    std::size_t from = sourceOffset(begin);
    // Taking the larger bound keeps the range length non-negative when end maps before begin.
    std::size_t to = std::max(from, sourceOffset(end, true));
    return source_.substr(from, to - from);
}

}  // namespace platform::text
