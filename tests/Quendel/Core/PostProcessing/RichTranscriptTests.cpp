/*
 * Tests RichTranscript, which splits masked transcript text at ⟦n⟧ markers into text and file
 * steps, builds rich text with screenshots attached as scaled images, and makes pasteboard items.
 * Marker n names mark n-1: clipboard marks are inlined as trimmed text, screenshot marks become
 * files, and markers with no matching mark vanish. The fixture writes small PNG, JPEG and movie
 * headers into a temporary folder, so ImageProbe can read sizes and types without real images.
 */
#include "Quendel/Core/PostProcessing/RichTranscript.hpp"

#include "Quendel/Core/PostProcessing/ImageProbe.hpp"
#include "Quendel/Core/Support/TestEnvironment.hpp"

#include "support/Mutations.hpp"
#include "support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

namespace quendel {
namespace {

using Step = RichTranscript::Step;
using testing::writeBytes;

// Builds a fixed PNG prefix followed by width and then height, each as a big-endian 32-bit value,
// which is enough for a probe to read the size.
std::vector<std::uint8_t> pngHeader(std::uint32_t width, std::uint32_t height) {
    std::vector<std::uint8_t> bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    for (std::uint32_t v : {width, height}) {
        for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<std::uint8_t>(v >> shift));
    }
    bytes.insert(bytes.end(), {8, 6, 0, 0, 0, 0, 0, 0, 0});
    return bytes;
}

// After a fixed prefix, height is written before width, each as a big-endian 16-bit value; twelve
// zero bytes pad the tail.
std::vector<std::uint8_t> jpegHeader(std::uint16_t width, std::uint16_t height) {
    std::vector<std::uint8_t> bytes{0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x06, 'J', 'F', 'I', 'F', 0xFF, 0xC0, 0x00, 0x11, 8};
    bytes.push_back(static_cast<std::uint8_t>(height >> 8));
    bytes.push_back(static_cast<std::uint8_t>(height));
    bytes.push_back(static_cast<std::uint8_t>(width >> 8));
    bytes.push_back(static_cast<std::uint8_t>(width));
    bytes.insert(bytes.end(), 12, 0);
    return bytes;
}

class RichTranscriptTest : public ::testing::Test {
protected:
    testsupport::TemporaryFolder folder;
    // wide is 920x600, so the 460-point limit halves it, while narrow is already under the limit;
    // the space in the name is checked later in URL encoding.
    std::filesystem::path wide = writeBytes(folder / "wide shot.png", pngHeader(920, 600));
    std::filesystem::path narrow = writeBytes(folder / "narrow.png", pngHeader(300, 200));
    // movie is not an image, so it can be neither attached nor read as one.
    std::filesystem::path movie = writeBytes(folder / "clip.mov", {0, 0, 0, 0x14, 'f', 't', 'y', 'p', 'q', 't'});
};

TEST_F(RichTranscriptTest, StepsSplitTextAtScreenshots) {
    struct Case {
        const char* name;
        const char* masked;
        std::vector<ContextMark> marks;
        std::vector<Step> expected;
    };
    const std::filesystem::path a = "/shots/a.png";
    const std::filesystem::path b = "/shots/b.png";
    const Case cases[] = {
        {"clipboard text joins the run", "a ⟦1⟧ b ⟦2⟧",
         {ContextMark::clipboard("  copied\n", 1), ContextMark::screenshot(b, 2)},
         {Step::makeText("a copied b "), Step::makeFile(b)}},
        {"space between two screenshots", "⟦1⟧ ⟦2⟧",
         {ContextMark::screenshot(a, 1), ContextMark::screenshot(b, 2)},
         {Step::makeFile(a), Step::makeText(" "), Step::makeFile(b)}},
        {"marker beyond the marks vanishes", "x ⟦7⟧ y", {ContextMark::screenshot(a, 1)}, {Step::makeText("x  y")}},
        {"marker zero vanishes", "x⟦0⟧y", {ContextMark::screenshot(a, 1)}, {Step::makeText("xy")}},
        {"leading zeros still name the mark", "⟦01⟧", {ContextMark::screenshot(a, 1)}, {Step::makeFile(a)}},
        {"huge numbers vanish", "⟦99999999999999999999999⟧!", {ContextMark::screenshot(a, 1)}, {Step::makeText("!")}},
        {"no markers", "plain text", {}, {Step::makeText("plain text")}},
        {"empty text", "", {ContextMark::screenshot(a, 1)}, {}},
    };
    // A screenshot ends the current run, and even a single space between two files is its own
    // step. Marker 0, a number past the marks, or one too large to parse is dropped while the
    // spaces around it stay, as in "x  y"; leading zeros still parse, and empty text gives no
    // steps.
    for (const auto& c : cases) {
        EXPECT_EQ(RichTranscript::steps(c.masked, c.marks), c.expected) << c.name;
    }
}

TEST_F(RichTranscriptTest, ALongTranscriptOfMarkersKeepsEveryMarkInOrder) {
    // 64 KB of markers, one clipboard mark each: every one is found, in order, in one pass over the text.
    std::vector<ContextMark> marks;
    std::string masked;
    // The loop grows the text to 64 KB; marker index i names mark i, whose clipboard text is i+1,
    // so the expected run is 1 2 3 …, each followed by a space.
    while (masked.size() < 64 * 1024) {
        marks.push_back(ContextMark::clipboard(std::to_string(marks.size() + 1), static_cast<double>(marks.size())));
        masked += ContextMark::marker(marks.size() - 1) + " ";
    }
    std::string expected;
    for (std::size_t k = 1; k <= marks.size(); ++k) expected += std::to_string(k) + " ";
    EXPECT_EQ(RichTranscript::steps(masked, marks), std::vector<Step>{Step::makeText(expected)});
}

TEST_F(RichTranscriptTest, RichTextAttachesImagesScaledToAtMost460PointsWide) {
    std::vector<ContextMark> marks{ContextMark::screenshot(wide, 1), ContextMark::clipboard(" note ", 2),
                                   ContextMark::screenshot(narrow, 3)};
    // Trace: ⟦1⟧ attaches wide, ⟦2⟧ inlines the trimmed note, ⟦3⟧ attaches narrow, and ⟦9⟧ has no
    // mark and vanishes, leaving " end" with its leading space, for five pieces in all.
    auto rich = RichTranscript::rich("see ⟦1⟧ and ⟦2⟧, ⟦3⟧ ⟦9⟧end", marks);
    ASSERT_TRUE(rich);
    ASSERT_EQ(rich->pieces.size(), 5u);
    EXPECT_EQ(std::get<RichText::Run>(rich->pieces[0]).text, "see ");
    const auto& first = std::get<RichText::Attachment>(rich->pieces[1]);
    EXPECT_EQ(first.preferredFilename, "wide shot.png");
    EXPECT_EQ(first.mimeType, "image/png");
    EXPECT_EQ(first.contents, pngHeader(920, 600));
    // 920x600 is scaled by 460/920 = 0.5 to 460x300, keeping the aspect ratio.
    EXPECT_EQ(first.bounds, (RichText::Size{460, 300}));
    EXPECT_EQ(std::get<RichText::Run>(rich->pieces[2]).text, " and note, ");
    // 300x200 is already under 460 wide and keeps its size; it is not scaled up.
    EXPECT_EQ(std::get<RichText::Attachment>(rich->pieces[3]).bounds, (RichText::Size{300, 200}));
    EXPECT_EQ(std::get<RichText::Run>(rich->pieces[4]).text, " end");
    // string() puts U+FFFC, the object replacement character, where each attachment stands.
    EXPECT_EQ(rich->string(), "see \uFFFC and note, \uFFFC end");

    std::string html = rich->html();
    // The HTML embeds the file bytes as a base64 data URL and gives the scaled width and height.
    EXPECT_NE(html.find("<img src=\"data:image/png;base64,iVBORw0KGgo"), std::string::npos);
    EXPECT_NE(html.find("width=\"460\" height=\"300\""), std::string::npos);
    EXPECT_NE(html.find(" and note, "), std::string::npos);
    auto item = rich->pasteboardItem("plain");
    // The pasteboard item carries the plain text it was given beside the same HTML.
    EXPECT_EQ(item.plainText, "plain");
    EXPECT_EQ(item.html, html);
}

TEST_F(RichTranscriptTest, ScreenshotsThatCannotBeAttachedStandAsPaths) {
    const auto missing = folder / "gone.png";
    // Nothing attachable: no rich text at all.
    EXPECT_FALSE(RichTranscript::rich("⟦1⟧ ⟦2⟧", {ContextMark::screenshot(missing, 1), ContextMark::screenshot(movie, 2)}));
    // Clipboard marks alone never make rich text.
    EXPECT_FALSE(RichTranscript::rich("⟦1⟧", {ContextMark::clipboard("x", 1)}));
    // Without markers no screenshot is used, so nothing is attached and no rich text is made.
    EXPECT_FALSE(RichTranscript::rich("no markers", {ContextMark::screenshot(wide, 1)}));

    // A missing file and a movie cannot be attached, so they fall back to their path text and
    // merge into one run; one attachable image is enough for rich text to exist.
    auto rich = RichTranscript::rich("⟦1⟧ ⟦2⟧ ⟦3⟧", {ContextMark::screenshot(missing, 1), ContextMark::screenshot(movie, 2),
                                                  ContextMark::screenshot(wide, 3)});
    ASSERT_TRUE(rich);
    EXPECT_EQ(rich->attachmentCount(), 1u);
    EXPECT_EQ(std::get<RichText::Run>(rich->pieces[0]).text, missing.string() + " " + movie.string() + " ");
}

TEST_F(RichTranscriptTest, OtherImageFormatsAreAttachedWithTheirOwnType) {
    auto photo = writeBytes(folder / "photo.jpg", jpegHeader(1000, 500));
    auto rich = RichTranscript::rich("⟦1⟧", {ContextMark::screenshot(photo, 1)});
    ASSERT_TRUE(rich);
    const auto& image = std::get<RichText::Attachment>(rich->pieces[0]);
    EXPECT_EQ(image.mimeType, "image/jpeg");
    // 1000x500 at 460 wide scales by 0.46 to 460x230.
    EXPECT_EQ(image.bounds, (RichText::Size{460, 230}));
}

TEST_F(RichTranscriptTest, MutatedImageHeadersAreProbedWithinTheTimeLimit) {
    // The seed is bumped before use, so the two headers run with seeds 21 and 22, 400 mutations
    // each. outcome.rejected must stay zero, and at least one mutated header must still probe to a
    // known MIME type.
    int seed = 20;
    for (const auto& header : {pngHeader(920, 600), jpegHeader(1000, 500)}) {
        int known = 0;
        auto outcome = testsupport::runMutations({"image header", static_cast<std::uint32_t>(++seed), 400}, header,
                                                 [&](const std::vector<std::uint8_t>& bytes) {
                                                     if (auto info = ImageProbe::probe(bytes); info && !info->mimeType.empty()) ++known;
                                                 });
        EXPECT_EQ(outcome.rejected, 0);
        EXPECT_GT(known, 0);
    }
}

TEST_F(RichTranscriptTest, PasteboardItemOfAFileStep) {
    // A PNG goes on the pasteboard as its file URL plus its own bytes, with nothing left to
    // convert.
    auto png = RichTranscript::pasteboardItem(wide);
    ASSERT_TRUE(png);
    EXPECT_EQ(png->fileURLs, std::vector<std::string>{"file://" + folder.path().string() + "/wide%20shot.png"});
    EXPECT_EQ(png->png, pngHeader(920, 600));
    EXPECT_FALSE(png->imageToConvert);

    auto photo = writeBytes(folder / "photo.jpg", jpegHeader(10, 10));
    // A JPEG gives no PNG bytes; its path comes back as imageToConvert instead.
    auto jpeg = RichTranscript::pasteboardItem(photo);
    ASSERT_TRUE(jpeg);
    EXPECT_TRUE(jpeg->png.empty());
    EXPECT_EQ(jpeg->imageToConvert, photo);

    // A movie is pasted by its URL only; it is never read.
    auto clip = RichTranscript::pasteboardItem(movie);
    ASSERT_TRUE(clip);
    EXPECT_EQ(clip->fileURLs.size(), 1u);
    EXPECT_TRUE(clip->png.empty());
    EXPECT_FALSE(clip->imageToConvert);

    // A file that does not exist gives no item at all.
    EXPECT_FALSE(RichTranscript::pasteboardItem(folder / "gone.png"));
}

}  // namespace
}  // namespace quendel
