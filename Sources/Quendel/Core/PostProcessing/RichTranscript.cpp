/*
 * Turns a masked transcript and its context marks into what delivery pastes. That is either one
 * rich text with screenshots as inline images, or an ordered list of text and file steps, plus the
 * clipboard item for each file step. Both forms share walkMarkers, which splits the text at
 * markers and resolves each valid marker number to its mark. RichText then renders to plain text
 * or to self-contained HTML with base64 images.
 */
#include "Quendel/Core/PostProcessing/RichTranscript.hpp"

#include "Platform/Files/Files.hpp"
#include "Platform/Text/Base64.hpp"
#include "Platform/Text/Regex.hpp"
#include "Platform/Text/Unicode.hpp"
#include "Quendel/Core/PostProcessing/FileURL.hpp"
#include "Quendel/Core/PostProcessing/ImageProbe.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <system_error>

namespace quendel {

namespace {

constexpr double maximumImageWidth = 460;  // points; wider screenshots are shown scaled down

// The number of a marker; 0 (never valid) when its digits do not read as a decimal integer.
std::size_t markerNumber(const std::string& digits) {
    std::uint64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return 0;
        // The guard stops before value * 10 + 9 could wrap, so an overlong digit run gives 0
        // rather than a wrapped small number; "007" reads as 7.
        if (value > (std::numeric_limits<std::uint64_t>::max() - 9) / 10) return 0;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return static_cast<std::size_t>(value);
}

// Calls text(run) for the text between markers and mark(m) for each valid marker, in order; invalid
// markers are dropped. One search over the whole text: the cost grows with its length alone.
template <typename OnText, typename OnMark>
void walkMarkers(std::string_view masked, const std::vector<ContextMark>& marks, OnText text, OnMark mark) {
    // Matching runs on a sanitized copy. The views passed to text() point into it and live only
    // for that call, so callers must copy what they keep.
    const std::string source = platform::text::sanitizeUtf8(masked);
    std::size_t position = 0;
    for (const auto& found : ContextMark::markerPattern().allMatches(source)) {
        text(std::string_view(source).substr(position, found.begin() - position));
        std::size_t number = markerNumber(found.groups[1].text);
        // Numbers start at 1: ⟦1⟧ names marks[0]. For ⟦0⟧ or a number past the end, neither
        // callback runs, so the marker vanishes.
        if (number >= 1 && number <= marks.size()) mark(marks[number - 1]);
        position = found.end();
    }
    text(std::string_view(source).substr(position));
}

std::optional<RichText::Attachment> attachment(const std::filesystem::path& file) {
    // Only an image is read whole; a movie or any other file is left alone.
    if (!ImageProbe::sniffType(file)) return std::nullopt;
    std::vector<std::uint8_t> bytes;
    try {
        bytes = platform::files::readBytes(file);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    // The full bytes are probed again because sniffType never learns a JPEG's size.
    auto info = ImageProbe::probe(bytes);
    if (!info) return std::nullopt;
    RichText::Attachment image{file, file.filename().string(), info->mimeType, std::move(bytes), std::nullopt};
    if (info->width > 0 && info->height > 0) {
        // Only the width is capped, and the height scales with it: 920×600 gives scale 0.5 and
        // bounds 460×300, while a 300-wide image keeps scale 1.
        double scale = std::min(1.0, maximumImageWidth / info->width);
        image.bounds = RichText::Size{info->width * scale, info->height * scale};
    }
    return image;
}

void appendRun(RichText& rich, std::string_view text) {
    if (text.empty()) return;
    // Adjacent text, including clipboard text standing for a marker, merges into the last run, so
    // two runs never sit side by side.
    if (!rich.pieces.empty()) {
        if (auto* run = std::get_if<RichText::Run>(&rich.pieces.back())) {
            run->text += text;
            return;
        }
    }
    rich.pieces.push_back(RichText::Run{std::string(text)});
}

std::string escapedHTML(std::string_view text) {
    // Works byte by byte; the bytes of multi-byte UTF-8 sequences are never ASCII, so they pass
    // through unchanged.
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\n': out += "<br>"; break;
            default: out += c;
        }
    }
    return out;
}

}  // namespace

std::size_t RichText::attachmentCount() const {
    return static_cast<std::size_t>(std::count_if(pieces.begin(), pieces.end(), [](const Piece& piece) {
        return std::holds_alternative<Attachment>(piece);
    }));
}

std::string RichText::string() const {
    std::string out;
    for (const Piece& piece : pieces) {
        if (auto* run = std::get_if<Run>(&piece)) {
            out += run->text;
        } else {
            out += "\uFFFC";
        }
    }
    return out;
}

std::string RichText::html() const {
    std::string out = "<html><head><meta charset=\"utf-8\"></head><body>";
    for (const Piece& piece : pieces) {
        if (auto* run = std::get_if<Run>(&piece)) {
            out += escapedHTML(run->text);
            continue;
        }
        const auto& image = std::get<Attachment>(piece);
        out += "<img src=\"data:" + image.mimeType + ";base64," + platform::text::base64Encode(image.contents) + "\" alt=\"" +
               escapedHTML(image.preferredFilename) + "\"";
        if (image.bounds) {
            // Adding 0.5 before truncating rounds the non-negative sizes to the nearest pixel:
            // 229.6 becomes 230.
            out += " width=\"" + std::to_string(static_cast<long>(image.bounds->width + 0.5)) + "\" height=\"" +
                   std::to_string(static_cast<long>(image.bounds->height + 0.5)) + "\"";
        }
        out += ">";
    }
    out += "</body></html>";
    return out;
}

PasteboardItem RichText::pasteboardItem(const std::string& plainText) const {
    PasteboardItem item;
    // Only plain text and HTML are set; fileURLs, png and imageToConvert stay empty.
    item.plainText = plainText;
    item.html = html();
    return item;
}

std::optional<RichText> RichTranscript::rich(std::string_view masked, const std::vector<ContextMark>& marks) {
    // Without any screenshot mark there is nothing to attach, so the text is not even walked.
    if (std::none_of(marks.begin(), marks.end(), [](const ContextMark& m) { return m.isScreenshot(); })) {
        return std::nullopt;
    }
    RichText rich;
    walkMarkers(
        masked, marks, [&](std::string_view text) { appendRun(rich, text); },
        [&](const ContextMark& mark) {
            if (const auto* file = mark.screenshotFile()) {
                if (auto image = attachment(*file)) {
                    rich.pieces.push_back(std::move(*image));
                    return;
                }
            }
            // A clipboard mark, or a screenshot that is gone or not an image, is written as its
            // inserted() text.
            appendRun(rich, mark.inserted());
        });
    // Every screenshot may have failed to attach; the caller then gets none instead of a rich text
    // without images.
    if (rich.attachmentCount() == 0) return std::nullopt;
    return rich;
}

std::vector<RichTranscript::Step> RichTranscript::steps(std::string_view masked, const std::vector<ContextMark>& marks) {
    std::vector<Step> steps;
    std::string buffer;
    // Moving from the buffer leaves it unspecified, so it is cleared explicitly before reuse.
    auto flush = [&] {
        if (!buffer.empty()) steps.push_back(Step::makeText(std::move(buffer)));
        buffer.clear();
    };
    walkMarkers(
        masked, marks, [&](std::string_view text) { buffer += text; },
        [&](const ContextMark& mark) {
            if (const auto* file = mark.screenshotFile()) {
                // The text gathered so far becomes its own step ahead of the file, keeping the
                // order of the masked text.
                flush();
                steps.push_back(Step::makeFile(*file));
            } else {
                buffer += mark.inserted();
            }
        });
    flush();
    return steps;
}

std::optional<PasteboardItem> RichTranscript::pasteboardItem(const std::filesystem::path& file) {
    std::error_code error;
    // The error_code overload keeps a permission or I/O failure from throwing; such a file counts
    // as absent.
    if (!std::filesystem::exists(file, error)) return std::nullopt;
    PasteboardItem item;
    item.fileURLs.push_back(fileURLString(file));
    auto type = ImageProbe::sniffType(file);
    // Comparing an empty optional with a string is false, so a file of unknown type skips both
    // branches.
    if (type == "image/png") {
        try {
            item.png = platform::files::readBytes(file);
        } catch (const std::exception&) {
            item.png.clear();  // unreadable now: the URL alone still pastes the file
        }
    } else if (type) {
        // Any other image is handed over by path for the paster to convert; a movie or unknown
        // file gets neither field.
        item.imageToConvert = file;
    }
    return item;
}

}  // namespace quendel
