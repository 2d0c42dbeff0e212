#pragma once

#include "Quendel/Core/PostProcessing/ContextMark.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quendel {

// What goes on the clipboard as one item, described without any toolkit: the paster turns each present
// field into its MIME type (text/plain, text/html, text/uri-list, image/png).
struct PasteboardItem {
    std::string plainText;              // text/plain; empty: none
    std::string html;                   // text/html (rich text with its images embedded); empty: none
    std::vector<std::string> fileURLs;  // text/uri-list
    std::vector<std::uint8_t> png;      // image/png, for a PNG image file; empty: none
    // An image that is not a PNG: the paster converts it to PNG data (only images are ever converted).
    std::optional<std::filesystem::path> imageToConvert;

    bool operator==(const PasteboardItem&) const = default;
};

// Rich text: styled runs of text (the system font and text colour, applied by whoever shows or pastes it)
// and inline images.
struct RichText {
    struct Run {
        std::string text;
        bool operator==(const Run&) const = default;
    };
    struct Size {
        double width = 0;
        double height = 0;
        bool operator==(const Size&) const = default;
    };
    // One inline image holding the file's bytes.
    struct Attachment {
        std::filesystem::path file;
        std::string preferredFilename;  // the file's own name
        std::string mimeType;
        std::vector<std::uint8_t> contents;
        std::optional<Size> bounds;  // shown size: at most 460 points wide, aspect kept
        bool operator==(const Attachment&) const = default;
    };
    using Piece = std::variant<Run, Attachment>;

    std::vector<Piece> pieces;

    std::size_t attachmentCount() const;
    // The text with one U+FFFC object replacement character per image.
    std::string string() const;
    // HTML for the clipboard's rich-text flavour: runs escaped (line breaks as <br>), each image an <img>
    // with its bytes as a data URI and its shown size.
    std::string html() const;
    // The rich text and the plain text as one clipboard item.
    PasteboardItem pasteboardItem(const std::string& plainText) const;

    bool operator==(const RichText&) const = default;
};

// The masked text (markers ⟦n⟧ standing for marks[n - 1]) turned into what the delivery pastes when
// screenshots are attached rather than written as paths. Markers whose number is not 1...marks.size()
// vanish from both forms.
struct RichTranscript {
    struct Step {
        enum class Kind { text, file };
        Kind kind = Kind::text;
        std::string text;            // for text: the run to paste as plain text
        std::filesystem::path file;  // for file: the screenshot to paste

        static Step makeText(std::string text) { return Step{Kind::text, std::move(text), {}}; }
        static Step makeFile(std::filesystem::path file) { return Step{Kind::file, {}, std::move(file)}; }
        bool operator==(const Step&) const = default;
    };

    // Screenshot markers become inline images, clipboard markers their trimmed text; a screenshot that is
    // missing or not an image stands as its (shell-quoted) path. None when no mark is a screenshot or no
    // screenshot could be attached.
    static std::optional<RichText> rich(std::string_view masked, const std::vector<ContextMark>& marks);

    // Text runs (clipboard texts merged in, nothing trimmed) and screenshot files, in order. Files are not
    // opened here.
    static std::vector<Step> steps(std::string_view masked, const std::vector<ContextMark>& marks);

    // The clipboard item of a file step: its file URL, plus the PNG data when the file is a PNG image or the
    // request to convert it when it is another kind of image. Movies and other files are pasted by URL only
    // and are never read. None when no file exists at the path.
    static std::optional<PasteboardItem> pasteboardItem(const std::filesystem::path& file);
};

}  // namespace quendel
