/*
 * Exercises the data-control clipboard against a headless compositor. One clipboard sets a
 * selection, and a second clipboard or the wl-copy and wl-paste command-line clients read it back
 * type by type. Every test notes the reader's change count and waits for it to rise before
 * reading, because a new selection reaches other connections only after a round of events. The
 * later tests bound reads by size and time, and feed mutated MIME lists and data through a real
 * owner.
 */
#include "Platform/Desktop/Wayland/WaylandDataControlClipboard.hpp"

#include "WaylandCompositorTest.hpp"

#include "Platform/Text/Unicode.hpp"

#include "support/Mutations.hpp"

#include <signal.h>

#include <algorithm>
#include <cstring>
#include <sstream>

using platform::desktop::PasteboardItem;
using platform::desktop::wayland::ClipboardContent;
using platform::desktop::wayland::WaylandConnection;
using platform::desktop::wayland::WaylandDataControlClipboard;

namespace {

// Copies the text's bytes unchanged, with no terminator, as the byte payload an owner offers.
std::vector<std::uint8_t> clipboardBytes(std::string_view text) { return {text.begin(), text.end()}; }

std::string textOf(const std::optional<std::vector<std::uint8_t>>& bytes) {
    return bytes ? std::string(bytes->begin(), bytes->end()) : "<none>";
}

class WaylandClipboard : public WaylandCompositorTest {
protected:
    // A clipboard on a connection of its own, as another application would have it.
    static std::unique_ptr<WaylandDataControlClipboard> openClipboard() {
        // Each call opens a new connection through connect(), so an owner and a reader made this
        // way are separate clients of the compositor.
        return std::make_unique<WaylandDataControlClipboard>(connect());
    }

    // --foreground keeps wl-copy running as a child the test can stop or terminate while it serves
    // the selection. The caller's arguments follow that flag, and the compositor's client
    // environment points it at the headless socket.
    std::unique_ptr<platform::ChildProcess> startWlCopy(const std::vector<std::string>& arguments) {
        platform::ProcessOptions options;
        options.executable = "wl-copy";
        options.arguments = {"--foreground"};
        options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
        options.environment = compositor_->clientEnvironment();
        return std::make_unique<platform::ChildProcess>(options, platform::ChildProcess::Callbacks{});
    }
};

TEST_F(WaylandClipboard, OffersEveryFormAtOnceAndOtherClientsReadEach) {
    auto owner = openClipboard();
    ASSERT_TRUE(owner->isAvailable()) << owner->unavailableReason();
    auto reader = openClipboard();
    // The count is read before the write, so the wait below can only succeed once this new
    // selection has been seen.
    const long before = reader->changeCount();

    // The bytes include NUL and 0xff, so the round trip shows that binary data is neither cut at a
    // NUL nor altered as text.
    const std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0xff};
    PasteboardItem item{.string = "Grüße, plain", .html = "<b>Grüße</b>, rich", .fileURLs = {"file:///tmp/a%20b.txt"},
                        .png = png};
    ASSERT_TRUE(owner->write(item));
    ASSERT_TRUE(eventually([&] { return reader->changeCount() > before; }));

    // One item turns into six types. Both plain-text types carry the same string, and the file URL
    // appears twice: as a CRLF-ended uri-list and as a gnome-copied-files entry led by "copy\n".
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"text/plain;charset=utf-8", "Grüße, plain"},
        {"text/plain", "Grüße, plain"},
        {"text/html", "<b>Grüße</b>, rich"},
        {"text/uri-list", "file:///tmp/a%20b.txt\r\n"},
        {"x-special/gnome-copied-files", "copy\nfile:///tmp/a%20b.txt"},
        {"image/png", std::string(png.begin(), png.end())},
    };
    const auto listed = runClient({"wl-paste", "--list-types"});
    ASSERT_TRUE(listed.succeeded()) << listed.standardError;
    for (const auto& [type, data] : expected) {
        SCOPED_TRACE(type);
        // Matching with the trailing newline keeps "text/plain" from being found inside
        // "text/plain;charset=utf-8".
        EXPECT_NE(listed.standardOutput.find(type + "\n"), std::string::npos) << listed.standardOutput;
        const auto pasted = runClient({"wl-paste", "--no-newline", "--type", type});
        EXPECT_TRUE(pasted.succeeded()) << pasted.standardError;
        EXPECT_EQ(pasted.standardOutput, data);
        EXPECT_EQ(textOf(reader->read(type)), data);
    }
    // Together with the loop above, an equal count shows the reader lists nothing beyond the six
    // expected types.
    EXPECT_EQ(reader->types().size(), expected.size());
    EXPECT_EQ(reader->string(), "Grüße, plain");
    // The owner sees its own selection as any client does.
    EXPECT_EQ(owner->string(), "Grüße, plain");
}

TEST_F(WaylandClipboard, ReadsAndCountsWhatAnotherClientCopiesOrClears) {
    auto clipboard = openClipboard();
    ASSERT_TRUE(clipboard->isAvailable()) << clipboard->unavailableReason();

    long count = clipboard->changeCount();
    auto first = startWlCopy({"first copy"});
    ASSERT_TRUE(eventually([&] { return clipboard->changeCount() > count; }));
    EXPECT_EQ(clipboard->string(), "first copy");
    const auto types = clipboard->types();
    EXPECT_NE(std::find(types.begin(), types.end(), "text/plain"), types.end());

    count = clipboard->changeCount();
    // This copy replaces the first one and offers only image/png, so string() has no plain text to
    // return.
    auto second = startWlCopy({"--type", "image/png", "not really a picture"});
    ASSERT_TRUE(eventually([&] { return clipboard->changeCount() > count; }));
    EXPECT_EQ(clipboard->types(), std::vector<std::string>{"image/png"});
    EXPECT_EQ(clipboard->string(), std::nullopt);  // no plain text offered
    EXPECT_EQ(textOf(clipboard->read("image/png")), "not really a picture");
    EXPECT_EQ(clipboard->read("text/plain"), std::nullopt);

    count = clipboard->changeCount();
    // Clearing the selection also raises the change count, and afterwards no types remain.
    ASSERT_TRUE(runClient({"wl-copy", "--clear"}).succeeded());
    ASSERT_TRUE(eventually([&] { return clipboard->changeCount() > count; }));
    EXPECT_TRUE(clipboard->types().empty());
    EXPECT_EQ(clipboard->string(), std::nullopt);
}

TEST_F(WaylandClipboard, ReaderBoundsWhatAnotherClientSends) {
    auto clipboard = openClipboard();
    ASSERT_TRUE(clipboard->isAvailable()) << clipboard->unavailableReason();

    // More than the reader takes: refused at the limit, whole below it.
    auto owner = openClipboard();
    // 3 << 20 is 3 MiB. The i * 7 pattern, truncated to a byte, keeps the content from being
    // uniform, so a partial or shifted read would not compare equal.
    std::vector<std::uint8_t> big(3 << 20);
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 7);
    long count = clipboard->changeCount();
    ASSERT_TRUE(owner->setSelection({{"image/png", big}}));
    ASSERT_TRUE(eventually([&] { return clipboard->changeCount() > count; }));
    // With a 1 MiB limit (1 << 20) the 3 MiB offer is refused outright rather than truncated; the
    // next read, without that limit, returns every byte.
    EXPECT_EQ(clipboard->read("image/png", std::chrono::seconds(5), std::size_t{1} << 20), std::nullopt);
    EXPECT_EQ(clipboard->read("image/png", std::chrono::seconds(5)), big);

    // A client that never writes (stopped before it can answer): the read ends at its time limit.
    count = clipboard->changeCount();
    auto silent = startWlCopy({"never sent"});
    ASSERT_TRUE(eventually([&] { return clipboard->changeCount() > count; }));
    // wl-copy is stopped only after its offer has been seen, so it still owns the selection but
    // cannot answer the transfer. The 300 ms read must then time out, and the 3 s upper bound
    // shows it does not hang.
    ASSERT_EQ(::kill(silent->pid(), SIGSTOP), 0);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(clipboard->string(std::chrono::milliseconds(300)), std::nullopt);
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_GE(took, std::chrono::milliseconds(300));
    EXPECT_LT(took, std::chrono::seconds(3));
    ::kill(silent->pid(), SIGCONT);
    silent->terminate();
}

// Odd MIME lists and damaged data from another client: the reader lists and returns what was offered, and
// never hangs. Each input: MIME types one a line, an empty line, then the data.
TEST_F(WaylandClipboard, MutatedOffersAreReadBackWhole) {
    auto reader = openClipboard();
    ASSERT_TRUE(reader->isAvailable()) << reader->unavailableReason();
    auto owner = openClipboard();
    // The seed input holds three types, the blank separator line, and data ending in a UTF-8 é.
    const std::string original = "text/plain;charset=utf-8\ntext/html\nimage/png\n\nplain <b>rich</b> caf\xc3\xa9";

    const auto outcome = testsupport::runMutations(
        {.name = "clipboard offers", .seed = 50, .count = 200}, original, [&](const std::string& input) {
            // Without a "\n\n" separator, the whole input becomes the type list and the data is
            // empty.
            const auto split = input.find("\n\n");
            const std::string list = input.substr(0, split);
            const std::string data = split == std::string::npos ? "" : input.substr(split + 2);
            std::vector<ClipboardContent> contents;
            std::vector<std::string> expected;
            std::istringstream lines(list);
            for (std::string type; std::getline(lines, type);) {
                contents.push_back({type, clipboardBytes(data)});
                // What the wire carries of a name: up to its first NUL.
                const std::string sent(type.c_str());
                // Every line is offered as given, but expected keeps each non-empty wire name only
                // once, since empty and repeated names are not listed back.
                if (!sent.empty() && std::find(expected.begin(), expected.end(), sent) == expected.end())
                    expected.push_back(sent);
            }
            // A fresh owner replaces one whose connection is no longer usable, so later inputs are
            // still offered.
            if (!owner->isAvailable()) owner = openClipboard();
            const long count = reader->changeCount();
            ASSERT_TRUE(owner->setSelection(contents)) << owner->unavailableReason();
            ASSERT_TRUE(eventually([&] { return reader->changeCount() > count; }));
            const auto types = reader->types();
            EXPECT_EQ(types.size(), expected.size());
            for (const std::string& type : types) {
                EXPECT_NE(std::find(expected.begin(), expected.end(), type), expected.end()) << type;
                EXPECT_EQ(textOf(reader->read(type, std::chrono::seconds(2))), data) << type;
            }
            const bool plain = std::any_of(types.begin(), types.end(), [](const std::string& type) {
                return type == "text/plain;charset=utf-8" || type == "text/plain";
            });
            // string() is expected only when a plain-text type was listed, and then it must equal
            // the UTF-8-sanitised form of the data.
            EXPECT_EQ(reader->string(), plain ? std::optional(platform::text::sanitizeUtf8(data)) : std::nullopt);
        });
    // At least one mutated input has to have been accepted, so the run is not empty.
    EXPECT_GT(outcome.accepted, 0);
}

}  // namespace
