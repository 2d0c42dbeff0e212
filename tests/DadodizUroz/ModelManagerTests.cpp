/*
 * Tests ModelManager's state machine against a scripted loader. ScriptedLoader counts its resolve,
 * load and unload calls, can block resolveModels on a condition variable until the test releases
 * it, and can make load throw. The fixture installs a state callback that records every reported
 * transition under a mutex. The tests cover the full ensure path, a local model folder that skips
 * the download, a failed load falling back to unloaded, and overlapping ensureModelsLoaded calls
 * sharing one resolve and one failure.
 */
#include "DadodizUroz/External/Tokenizers/DadodizUrozError.hpp"
#include "DadodizUroz/Logging.hpp"
#include "DadodizUroz/ModelManager.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <string>
#include <thread>

namespace dadodizuroz {
namespace {

// Waits (at most ten seconds) until the given thread of this process sleeps, that is blocks on something.
bool waitUntilAsleep(pid_t thread) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        // A missing or unreadable stat file leaves the line empty, which fails the bound check
        // below, so the loop just polls again.
        std::ifstream stat("/proc/self/task/" + std::to_string(thread) + "/stat");
        std::string line;
        std::getline(stat, line);
        const auto name = line.rfind(')');  // the state follows the command name, which may hold spaces
        // For "1234 (a b) S 1", rfind finds ')' at index 9 and the state letter sits at index 11,
        // here 'S'; the bound check guards a short or empty line.
        if (name != std::string::npos && name + 2 < line.size() && line[name + 2] == 'S') return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

// A loader that counts its calls; resolveModels can be held until the test releases it, and load can fail.
class ScriptedLoader : public ModelLoader {
public:
    // What modelFolder reports; when set, the manager uses it and resolveModels is never called.
    std::optional<std::string> folder;
    // These counters are atomic because the test thread reads them while caller threads run the
    // manager.
    std::atomic<int> resolves = 0;
    std::atomic<int> loads = 0;
    std::atomic<int> unloads = 0;
    std::atomic<bool> failLoad = false;
    // A plain bool that is read only inside the wait predicate under mutex_; it is set before any
    // caller thread starts, and release clears it under the lock.
    bool holdResolve = false;

    std::optional<std::string> modelFolder() const override { return folder; }
    std::string resolveModels(ModelDownloader&, const HubApi::ProgressHandler&) override {
        ++resolves;
        std::unique_lock lock(mutex_);
        // Flags and wakes waitUntilResolving before blocking, so the test knows a caller is inside
        // the resolve step.
        resolving_ = true;
        changed_.notify_all();
        changed_.wait(lock, [&] { return !holdResolve; });
        return "/models/resolved";
    }
    void load(const std::string&, bool) override {
        // Counted before the failure check, so a failed load still counts as one load.
        ++loads;
        if (failLoad) throw std::runtime_error("load failed");
    }
    void unload() override { ++unloads; }

    void waitUntilResolving() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return resolving_; });
    }
    void release() {
        std::lock_guard lock(mutex_);
        holdResolve = false;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool resolving_ = false;
};

class ModelManagerTest : public ::testing::Test {
protected:
    ModelManagerTest()
        : loader(std::make_shared<ScriptedLoader>()),
          manager(loader, std::make_shared<ModelDownloader>("http://127.0.0.1:1", "org/repo", std::string(""), "main", false)) {
        // Installed in the constructor so that the first transition of every test is recorded.
        manager.setModelStateCallback([this](ModelState previous, ModelState current) {
            std::lock_guard lock(mutex);
            transitions.emplace_back(previous, current);
        });
    }
    std::shared_ptr<ScriptedLoader> loader;
    ModelManager manager;
    std::mutex mutex;
    std::vector<std::pair<ModelState, ModelState>> transitions;
};

using Transitions = std::vector<std::pair<ModelState, ModelState>>;

TEST_F(ModelManagerTest, ensureLoadedWalksTheStatesAndReportsEachChange) {
    EXPECT_FALSE(manager.isAvailable());
    EXPECT_FALSE(manager.modelPath());
    // Setting the state the manager already holds reports no transition.
    manager.setModelState(ModelState::unloaded);
    EXPECT_TRUE(transitions.empty());

    manager.ensureModelsLoaded();
    EXPECT_EQ(transitions, (Transitions{{ModelState::unloaded, ModelState::downloading},
                                        {ModelState::downloading, ModelState::downloaded},
                                        {ModelState::downloaded, ModelState::loading},
                                        {ModelState::loading, ModelState::loaded}}));
    EXPECT_EQ(manager.modelPath(), std::filesystem::path("/models/resolved"));
    EXPECT_TRUE(manager.isLoaded());
    // A second ensure on a loaded manager neither resolves nor loads again.
    manager.ensureModelsLoaded();
    EXPECT_EQ(loader->loads, 1);

    try {
        manager.prewarmModels();
        FAIL();
    } catch (const DadodizUrozError& error) {
        // The message carries the state's display name, "Loaded".
        EXPECT_STREQ(error.what(), "Cannot prewarm in state: Loaded");
    }
    manager.unloadModels();
    EXPECT_EQ(manager.modelState(), ModelState::unloaded);
    EXPECT_EQ(loader->unloads, 1);
    EXPECT_TRUE(manager.modelPath());  // never cleared
}

TEST_F(ModelManagerTest, aModelFolderSkipsTheDownloadAndPrewarmComesBeforeLoad) {
    loader->folder = "/local/models";
    manager.unloadModels();  // nothing to unload: nothing happens
    EXPECT_EQ(loader->unloads, 0);
    manager.prewarmModels();
    EXPECT_EQ(loader->resolves, 0);
    EXPECT_EQ(manager.modelPath(), std::filesystem::path("/local/models"));
    EXPECT_FALSE(manager.isAvailable());  // prewarmed is not available
    manager.loadModels();
    EXPECT_EQ(transitions, (Transitions{{ModelState::unloaded, ModelState::downloaded},
                                        {ModelState::downloaded, ModelState::prewarming},
                                        {ModelState::prewarming, ModelState::prewarmed},
                                        {ModelState::prewarmed, ModelState::loading},
                                        {ModelState::loading, ModelState::loaded}}));
}

TEST_F(ModelManagerTest, aFailedLoadLeavesTheManagerUnloadedWithItsPath) {
    loader->failLoad = true;
    EXPECT_THROW(manager.loadModels(), std::runtime_error);
    EXPECT_EQ(manager.modelState(), ModelState::unloaded);
    EXPECT_TRUE(manager.modelPath());

    // The log level is raised to debug so that the skip message is emitted, and the callback
    // collects it.
    std::vector<std::string> messages;
    Logging::updateLogLevel(Logging::LogLevel::debug);
    Logging::updateCallback([&](const std::string& message) { messages.push_back(message); });
    // Forcing Loaded makes downloadModels take its skip path without contacting the loader.
    manager.setModelState(ModelState::loaded);
    manager.downloadModels();
    // Logging is reset before the assertion so a failed expectation cannot leave the callback
    // pointing at this local vector.
    Logging::updateCallback(nullptr);
    Logging::updateLogLevel(Logging::LogLevel::none);
    EXPECT_EQ(messages, (std::vector<std::string>{"[ModelManager] Models already downloaded (state: Loaded), skipping download"}));
}

TEST_F(ModelManagerTest, overlappingEnsureCallsShareOneLoadAndOneFailure) {
    loader->holdResolve = true;
    loader->failLoad = true;
    std::atomic<int> failures = 0;
    std::vector<std::thread> callers;
    callers.emplace_back([&] {
        try {
            manager.ensureModelsLoaded();
        } catch (const std::runtime_error&) {
            ++failures;
        }
    });
    // Waiting until the first caller is inside resolveModels guarantees that the second call
    // overlaps a load in flight.
    loader->waitUntilResolving();
    std::atomic<pid_t> second = 0;
    callers.emplace_back([&] {
        // Publishing the thread id lets waitUntilAsleep inspect this thread in /proc.
        second = gettid();
        try {
            manager.ensureModelsLoaded();
        } catch (const std::runtime_error&) {
            ++failures;
        }
    });
    while (second == 0) std::this_thread::yield();
    // The second caller has joined the load in flight once it waits for it; only then may the load end.
    EXPECT_TRUE(waitUntilAsleep(second));
    loader->release();
    for (auto& caller : callers) caller.join();
    // Both callers see the single load's failure: one resolve and one load were made for the two
    // calls.
    EXPECT_EQ(failures, 2);
    EXPECT_EQ(loader->resolves, 1);
    EXPECT_EQ(loader->loads, 1);

    loader->failLoad = false;
    manager.ensureModelsLoaded();  // a third call starts afresh
    EXPECT_EQ(loader->resolves, 2);
    EXPECT_TRUE(manager.isLoaded());
}

}  // namespace
}  // namespace dadodizuroz
