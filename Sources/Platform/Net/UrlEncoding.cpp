/*
 * Percent-encodes a URL path byte by byte. allowedInPath holds the set of bytes that are copied
 * unchanged, and percentEncodePath turns every other byte into "%" followed by two uppercase hex
 * digits.
 */
#include "Platform/Net/UrlEncoding.hpp"

namespace platform::net {

namespace {

bool allowedInPath(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    switch (c) {
        case '-': case '.': case '_': case '~': case '!': case '$': case '&': case '\'': case '(': case ')':
        case '*': case '+': case ',': case ';': case '=': case ':': case '@': case '/':
            return true;
        default:
            return false;
    }
}

}  // namespace

std::string percentEncodePath(std::string_view path) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string encoded;
    // This reserve covers the case where no byte needs encoding; each encoded byte grows the
    // result by three.
    encoded.reserve(path.size());
    for (char ch : path) {
        // The byte is widened as unsigned, so bytes from 0x80 up give shifts in 0..15 and never a
        // negative index.
        const auto c = static_cast<unsigned char>(ch);
        if (allowedInPath(c)) {
            encoded.push_back(ch);
        } else {
            encoded.push_back('%');
            // The high nibble comes first and the low nibble second: a space (0x20) becomes "%20"
            // and byte 0xE9 becomes "%E9".
            encoded.push_back(hex[c >> 4]);
            encoded.push_back(hex[c & 0x0F]);
        }
    }
    return encoded;
}

}  // namespace platform::net
