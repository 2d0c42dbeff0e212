#include "Quendel/App/AppDelegate.hpp"

#include "Quendel/App/QtDesktopShell.hpp"
#include "Quendel/Core/App/Wiring/SystemCollaborators.hpp"
#include "Quendel/Core/Support/Log.hpp"
#include "Quendel/UI/Panel/PillPanel.hpp"

#include "Platform/Concurrency/MainQueue.hpp"
#include "Platform/Concurrency/Task.hpp"

#include <chrono>
#include <semaphore>

namespace quendel {

AppModel::Collaborators AppDelegate::systemCollaborators(std::shared_ptr<QtDesktopShell> shell) {
    return quendel::systemCollaborators(std::move(shell));
}

AppDelegate::AppDelegate(AppModel::Collaborators collaborators)
    : polisher_(collaborators.polisher), shell_(collaborators.shell), model_(AppModel::make(std::move(collaborators))) {}

void AppDelegate::applicationDidFinishLaunching() {
    Log::logger().info("Запуск quendel");
    shell_->setAppIcon(model_->settings().get().appIcon);
    // The floating panel's controller: kept here for good, weakly by the model; no window until it shows.
    pill_ = std::make_shared<ui::PillPanel>(model_);
    model_->setPill(pill_);
    model_->stateDesktopRoads();
    model_->bindHotkeys();
    model_->checkForUpdate(false);
    model_->requestMicrophoneIfNeeded([model = std::weak_ptr<AppModel>(model_)] {
        if (auto strong = model.lock()) strong->refreshPermissions();
    });
}

void AppDelegate::applicationShouldTerminate(std::function<void()> terminate) {
    if (isWaitingToTerminate() || !model_->isDictating()) {
        // Asked again while waiting: the waiting ends here, and the termination runs once.
        if (pendingTermination_) *pendingTermination_ = nullptr;
        pendingTermination_.reset();
        terminate();
        return;
    }
    Log::logger().info("Выход после доставки текста диктовки");
    // Whichever comes first terminates: the idle phase after the delivery, or the end of patience.
    auto pending = std::make_shared<std::function<void()>>(std::move(terminate));
    pendingTermination_ = pending;
    auto token = std::make_shared<Observable<AppModel::Phase>::Token>(0);
    auto finish = [pending, token, model = std::weak_ptr<AppModel>(model_)] {
        if (!*pending) return;
        if (auto strong = model.lock()) strong->phase().unsubscribe(*token);
        const auto run = std::move(*pending);
        *pending = nullptr;
        run();
    };
    *token = model_->phase().subscribe([finish](const AppModel::Phase& phase) {
        if (phase.is(AppModel::Phase::Kind::idle)) finish();
    });
    platform::MainQueue::shared().after(quitPatience, finish);
    model_->finishDictation();
}

void AppDelegate::applicationWillTerminate() {
    // The stop runs off the main thread so that it can finish while this thread waits.
    auto stopped = std::make_shared<std::binary_semaphore>(0);
    platform::Task::run([polisher = polisher_, stopped](std::stop_token) {
        polisher->stop();
        stopped->release();
    });
    stopped->try_acquire_for(std::chrono::duration<double>(agentStopLimit));
}

}  // namespace quendel
