#pragma once

#include "Platform/Desktop/Pasteboard.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace platform::desktop::wayland {

// The data in one MIME type of a selection.
struct ClipboardContent {
    std::string mimeType;
    std::vector<std::uint8_t> data;

    bool operator==(const ClipboardContent&) const = default;
};

// What a source of ours serves, by MIME type: the first content of each type, named as the wire carries it (up
// to a NUL); the data is shared with the transfers still writing it.
using ServedContents = std::map<std::string, std::shared_ptr<const std::vector<std::uint8_t>>>;
ServedContents servedContents(const std::vector<ClipboardContent>& contents);
// The data of `served` in the type another client asks for; null (the asker's descriptor then closed) for a
// type it does not hold.
std::shared_ptr<const std::vector<std::uint8_t>> contentAskedFor(const ServedContents* served, const char* mimeType, int fd);

// Adds a MIME type another client offers to the list of an offer: another client decides what an offer lists,
// so only a sane number of sane names is kept, each once.
void addOfferedType(std::vector<std::string>& types, const char* mimeType);

// An item in the forms a desktop's clipboard offers: text as "text/plain;charset=utf-8" and "text/plain", rich
// text as "text/html", file URLs as "text/uri-list" and "x-special/gnome-copied-files", an image as "image/png".
std::vector<ClipboardContent> clipboardContents(const PasteboardItem& item);

}  // namespace platform::desktop::wayland
