/*
 * Tests the pasteboard three ways: the in-memory one, Qt's on the offscreen platform, and Qt's on
 * a real X display against another X client. That client, OtherApplication, opens its own Xlib
 * connection on a thread of its own and maps a window. Its nextEvent loop answers selection
 * requests while it waits for the event it wants, so it can read the clipboard as a paste target
 * or serve a text as the clipboard's owner. The X tests meanwhile pump Qt's event loop with
 * runQtUntil, so the Qt side handles its X events while the other client works.
 */
#include "Platform/Desktop/KeyCodes.hpp"
#include "Platform/Desktop/Pasteboard.hpp"
#include "Platform/Desktop/SyntheticEvents.hpp"

#include "support/DisplayTest.hpp"
#include "support/ServerProcess.hpp"

#include <QGuiApplication>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>

using namespace platform::desktop;

namespace {

// One item carrying text, HTML, a file URL and image bytes, so a single write exercises every
// form. The text mixes Cyrillic and Latin letters so that UTF-8 handling shows; in UTF-8 it is 19
// bytes long.
const PasteboardItem everyForm{
    "Привет, world",
    "<p>Привет, <b>world</b><img src=\"file:///tmp/shot.png\"></p>",
    {"file:///tmp/shot.png"},
    std::vector<std::uint8_t>{0x89, 'P', 'N', 'G', 0, 1, 2},
};

bool contains(const std::vector<std::string>& list, const std::string& value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

// The single file URL is expected twice, as a URI list and in the file-copy form; a failure
// message names the type that is missing.
void expectEveryFormOffered(const std::vector<std::string>& types) {
    for (const char* type : {"text/plain", "text/html", "text/uri-list", "x-special/gnome-copied-files", "image/png"})
        EXPECT_TRUE(contains(types, type)) << type;
}

// Another X client: a focused window that waits for Control-V and then reads the clipboard like an editor
// would, or that takes the clipboard over with a text of its own and serves it until stopped.
class OtherApplication {
public:
    explicit OtherApplication(std::string display) : display_(std::move(display)) {}
    // Setting stop_ ends nextEvent's outer loop within one 20 ms poll, so the join returns
    // promptly even for an owner that serves until stopped.
    ~OtherApplication() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }

    void startPasteTarget() {
        thread_ = std::thread([this] { runPasteTarget(); });
    }
    void startClipboardOwner(std::string text) {
        ownText_ = std::move(text);
        thread_ = std::thread([this] { runClipboardOwner(); });
    }

    // The test thread polls these flags. If the display cannot be opened neither flag is ever set,
    // and the test's wait runs into its ten-second deadline.
    std::atomic<bool> ready{false};
    std::atomic<bool> done{false};
    // As a clipboard owner: runs on this client's thread while a request for the text waits for its answer.
    std::function<void()> beforeAnswer;
    // What the paste target saw.
    unsigned pasteState = 0;
    std::vector<std::string> targets;
    std::string text;
    std::string uriList;

private:
    // MapNotify is awaited because X refuses input focus for a window that is not yet viewable.
    // The property atom names the property on this window that the owner writes converted data
    // into.
    bool open() {
        display = XOpenDisplay(display_.c_str());
        if (!display) return false;
        window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 200, 100, 0, 0, 0);
        XSelectInput(display, window, KeyPressMask | StructureNotifyMask);
        XMapWindow(display, window);
        clipboard = XInternAtom(display, "CLIPBOARD", False);
        property = XInternAtom(display, "QUENDEL_TEST", False);
        XEvent event;
        return nextEvent(event, [](const XEvent& e) { return e.type == MapNotify; });
    }

    // The next event that matches, while the deadline (a guard against a broken run) allows.
    bool nextEvent(XEvent& event, const std::function<bool(const XEvent&)>& wanted) {
        // Each call has its own ten seconds. Events that are not wanted go to serve, so selection
        // requests are still answered while the client waits for something else. Between drains it
        // polls the connection for 20 ms, so stop_ and the deadline are rechecked.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!stop_ && std::chrono::steady_clock::now() < deadline) {
            while (XPending(display) > 0) {
                XNextEvent(display, &event);
                if (wanted(event)) return true;
                serve(event);
            }
            pollfd fd{ConnectionNumber(display), POLLIN, 0};
            ::poll(&fd, 1, 20);
        }
        return false;
    }

    // Asks the clipboard's owner to convert to targetName, then waits for SelectionNotify; a None
    // property is a refusal and gives nullopt. The property is read (up to 1 << 20 32-bit units)
    // and deleted in the same call. Format 32 is taken as a TARGETS atom list: the names go to
    // targets and the result is empty. Otherwise the length is count times format/8, so the
    // example text in format 8 gives 19 bytes.
    std::optional<std::string> convert(const char* targetName, Time time) {
        const Atom target = XInternAtom(display, targetName, False);
        XConvertSelection(display, clipboard, target, property, window, time);
        XEvent event;
        if (!nextEvent(event, [](const XEvent& e) { return e.type == SelectionNotify; })) return std::nullopt;
        if (event.xselection.property == None) return std::nullopt;
        Atom type = None;
        int format = 0;
        unsigned long count = 0;
        unsigned long rest = 0;
        unsigned char* data = nullptr;
        XGetWindowProperty(display, window, property, 0, 1 << 20, True, AnyPropertyType, &type, &format, &count, &rest,
                           &data);
        std::string bytes;
        if (data) {
            if (format == 32) {
                const Atom* atoms = reinterpret_cast<const Atom*>(data);
                for (unsigned long i = 0; i < count; ++i) {
                    char* name = XGetAtomName(display, atoms[i]);
                    if (name) targets.emplace_back(name);
                    XFree(name);
                }
            } else {
                bytes.assign(reinterpret_cast<const char*>(data), count * static_cast<unsigned long>(format / 8));
            }
            XFree(data);
        }
        return bytes;
    }

    void runPasteTarget() {
        if (!open()) return;
        // Focus is set and synced before ready, so the Control-V posted from the Qt side lands on
        // this window.
        XSetInputFocus(display, window, RevertToParent, CurrentTime);
        XSync(display, False);
        ready = true;
        XEvent event;
        // Keysym index 0 ignores the shift level, so a v is accepted whatever modifiers are held;
        // those are checked later through pasteState.
        if (nextEvent(event, [](const XEvent& e) {
                return e.type == KeyPress && XLookupKeysym(const_cast<XKeyEvent*>(&e.xkey), 0) == XK_v;
            })) {
            pasteState = event.xkey.state;
            // Each conversion uses the key event's timestamp, as an editor would, rather than
            // CurrentTime.
            const Time time = event.xkey.time;
            // The returned value is dropped; the atom names are collected into targets by
            // convert's format-32 branch.
            convert("TARGETS", time);
            text = convert("UTF8_STRING", time).value_or("");
            uriList = convert("text/uri-list", time).value_or("");
        }
        XCloseDisplay(display);
        done = true;
    }

    void runClipboardOwner() {
        if (!open()) return;
        XSetSelectionOwner(display, clipboard, window, CurrentTime);
        XSync(display, False);
        ready = true;
        XEvent event;
        // The predicate never matches, so every event goes to serve until stop_ is set or the ten
        // seconds pass.
        nextEvent(event, [](const XEvent&) { return false; });  // serves requests until stopped
        XCloseDisplay(display);
        done = true;
    }

    // Answers another client's request for our clipboard text.
    void serve(const XEvent& event) {
        // Only selection requests are answered, and only while a text is owned; the paste target,
        // which has no text, never answers one.
        if (event.type != SelectionRequest || ownText_.empty()) return;
        // This runs while the requestor is still waiting, which is the window in which the last
        // test inspects the pasteboard mid-fetch.
        if (beforeAnswer) beforeAnswer();
        const XSelectionRequestEvent& request = event.xselectionrequest;
        XSelectionEvent reply{};
        reply.type = SelectionNotify;
        reply.requestor = request.requestor;
        reply.selection = request.selection;
        reply.target = request.target;
        reply.time = request.time;
        // A requestor that names no property gets the answer in a property named after the target,
        // as the ICCCM conventions allow.
        reply.property = request.property == None ? request.target : request.property;
        const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
        const Atom targetsAtom = XInternAtom(display, "TARGETS", False);
        // Only TARGETS and UTF8_STRING are offered; any other target is refused with a None
        // property.
        if (request.target == targetsAtom) {
            const Atom offered[] = {targetsAtom, utf8};
            XChangeProperty(display, request.requestor, reply.property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(offered), 2);
        } else if (request.target == utf8) {
            XChangeProperty(display, request.requestor, reply.property, utf8, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(ownText_.data()), static_cast<int>(ownText_.size()));
        } else {
            reply.property = None;
        }
        // An empty event mask delivers the event to the client that created the requestor window.
        XSendEvent(display, request.requestor, False, 0, reinterpret_cast<XEvent*>(&reply));
        XFlush(display);
    }

    std::string display_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::string ownText_;
    Display* display = nullptr;
    Window window = 0;
    Atom clipboard = None;
    Atom property = None;
};

}  // namespace

// A second write replaces the whole item, so the earlier text is gone; an item holding only file
// URLs offers exactly the two file forms, in that order.
TEST(InMemoryPasteboard, KeepsOneItemAndCountsChanges) {
    auto pasteboard = Pasteboard::makeInMemory();
    EXPECT_EQ(pasteboard->string(), std::nullopt);
    const long start = pasteboard->changeCount();
    pasteboard->clearContents();
    EXPECT_TRUE(pasteboard->write(everyForm));
    EXPECT_GT(pasteboard->changeCount(), start);
    EXPECT_EQ(pasteboard->string(), everyForm.string);
    expectEveryFormOffered(pasteboard->types());
    const long afterWrite = pasteboard->changeCount();
    EXPECT_TRUE(pasteboard->write(PasteboardItem{.fileURLs = {"file:///tmp/a.png"}}));
    EXPECT_NE(pasteboard->changeCount(), afterWrite);
    EXPECT_EQ(pasteboard->string(), std::nullopt);
    EXPECT_EQ(pasteboard->types(), (std::vector<std::string>{"text/uri-list", "x-special/gnome-copied-files"}));
}

// The offscreen platform needs no display. Events are processed after each write before anything
// is read back.
TEST(QtPasteboard, OffersEveryFormOfAnItem) {
    int argc = 3;
    char name[] = "tests";
    char option[] = "-platform";
    char platform[] = "offscreen";
    char* argv[] = {name, option, platform, nullptr};
    if (QCoreApplication::instance()) GTEST_SKIP() << "another application object exists in this process";
    QGuiApplication app(argc, argv);
    auto pasteboard = Pasteboard::general();
    const long start = pasteboard->changeCount();
    pasteboard->clearContents();
    ASSERT_TRUE(pasteboard->write(everyForm));
    QCoreApplication::processEvents();
    EXPECT_GT(pasteboard->changeCount(), start);
    EXPECT_EQ(pasteboard->string(), everyForm.string);
    expectEveryFormOffered(pasteboard->types());
    // The empty text must come back as an empty string, not nullopt.
    pasteboard->write(PasteboardItem{.string = ""});  // an empty text is still a text
    QCoreApplication::processEvents();
    EXPECT_EQ(pasteboard->string(), std::string());
}

class X11Pasting : public DisplayTest {
protected:
    // If DisplayTest skipped, no application is made. The xcb platform puts Qt on the test's X
    // display.
    void SetUp() override {
        DisplayTest::SetUp();
        if (IsSkipped()) return;
        if (QCoreApplication::instance()) GTEST_SKIP() << "another application object exists in this process";
        app_ = std::make_unique<QGuiApplication>(argc_, argv_);  // on the X display, not offscreen
    }
    // The application is destroyed first, so Qt leaves the display while it still exists.
    void TearDown() override {
        app_.reset();
        DisplayTest::TearDown();
    }

    // Pumps Qt's events in 10 ms slices until the condition holds; false after ten seconds.
    bool runQtUntil(const std::function<bool()>& condition) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        return true;
    }

    // Each array is sized for its string plus the terminator: "-platform" needs 10 and "xcb" needs
    // 4.
    int argc_ = 3;
    char name_[8] = "tests";
    char option_[10] = "-platform";
    char platform_[4] = "xcb";
    char* argv_[4] = {name_, option_, platform_, nullptr};
    std::unique_ptr<QGuiApplication> app_;
};

// Command and Option are pressed first, so the paste keystroke is posted while they are down; the
// target must still record ControlMask alone. The URI list is compared up to its first line break,
// since such lists end their lines with CR LF.
TEST_F(X11Pasting, ControlVReachesTheFocusedWindowWhichReadsEveryForm) {
    OtherApplication editor(xvfb_->display());
    editor.startPasteTarget();
    ASSERT_TRUE(runQtUntil([&] { return editor.ready.load(); }));

    auto pasteboard = Pasteboard::general();
    pasteboard->clearContents();
    ASSERT_TRUE(pasteboard->write(everyForm));
    ASSERT_TRUE(isProcessTrusted());
    // The dictation's hotkey may still be held: the target must see Control-V alone.
    ASSERT_TRUE(postKeyEvent(VirtualKey::command, true));
    ASSERT_TRUE(postKeyEvent(VirtualKey::option, true));
    ASSERT_TRUE(postPasteKeystroke());
    ASSERT_TRUE(runQtUntil([&] { return editor.done.load(); }));

    EXPECT_EQ(editor.pasteState, static_cast<unsigned>(ControlMask));
    EXPECT_EQ(editor.text, *everyForm.string);
    EXPECT_EQ(editor.uriList.substr(0, editor.uriList.find_first_of("\r\n")), everyForm.fileURLs[0]);
    for (const char* target : {"UTF8_STRING", "text/html", "text/uri-list", "x-special/gnome-copied-files", "image/png"})
        EXPECT_TRUE(contains(editor.targets, target)) << target;
}

// Another client takes the clipboard; once the GUI thread reads the new text, a read from a worker
// thread must return the same text.
TEST_F(X11Pasting, ATextCopiedInAnotherApplicationIsSeenFromAnyThread) {
    auto pasteboard = Pasteboard::general();
    const long start = pasteboard->changeCount();
    OtherApplication other(xvfb_->display());
    other.startClipboardOwner("copied elsewhere");
    std::optional<std::string> seenOnWorker;
    ASSERT_TRUE(runQtUntil([&] { return pasteboard->string() == "copied elsewhere"; }));
    std::thread worker([&] { seenOnWorker = pasteboard->string(); });
    worker.join();
    EXPECT_EQ(seenOnWorker, "copied elsewhere");
    EXPECT_NE(pasteboard->changeCount(), start);
}

// A poll of the clipboard may run on another thread while the GUI thread is still fetching a new text from its
// owner: by then the change must not be counted yet, or the poll takes the old text for the new copy.
TEST_F(X11Pasting, AChangeIsCountedOnlyOnceItsTextCanBeRead) {
    auto pasteboard = Pasteboard::general();
    const long start = pasteboard->changeCount();
    OtherApplication other(xvfb_->display());
    std::atomic<int> requests = 0;
    std::atomic<int> inconsistent = 0;
    // Runs on the owner's thread during each request. A moved count paired with any other text
    // counts as inconsistent, and requests > 0 proves the check really ran.
    other.beforeAnswer = [&] {
        ++requests;
        if (pasteboard->changeCount() != start && pasteboard->string() != "copied elsewhere") ++inconsistent;
    };
    other.startClipboardOwner("copied elsewhere");
    ASSERT_TRUE(runQtUntil([&] { return pasteboard->string() == "copied elsewhere"; }));
    EXPECT_GT(requests.load(), 0);
    EXPECT_EQ(inconsistent.load(), 0);
    EXPECT_NE(pasteboard->changeCount(), start);
}

// An empty DISPLAY must make every synthetic-event call fail.
TEST(SyntheticEventsWithoutDisplay, NothingIsTrustedOrPosted) {
    testsupport::ScopedEnvironment noDisplay("DISPLAY", "");
    EXPECT_FALSE(isProcessTrusted());
    EXPECT_FALSE(postPasteKeystroke());
    EXPECT_FALSE(postKeyEvent(VirtualKey::v, true));
}
