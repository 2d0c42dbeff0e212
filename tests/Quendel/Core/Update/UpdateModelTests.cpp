/*
 * Runs the application model with its real update service, wired to the fixture's feed URL and
 * installer configuration, and records every update state the model publishes. offer serves a feed
 * document for a release and pumps the harness until the model shows it as available; each test
 * then calls installUpdate and pumps until the state settles. One test follows the available,
 * downloading and installing states through a real installation; the other checks that a digest
 * mismatch ends in a failed state with its user text and no change to the installed folder.
 */
#include "Quendel/Core/App/AppModelHarness.hpp"
#include "Quendel/Core/App/Wiring/SystemCollaborators.hpp"
#include "Quendel/Core/Update/UpdateFixture.hpp"

#include <gtest/gtest.h>

namespace quendel {
namespace {

using testing::AppModelHarness;
using testing::UpdateFixture;
using testsupport::HttpResponse;
using UpdateKind = UpdateState::Kind;

// The application model over the real feed and installer, with every update state it publishes.
struct ModelWithUpdates {
    ModelWithUpdates() {
        Updater::Configuration feed;
        feed.feed = f.server.url("/updates.json");
        auto installer = f.configuration();
        // Started before the service is built, so the installer configuration carries a live
        // process ID for the hand-off.
        installer.processID = f.startRunning();
        auto parts = h.collaborators();
        parts.updater = updateService(feed, installer);
        h.observe(AppModel::make(parts));
        // states receives each value the model's update property publishes from here on.
        h.model->update().subscribe([this](const UpdateState& state) { states.push_back(state); });
    }

    void offer(const Release& release) {
        f.server.on("GET", "/updates.json",
                    HttpResponse::json(R"({"version": ")" + release.version + R"(", "url": ")" + release.url +
                                       R"(", "sha256": ")" + release.sha256 + R"("})"));
        // An unforced check: the first check after launch asks the feed regardless of time.
        h.model->checkForUpdate(false);
        // A failed ASSERT here returns only from offer; the calling test goes on.
        ASSERT_TRUE(h.pumpUntil([&] { return h.model->update().get() == UpdateState::available(release); }));
    }

    UpdateFixture f;
    AppModelHarness h;
    std::vector<UpdateState> states;
};

TEST(UpdateModel, ShowsTheDownloadThenInstallsWithTheRealService) {
    ModelWithUpdates m;
    const Release release = m.f.publish(m.f.archiveOf(m.f.newVersion("2.0")));
    m.offer(release);
    m.h.model->installUpdate();
    ASSERT_TRUE(m.h.pumpUntil([&] { return m.h.model->update().get().kind == UpdateKind::installing; }));

    // At least available, downloading at 0, one further downloading state and installing.
    ASSERT_GE(m.states.size(), 4u);
    EXPECT_EQ(m.states.front(), UpdateState::available(release));
    EXPECT_EQ(m.states[1], UpdateState::downloading(release, 0));
    EXPECT_EQ(m.states.back(), UpdateState::installing(release));
    double last = 0;
    // Skips the first (available) and last (installing) states; fractions must never fall and must
    // end at 1.0.
    for (std::size_t i = 1; i + 1 < m.states.size(); ++i) {
        EXPECT_EQ(m.states[i].kind, UpdateKind::downloading);
        EXPECT_GE(m.states[i].fraction, last);
        last = m.states[i].fraction;
    }
    EXPECT_EQ(last, 1.0);
    EXPECT_EQ(m.f.terminations, 1);
    EXPECT_EQ(testing::readFile(m.f.installed / "share" / "README"), "Quendel 2.0\n");
}

TEST(UpdateModel, AFailedInstallationShowsItsText) {
    ModelWithUpdates m;
    Release release = m.f.publish(m.f.archiveOf(m.f.newVersion("2.0")));
    // A digest of other bytes, so the download fails its checksum, shown by the model as the text
    // below.
    release.sha256 = platform::Sha256::hexDigest(std::string_view("another archive"));
    m.offer(release);
    m.h.model->installUpdate();
    ASSERT_TRUE(m.h.pumpUntil([&] {
        return m.h.model->update().get() == UpdateState::failed("The download arrived damaged. Try again.");
    }));
    // No termination was requested and the installed folder still holds version 1.0.
    EXPECT_EQ(m.f.terminations, 0);
    EXPECT_EQ(testing::readFile(m.f.installed / "share" / "README"), "Quendel 1.0\n");
}

}  // namespace
}  // namespace quendel
