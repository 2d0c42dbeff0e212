/*
 * Percent-encodes and decodes byte strings. Encoding walks the bytes once and escapes every byte
 * outside the kept set as two upper-case hex digits, and decoding turns back only well-formed
 * escapes.
 */
#include "Platform/Text/PercentEncoding.hpp"

#include "Platform/System/Hex.hpp"

namespace platform::text {

namespace {

bool unreserved(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

}  // namespace

std::string percentEncode(std::string_view text, std::string_view alsoKept) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(text.size());
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (unreserved(c) || alsoKept.find(ch) != std::string_view::npos) {
            encoded.push_back(ch);
        } else {
            encoded.push_back('%');
            // The high nibble comes first, then the low one, so the UTF-8 bytes C3 A9 of "é" give
            // "%C3%A9".
            encoded.push_back(hex[c >> 4]);
            encoded.push_back(hex[c & 0x0F]);
        }
    }
    return encoded;
}

std::string percentEncodePath(std::string_view path) {
    return percentEncode(path, "!$&'()*+,;=:@/");
}

std::string percentDecode(std::string_view text) {
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Two more characters are needed, so a "%" in either of the last two positions is copied
        // as it is; "%%41" gives "%A".
        if (text[i] == '%' && i + 2 < text.size()) {
            const int high = hexDigitValue(text[i + 1]);
            const int low = hexDigitValue(text[i + 2]);
            if (high >= 0 && low >= 0) {
                // Any byte can come out, NUL and bytes that do not form valid UTF-8 included.
                decoded += static_cast<char>(high * 16 + low);
                i += 2;
                continue;
            }
        }
        decoded += text[i];
    }
    return decoded;
}

}  // namespace platform::text
