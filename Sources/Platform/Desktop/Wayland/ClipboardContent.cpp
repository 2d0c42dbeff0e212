/*
 * Turns a pasteboard item into MIME-typed contents, indexes those contents for serving to other
 * clients, and bounds the type lists that other clients offer. servedContents() takes what
 * clipboardContents() builds, and contentAskedFor() looks up each request in that map.
 */
#include "Platform/Desktop/Wayland/ClipboardContent.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string_view>

namespace platform::desktop::wayland {

namespace {

std::vector<std::uint8_t> bytesOf(std::string_view text) { return {text.begin(), text.end()}; }

// Bounds on an offer's list: at most 256 types, each at most 1024 bytes.
constexpr std::size_t maxOfferedTypes = 256;
constexpr std::size_t maxTypeLength = 1024;

}  // namespace

ServedContents servedContents(const std::vector<ClipboardContent>& contents) {
    ServedContents served;
    for (const ClipboardContent& content : contents) {
        // c_str() stops at an embedded NUL, so "text/plain" followed by a NUL and more bytes is
        // served as "text/plain". Empty and repeated types are skipped, and the first one is kept.
        const std::string type(content.mimeType.c_str());
        if (type.empty() || served.contains(type)) continue;
        served[type] = std::make_shared<const std::vector<std::uint8_t>>(content.data);
    }
    return served;
}

std::shared_ptr<const std::vector<std::uint8_t>> contentAskedFor(const ServedContents* served, const char* mimeType, int fd) {
    if (served && mimeType) {
        if (const auto found = served->find(mimeType); found != served->end()) return found->second;
    }
    ::close(fd);
    return nullptr;
}

void addOfferedType(std::vector<std::string>& types, const char* mimeType) {
    if (!mimeType || types.size() >= maxOfferedTypes) return;
    // Reading at most 1025 bytes finds the string's end within bounds, and an overlong name shows
    // itself by that size.
    const std::string type(mimeType, ::strnlen(mimeType, maxTypeLength + 1));
    if (type.empty() || type.size() > maxTypeLength) return;
    if (std::find(types.begin(), types.end(), type) == types.end()) types.push_back(type);
}

std::vector<ClipboardContent> clipboardContents(const PasteboardItem& item) {
    std::vector<ClipboardContent> contents;
    if (item.string) {
        contents.push_back({"text/plain;charset=utf-8", bytesOf(*item.string)});
        contents.push_back({"text/plain", bytesOf(*item.string)});
    }
    if (item.html) contents.push_back({"text/html", bytesOf(*item.html)});
    if (!item.fileURLs.empty()) {
        std::string uriList;
        // File managers paste files from this form rather than from the URI list.
        std::string copiedFiles = "copy";
        for (const std::string& url : item.fileURLs) {
            // For URLs a and b this gives "a\r\nb\r\n" and "copy\na\nb".
            uriList += url + "\r\n";
            copiedFiles += "\n" + url;
        }
        contents.push_back({"text/uri-list", bytesOf(uriList)});
        contents.push_back({"x-special/gnome-copied-files", bytesOf(copiedFiles)});
    }
    if (item.png) contents.push_back({"image/png", *item.png});
    return contents;
}

}  // namespace platform::desktop::wayland
