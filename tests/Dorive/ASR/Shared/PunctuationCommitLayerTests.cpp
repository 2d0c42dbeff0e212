// When partial text becomes committed: at sentence marks, after a quiet interval on a fake clock, at an end of
// utterance and on request; every update reaches the callback exactly as it is returned.

#include "Dorive/ASR/Shared/PunctuationCommitLayer.hpp"
#include "Platform/Concurrency/InvalidValueError.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

namespace dorive {
namespace {

using platform::FakeClock;

struct Harness {
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    std::shared_ptr<PunctuationCommitLayer> layer;
    std::vector<CommitLayerUpdate> seen;

    explicit Harness(std::set<std::string> marks = {".", "?", "!", "\u3002"}, bool commitOnTimeout = true) {
        layer = PunctuationCommitLayer::make(0.5, std::move(marks), commitOnTimeout, clock);
        layer->setUpdateCallback([this](const CommitLayerUpdate& update) { seen.push_back(update); });
    }
    // The returned update must be the one the callback saw last.
    CommitLayerUpdate checked(const CommitLayerUpdate& returned) {
        EXPECT_FALSE(seen.empty());
        if (!seen.empty()) {
            EXPECT_EQ(seen.back(), returned);
        }
        return returned;
    }
    CommitLayerUpdate partial(const std::string& text) { return checked(layer->processPartialText(text)); }
};

TEST(PunctuationCommitLayerTest, PartialTextCommitsUpToItsLastMark) {
    struct Row {
        const char* text;
        const char* committed;
        const char* ghost;
        std::optional<CommitReason> reason;
        std::size_t timers;
    };
    const std::vector<Row> rows{
        {"Hello world. How are", "Hello world. ", "How are", CommitReason::punctuation("."), 0},
        {"Done.", "Done. ", "", CommitReason::punctuation("."), 0},
        {"A. B. C", "A. B. ", "C", CommitReason::punctuation("."), 0},
        {"Yes?No", "Yes? ", "No", CommitReason::punctuation("?"), 0},
        {"Wait!\n\tnext", "Wait!\n\t", "next", CommitReason::punctuation("!"), 0},
        {"\u4F60\u597D\u3002\u518D\u89C1", "\u4F60\u597D\u3002 ", "\u518D\u89C1", CommitReason::punctuation("\u3002"), 0},
        {"no mark here", "", "no mark here", std::nullopt, 1},
        {"", "", "", std::nullopt, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        Harness harness;
        const auto update = harness.partial(row.text);
        EXPECT_EQ(update.committedText, row.committed);
        EXPECT_EQ(update.ghostText, row.ghost);
        EXPECT_EQ(update.totalText, std::string(row.committed) + row.ghost);
        EXPECT_EQ(update.lastCommitReason, row.reason);
        EXPECT_EQ(update.timestamp, harness.clock->date());
        EXPECT_EQ(harness.clock->pendingTimerCount(), row.timers);
    }
    // Reasons compare by kind, and punctuation also by its mark.
    EXPECT_NE(CommitReason::punctuation("."), CommitReason::punctuation("!"));
    EXPECT_NE(CommitReason::manualCommit(), CommitReason::endOfUtterance());
}

TEST(PunctuationCommitLayerTest, QuietIntervalCommitsTheGhostTextOnce) {
    Harness harness;
    harness.partial("Hi.");
    harness.partial("there");
    harness.clock->advance(std::chrono::milliseconds(499));
    EXPECT_EQ(harness.seen.size(), 2u);
    harness.clock->advance(std::chrono::milliseconds(1));
    ASSERT_EQ(harness.seen.size(), 3u);
    EXPECT_EQ(harness.seen.back().committedText, "Hi. there");  // no second space after the separator
    EXPECT_EQ(harness.seen.back().ghostText, "");
    EXPECT_EQ(harness.seen.back().totalText, "Hi. there");
    EXPECT_EQ(harness.seen.back().lastCommitReason, CommitReason::debounceTimeout());
    EXPECT_EQ(harness.layer->committedText(), "Hi. there");

    // A newer partial text replaces the ghost text and restarts the wait: the first timer never commits.
    harness.partial("a");
    harness.clock->advance(std::chrono::milliseconds(400));
    harness.partial("ab");
    harness.clock->advance(std::chrono::milliseconds(200));
    EXPECT_EQ(harness.seen.size(), 5u);
    harness.clock->advance(std::chrono::milliseconds(300));
    ASSERT_EQ(harness.seen.size(), 6u);
    EXPECT_EQ(harness.seen.back().committedText, "Hi. there ab");
    harness.clock->advance(std::chrono::seconds(5));
    EXPECT_EQ(harness.seen.size(), 6u);

    // Without the quiet-time commit nothing happens; nor after the layer is gone.
    Harness patient({"."}, false);
    patient.partial("waiting");
    patient.clock->advance(std::chrono::seconds(5));
    EXPECT_EQ(patient.seen.size(), 1u);
    EXPECT_EQ(patient.layer->ghostText(), "waiting");
    Harness dropped;
    dropped.partial("orphan");
    dropped.layer.reset();
    dropped.clock->advance(std::chrono::seconds(5));
    EXPECT_EQ(dropped.seen.size(), 1u);

    EXPECT_THROW(PunctuationCommitLayer::make(-0.1, {"."}, true), platform::InvalidValueError);
    EXPECT_THROW(PunctuationCommitLayer::make(std::nan(""), {"."}, true), platform::InvalidValueError);
    EXPECT_THROW(PunctuationCommitLayer::make(std::numeric_limits<double>::infinity(), {"."}, true),
                 platform::InvalidValueError);
}

TEST(PunctuationCommitLayerTest, EndOfUtteranceManualCommitAndReset) {
    Harness harness({"!"});
    harness.partial("Hi.");  // "." is no mark here
    const auto first = harness.checked(harness.layer->processEOU());
    EXPECT_EQ(first.committedText, "Hi.");
    EXPECT_EQ(first.lastCommitReason, CommitReason::endOfUtterance());
    EXPECT_EQ(harness.clock->pendingTimerCount(), 0u);  // the end of utterance cancelled the timer
    harness.partial("there");
    EXPECT_EQ(harness.checked(harness.layer->processEOU()).committedText, "Hi. there");
    harness.partial("Hey! ");
    EXPECT_EQ(harness.layer->committedText(), "Hi. thereHey! ");  // a mark commits directly after what was there
    harness.partial("you");
    const auto manual = harness.checked(harness.layer->manualCommit());
    EXPECT_EQ(manual.committedText, "Hi. thereHey! you");
    EXPECT_EQ(manual.lastCommitReason, CommitReason::manualCommit());

    // Nothing to commit: still answered, texts unchanged.
    const auto idle = harness.checked(harness.layer->manualCommit());
    EXPECT_EQ(idle.committedText, "Hi. thereHey! you");
    EXPECT_EQ(idle.ghostText, "");
    EXPECT_EQ(idle.lastCommitReason, CommitReason::manualCommit());
    EXPECT_EQ(harness.checked(harness.layer->processEOU()).lastCommitReason, CommitReason::endOfUtterance());

    harness.partial("pending");
    harness.clock->advance(std::chrono::milliseconds(100));
    const auto before = harness.seen.size();
    harness.layer->reset();
    ASSERT_EQ(harness.seen.size(), before + 1);
    EXPECT_EQ(harness.seen.back().committedText, "");
    EXPECT_EQ(harness.seen.back().ghostText, "");
    EXPECT_EQ(harness.seen.back().totalText, "");
    EXPECT_FALSE(harness.seen.back().lastCommitReason);
    EXPECT_EQ(harness.layer->lastUpdateTime(), harness.clock->date());
    harness.clock->advance(std::chrono::seconds(1));  // the reset cancelled the pending commit
    EXPECT_EQ(harness.seen.size(), before + 1);
}

}  // namespace
}  // namespace dorive
