#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace platform::text {

// Full lower-casing (root locale, final sigma included) that remembers where each part of the result came from,
// so that a position found in the lower-cased text can be carried back to the original text a whole character at
// a time, even where lower-casing changed the length ("İ" becomes "i" + U+0307, "ẞ" becomes "ß").
class LowercasedText {
public:
    // Keeps a view of `source`, which must outlive this object.
    explicit LowercasedText(std::string_view source);

    const std::string& text() const { return lowered_; }

    // The source byte offset for a byte offset of the lower-cased text. An offset that falls inside the lower-cased
    // form of one source character goes to that character's start, or to its end when `roundUp` is set, so that a
    // range [sourceOffset(a), sourceOffset(b, true)) always holds whole characters. Offsets past the end clamp.
    std::size_t sourceOffset(std::size_t offset, bool roundUp = false) const;

    // The source bytes that produced the lower-cased range [begin, end).
    std::string_view sourceRange(std::size_t begin, std::size_t end) const;

private:
    struct Segment {
        std::size_t lowered;
        std::size_t loweredLength;
        std::size_t source;
        std::size_t sourceLength;
        bool changed;
    };
    std::string_view source_;
    std::string lowered_;
    std::vector<Segment> segments_;
};

}  // namespace platform::text
