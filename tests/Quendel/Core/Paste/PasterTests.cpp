#include "Quendel/Core/Paste/Paste.hpp"
#include "Quendel/Core/Paste/Paster.hpp"
#include "Quendel/Core/Support/QuendelError.hpp"
#include "Quendel/Core/Support/TestEnvironment.hpp"
#include "Quendel/Localization/Localization.hpp"

#include "Platform/Concurrency/Clock.hpp"
#include "Platform/Concurrency/PumpedMainQueue.hpp"
#include "Platform/Desktop/Pasteboard.hpp"

#include "support/ServerProcess.hpp"
#include "support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <fstream>

using namespace quendel;
using Step = RichTranscript::Step;

namespace {

const std::vector<std::uint8_t> pngBytes = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                                            0, 0, 0, 1, 0, 0, 0, 1, 8, 6, 0, 0, 0, 0x1F, 0x15, 0xC4, 0x89};

// A 2 × 1 BMP image: blue and red pixels.
std::vector<std::uint8_t> tinyBmp() {
    std::vector<std::uint8_t> bytes = {'B', 'M', 62, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0, 2, 0, 0, 0, 1, 0,
                                       0, 0, 1, 0, 24, 0, 0, 0, 0, 0, 8, 0, 0, 0, 0x13, 0x0B, 0, 0, 0x13, 0x0B, 0, 0, 0,
                                       0, 0, 0, 0, 0, 0, 0, 0xFF, 0, 0, 0, 0, 0xFF, 0, 0};
    return bytes;
}

class PasteTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::MainQueue::setShared(queue_);
        previousLanguage_ = Localization::shared().language();
        Localization::shared().setLanguage(AppLanguage::english);
    }
    void TearDown() override {
        platform::MainQueue::setShared(nullptr);
        Localization::shared().setLanguage(previousLanguage_);
    }

    // A paster whose "Ctrl+V" records what the clipboard held and when, or fails as told, on a keyboard whose
    // keys are down until keysUpAt (seconds from the start).
    Paster makePaster() {
        return Paster(
            pasteboard_,
            [this] {
                if (failWith_) throw *failWith_;
                pastes_.push_back({seconds(), pasteboard_->string(), pasteboard_->types()});
            },
            [this] { return seconds() < keysUpAt_; });
    }
    double seconds() const { return std::chrono::duration<double>(clock_->now() - start_).count(); }

    // Runs the sequence to its end on the pumped main queue, moving the clock on `tick` seconds at a time.
    std::exception_ptr paste(Paster& paster, std::vector<Step> steps, double tick = 0.05, FocusHolder focus = {}) {
        bool done = false;
        std::exception_ptr error;
        paster.pasteInOrder(
            std::move(steps),
            [&](std::exception_ptr e) {
                done = true;
                error = e;
            },
            {}, std::move(focus));
        for (int i = 0; i < 1000 && !done; ++i) {
            queue_->pump();
            if (!done) clock_->advance(platform::Clock::Seconds(tick));
        }
        EXPECT_TRUE(done);
        return error;
    }

    struct Pasted {
        double at;
        std::optional<std::string> text;
        std::vector<std::string> types;
    };

    testsupport::TemporaryFolder folder_;
    std::shared_ptr<platform::FakeClock> clock_ = std::make_shared<platform::FakeClock>();
    platform::Clock::Instant start_ = clock_->now();
    std::shared_ptr<platform::PumpedMainQueue> queue_ = std::make_shared<platform::PumpedMainQueue>(clock_);
    std::shared_ptr<platform::desktop::Pasteboard> pasteboard_ = platform::desktop::Pasteboard::makeInMemory();
    std::optional<QuendelError> failWith_;
    double keysUpAt_ = 0;
    std::vector<Pasted> pastes_;
    AppLanguage previousLanguage_ = AppLanguage::english;
};

TEST_F(PasteTest, TheClipboardItemHasTheRichTextOnlyWhenThereIsOne) {
    const auto plain = Paste::items(std::nullopt, "hello");
    ASSERT_EQ(plain.size(), 1u);
    EXPECT_EQ(plain[0].plainText, "hello");
    EXPECT_TRUE(plain[0].html.empty());

    RichText rich;
    rich.pieces.push_back(RichText::Run{"hello"});
    const auto both = Paste::items(rich, "hello");
    ASSERT_EQ(both.size(), 1u);
    EXPECT_EQ(both[0].plainText, "hello");
    EXPECT_FALSE(both[0].html.empty());

    Paster paster = makePaster();
    ASSERT_TRUE(paster.write(both[0]));
    EXPECT_EQ(pasteboard_->types(), (std::vector<std::string>{"text/plain", "text/html"}));
    ASSERT_TRUE(paster.write(Paste::items(std::nullopt, "")[0]));  // an empty text is still a text item
    EXPECT_EQ(pasteboard_->string(), "");
}

TEST_F(PasteTest, ScreenshotItemsCarryTheirFileAndAPngOfTheImage) {
    quendel::testing::writeBytes(folder_ / "shot.png", pngBytes);
    quendel::testing::writeBytes(folder_ / "shot.bmp", tinyBmp());
    std::ofstream(folder_ / "clip.mov") << "movie";

    const auto png = Paster::clipboardItem(*RichTranscript::pasteboardItem(folder_ / "shot.png"));
    EXPECT_EQ(png.png, pngBytes);  // a PNG goes on unchanged
    EXPECT_EQ(png.fileURLs, (std::vector<std::string>{"file://" + (folder_ / "shot.png").string()}));
    EXPECT_EQ(png.string, std::nullopt);

    const auto bmp = Paster::clipboardItem(*RichTranscript::pasteboardItem(folder_ / "shot.bmp"));
    ASSERT_TRUE(bmp.png);  // other images are converted, never put under the PNG type as they are
    ASSERT_GE(bmp.png->size(), 8u);
    EXPECT_TRUE(std::equal(pngBytes.begin(), pngBytes.begin() + 8, bmp.png->begin()));

    const auto movie = Paster::clipboardItem(*RichTranscript::pasteboardItem(folder_ / "clip.mov"));
    EXPECT_EQ(movie.png, std::nullopt);
    EXPECT_EQ(movie.fileURLs.size(), 1u);
}

TEST_F(PasteTest, StepsArePastedInOrderWithAPauseBetweenPastes) {
    quendel::testing::writeBytes(folder_ / "a.png", pngBytes);
    Paster paster = makePaster();
    const long before = pasteboard_->changeCount();
    EXPECT_EQ(paste(paster, {}), nullptr);
    EXPECT_EQ(pasteboard_->changeCount(), before);  // nothing touched

    EXPECT_EQ(paste(paster, {Step::makeText("one")}), nullptr);
    ASSERT_EQ(pastes_.size(), 1u);
    EXPECT_EQ(pastes_[0].at, 0.0);  // no wait at all

    pastes_.clear();
    start_ = clock_->now();
    EXPECT_EQ(paste(paster, {Step::makeText("first"), Step::makeFile(folder_ / "a.png"), Step::makeText("")}), nullptr);
    ASSERT_EQ(pastes_.size(), 3u);
    EXPECT_EQ(pastes_[0].text, "first");
    EXPECT_NEAR(pastes_[0].at, 0.0, 1e-9);
    EXPECT_EQ(pastes_[1].types, (std::vector<std::string>{"text/uri-list", "x-special/gnome-copied-files", "image/png"}));
    EXPECT_NEAR(pastes_[1].at, 0.25, 1e-9);
    EXPECT_EQ(pastes_[2].text, "");  // the empty text is still written and pasted
    EXPECT_NEAR(pastes_[2].at, 0.50, 1e-9);
}

TEST_F(PasteTest, MissingScreenshotsAreSkippedButCostTheirPauseOnceSomethingWasPasted) {
    Paster paster = makePaster();
    EXPECT_EQ(paste(paster, {Step::makeFile(folder_ / "gone.png"), Step::makeText("then")}), nullptr);
    ASSERT_EQ(pastes_.size(), 1u);
    EXPECT_NEAR(pastes_[0].at, 0.0, 1e-9);

    pastes_.clear();
    start_ = clock_->now();
    EXPECT_EQ(paste(paster, {Step::makeText("a"), Step::makeFile(folder_ / "gone.png"), Step::makeText("b")}), nullptr);
    ASSERT_EQ(pastes_.size(), 2u);
    EXPECT_NEAR(pastes_[1].at, 0.50, 1e-9);
}

TEST_F(PasteTest, TheFirstFailedPasteStopsTheSequence) {
    Paster paster = makePaster();
    failWith_ = QuendelError::input(L(Phrase::errorNeedsAccessibility));
    const long before = pasteboard_->changeCount();
    const auto error = paste(paster, {Step::makeText("first"), Step::makeText("second")});
    ASSERT_NE(error, nullptr);
    try {
        std::rethrow_exception(error);
    } catch (const QuendelError& e) {
        EXPECT_EQ(e.kind(), QuendelError::Kind::input);
        EXPECT_EQ(e.localizedDescription(), "This needs input control");
    }
    EXPECT_EQ(pasteboard_->string(), "first");  // the first piece stays; no later piece was written
    const long afterFirst = pasteboard_->changeCount();
    EXPECT_GT(afterFirst, before);
    clock_->advance(platform::Clock::Seconds(1));
    queue_->pump();
    EXPECT_EQ(pasteboard_->changeCount(), afterFirst);
}

// The key of the hotkey that finished the dictation may still be down: until it comes up the desktop hands
// every key to the hotkey, so Ctrl+V waits for it, and gives up with a message rather than vanish.
TEST_F(PasteTest, APasteWaitsForHeldKeysToComeUp) {
    Paster paster = makePaster();
    keysUpAt_ = 0.4;
    EXPECT_EQ(paste(paster, {Step::makeText("first"), Step::makeText("second")}, Paster::keysUpPoll), nullptr);
    ASSERT_EQ(pastes_.size(), 2u);
    EXPECT_EQ(pastes_[0].text, "first");
    EXPECT_GE(pastes_[0].at, 0.4);
    EXPECT_LE(pastes_[0].at, 0.4 + 2 * Paster::keysUpPoll);
    EXPECT_NEAR(pastes_[1].at - pastes_[0].at, 0.25, 2 * Paster::keysUpPoll);  // keys up: only the pause

    pastes_.clear();
    start_ = clock_->now();
    keysUpAt_ = 1e9;
    const auto error = paste(paster, {Step::makeText("held")}, Paster::keysUpPoll);
    ASSERT_NE(error, nullptr);
    try {
        std::rethrow_exception(error);
    } catch (const QuendelError& e) {
        EXPECT_EQ(e.kind(), QuendelError::Kind::input);
        EXPECT_EQ(e.localizedDescription(),
                  "Keys were still held down, so the text was not pasted. It is on the clipboard");
    }
    EXPECT_TRUE(pastes_.empty());
    EXPECT_EQ(pasteboard_->string(), "held");
    EXPECT_NEAR(seconds(), Paster::keysUpLimit, 2 * Paster::keysUpPoll);
}

TEST_F(PasteTest, ACancelledPauseEndsTheSequence) {
    Paster paster = makePaster();
    std::stop_source stop;
    std::exception_ptr error;
    bool done = false;
    paster.pasteInOrder({Step::makeText("a"), Step::makeText("b")}, [&](std::exception_ptr e) {
        done = true;
        error = e;
    }, stop.get_token());
    EXPECT_EQ(pastes_.size(), 1u);
    stop.request_stop();
    clock_->advance(platform::Clock::Seconds(0.25));
    queue_->pump();
    ASSERT_TRUE(done);
    EXPECT_THROW(std::rethrow_exception(error), PasteCancelled);
    EXPECT_EQ(pastes_.size(), 1u);
}

// Where the paste keeps Control down until its target has fetched the clipboard (GNOME), the sequence waits for
// the fetch before the next piece replaces the clipboard, lets Control go whatever happens (taken, not taken
// within the limit, stopped), and a paste not taken says so with the piece left on the clipboard.
TEST_F(PasteTest, AHeldControlWaitsForTheTargetToTakeThePasteAndIsAlwaysLetGo) {
    struct Hold {
        bool held = false;
        double takenAfter = 0;  // seconds after the shortcut; negative: never
        double shortcutAt = 0;
        int releases = 0;
    } hold;
    std::vector<std::pair<double, double>> heldSpans;  // shortcut, release
    const auto taken = [&] { return hold.takenAfter >= 0 && seconds() - hold.shortcutAt >= hold.takenAfter; };
    Paster paster(
        pasteboard_,
        [&] {
            pastes_.push_back({seconds(), pasteboard_->string(), {}});
            hold.held = true;
            hold.shortcutAt = seconds();
        },
        [] { return false; },
        Paster::HeldShortcut{[&] { return hold.held; }, taken, [&] {
                                 ++hold.releases;
                                 if (hold.held) heldSpans.emplace_back(hold.shortcutAt, seconds());
                                 hold.held = false;
                                 return true;
                             }});

    hold.takenAfter = 0.3;
    EXPECT_EQ(paste(paster, {Step::makeText("first"), Step::makeText("second")}, Paster::keysUpPoll), nullptr);
    ASSERT_EQ(pastes_.size(), 2u);
    ASSERT_EQ(heldSpans.size(), 2u);
    EXPECT_NEAR(heldSpans[0].second - heldSpans[0].first, 0.3, 2 * Paster::keysUpPoll);
    // The second piece goes on the clipboard only after the first was taken and Control let go.
    EXPECT_NEAR(pastes_[1].at - heldSpans[0].second, 0.25, 2 * Paster::keysUpPoll);

    pastes_.clear();
    heldSpans.clear();
    start_ = clock_->now();
    hold.takenAfter = -1;
    const auto error = paste(paster, {Step::makeText("never"), Step::makeText("not reached")}, Paster::keysUpPoll);
    ASSERT_NE(error, nullptr);
    try {
        std::rethrow_exception(error);
    } catch (const QuendelError& e) {
        EXPECT_EQ(e.localizedDescription(), "The window did not take the paste. The text is on the clipboard");
    }
    ASSERT_EQ(heldSpans.size(), 1u);
    EXPECT_NEAR(heldSpans[0].second - heldSpans[0].first, Paster::targetLimit, 2 * Paster::keysUpPoll);
    EXPECT_EQ(pastes_.size(), 1u);
    EXPECT_EQ(pasteboard_->string(), "never");

    // Stopped while waiting: Control is let go at once.
    std::stop_source stop;
    bool done = false;
    std::exception_ptr stopped;
    paster.pasteInOrder({Step::makeText("stopped")}, [&](std::exception_ptr e) {
        done = true;
        stopped = e;
    }, stop.get_token());
    EXPECT_TRUE(hold.held);
    stop.request_stop();
    clock_->advance(platform::Clock::Seconds(Paster::keysUpPoll));
    queue_->pump();
    ASSERT_TRUE(done);
    EXPECT_THROW(std::rethrow_exception(stopped), PasteCancelled);
    EXPECT_FALSE(hold.held);
}

TEST_F(PasteTest, WithoutADisplayNothingIsTrustedAndSendingPasteFails) {
    testsupport::ScopedEnvironment noDisplay("DISPLAY", "");
    Paster paster(pasteboard_);
    EXPECT_FALSE(paster.isTrusted());
    try {
        Paste::sendPaste();
        ADD_FAILURE() << "posted without a display";
    } catch (const QuendelError& error) {
        EXPECT_EQ(error.kind(), QuendelError::Kind::input);
        EXPECT_EQ(error.localizedDescription(), "This needs input control");
    }
    EXPECT_THROW(paster.sendPaste(), QuendelError);
}

}  // namespace

// Where the desktop gave a window of ours (the panel) the keyboard focus, the first piece goes on the clipboard
// while it has the focus (other programs can read it then), the window steps aside, and the paste waits until
// the focus has left; a window that keeps the focus gets the paste once the wait is over. Without a focused
// window of ours nothing steps aside and nothing waits.
TEST_F(PasteTest, AWindowOfOursWithTheFocusStepsAsideAndThePasteWaitsUntilTheFocusHasLeft) {
    struct Case {
        bool focusedAtFirst;
        std::optional<double> focusLeavesAfter;  // seconds after stepping aside; nothing: it never leaves
        int expectedStepAsides;
        double earliestPaste;
        double latestPaste;
    };
    // Once the focus has left, the window that took it gets a moment before the first key.
    const double settle = Paster::focusSettle;
    const std::vector<Case> cases = {
        {true, 0.3, 1, 0.3 + settle, 0.35 + settle},
        {true, std::nullopt, 1, Paster::focusLimit + settle, Paster::focusLimit + settle + 0.05},
        {false, std::nullopt, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expectedStepAsides + c.earliestPaste);
        pastes_.clear();
        start_ = clock_->now();
        std::optional<double> steppedAsideAt;
        std::optional<std::string> clipboardWhenSteppingAside;
        int stepAsides = 0;
        Paster paster(
            pasteboard_, [this] { pastes_.push_back({seconds(), pasteboard_->string(), {}}); }, [] { return false; });
        const FocusHolder panel{[&] {
                                    if (!c.focusedAtFirst) return false;
                                    return !steppedAsideAt || !c.focusLeavesAfter ||
                                           seconds() < *steppedAsideAt + *c.focusLeavesAfter;
                                },
                                [&] {
                                    ++stepAsides;
                                    steppedAsideAt = seconds();
                                    clipboardWhenSteppingAside = pasteboard_->string();
                                }};
        const auto error = paste(paster, {Step::makeText("first"), Step::makeText("second")}, Paster::keysUpPoll, panel);
        EXPECT_FALSE(error);
        EXPECT_EQ(stepAsides, c.expectedStepAsides);
        if (stepAsides > 0) {
            EXPECT_EQ(clipboardWhenSteppingAside, "first");
        }
        ASSERT_EQ(pastes_.size(), 2u);
        EXPECT_EQ(pastes_[0].text, "first");
        EXPECT_GE(pastes_[0].at, c.earliestPaste - 1e-9);
        EXPECT_LE(pastes_[0].at, c.latestPaste + 1e-9);
        EXPECT_EQ(pastes_[1].text, "second");
    }
}
