/*
 * Drives one model set through download, prewarm, load and unload, with a ModelLoader doing the
 * work and a ModelDownloader handed to it for resolving files. State, path and callback sit behind
 * one mutex, and setModelState reports changes to the callback outside that lock. Prewarm and load
 * need a downloaded state or a model folder, and call downloadModels themselves when unloaded; a
 * failed step puts the state back to unloaded. ensureModelsLoaded routes concurrent callers
 * through LoadModelsCoordinator so one download-and-load runs at a time.
 */
#include "DadodizUroz/ModelManager.hpp"

#include "DadodizUroz/External/Tokenizers/DadodizUrozError.hpp"
#include "DadodizUroz/Logging.hpp"
#include "Platform/Concurrency/Task.hpp"

#include <cxxabi.h>

#include <cstdlib>
#include <typeinfo>

namespace dadodizuroz {

namespace fs = std::filesystem;

namespace {

std::string describeError(const std::exception& error) { return error.what(); }

}  // namespace

void ModelManager::LoadModelsCoordinator::run(const std::function<void()>& operation) {
    std::unique_lock lock(mutex_);
    // A caller that arrives during a load waits on the same future and gets its result or
    // exception instead of starting a second load. The lock is released first so the owning caller
    // can still clear the slot.
    if (inflightLoad_) {
        const auto shared = *inflightLoad_;
        lock.unlock();
        shared.get();
        return;
    }
    auto promise = std::make_shared<std::promise<void>>();
    const auto future = promise->get_future().share();
    // Published under the lock before the task starts, so a second caller already sees it.
    inflightLoad_ = future;
    lock.unlock();
    // The operation runs on a task while this caller blocks on the future.
    platform::Task::run([operation, promise](std::stop_token) {
        try {
            operation();
            promise->set_value();
        } catch (...) {
            promise->set_exception(std::current_exception());
        }
    });
    // Only the caller that started the load clears the slot, on success or failure, so a later
    // call after a failure starts a fresh attempt.
    const auto clear = [&] {
        std::lock_guard relock(mutex_);
        inflightLoad_.reset();
    };
    try {
        future.get();
    } catch (...) {
        clear();
        throw;
    }
    clear();
}

ModelManager::ModelManager(std::shared_ptr<ModelLoader> loader, std::shared_ptr<ModelDownloader> downloader)
    : downloader_(std::move(downloader)), loader_(std::move(loader)) {}

ModelState ModelManager::modelState() const {
    std::lock_guard lock(mutex_);
    return modelState_;
}

void ModelManager::setModelState(ModelState state) {
    ModelState previous;
    StateCallback callback;
    {
        std::lock_guard lock(mutex_);
        previous = modelState_;
        modelState_ = state;
        callback = modelStateCallback_;
    }
    // The callback runs outside the lock so it can query the manager without waiting on the mutex
    // held above. Setting the same state again fires nothing.
    if (previous != state && callback) callback(previous, state);
}

ModelManager::StateCallback ModelManager::modelStateCallback() const {
    std::lock_guard lock(mutex_);
    return modelStateCallback_;
}

void ModelManager::setModelStateCallback(StateCallback callback) {
    std::lock_guard lock(mutex_);
    modelStateCallback_ = std::move(callback);
}

std::optional<fs::path> ModelManager::modelPath() const {
    std::lock_guard lock(mutex_);
    return modelPath_;
}

void ModelManager::setModelPath(std::optional<fs::path> path) {
    std::lock_guard lock(mutex_);
    modelPath_ = std::move(path);
}

std::optional<fs::path> ModelManager::modelFolder() const {
    const auto folder = loader_->modelFolder();
    if (!folder) return std::nullopt;
    return fs::path(*folder);
}

bool ModelManager::isAvailable() const {
    const auto state = modelState();
    // Downloading, prewarming, prewarmed, unloading and unloaded all count as unavailable.
    return state == ModelState::loading || state == ModelState::loaded || state == ModelState::downloaded;
}

bool ModelManager::isLoaded() const { return modelState() == ModelState::loaded; }

std::string ModelManager::loggerName() const {
    std::lock_guard lock(mutex_);
    if (!loggerName_) {
        int status = 0;
        // typeid on *this gives the dynamic type, so a subclass reports its own name. When
        // demangling fails, the raw type name is used. Only the text after the last "::" is kept:
        // "ns::AudioManager" gives "AudioManager".
        char* demangled = abi::__cxa_demangle(typeid(*this).name(), nullptr, nullptr, &status);
        std::string name = status == 0 && demangled ? demangled : typeid(*this).name();
        std::free(demangled);
        if (const auto colon = name.rfind("::"); colon != std::string::npos) name = name.substr(colon + 2);
        // Computed once and reused on every later call.
        loggerName_ = name;
    }
    return *loggerName_;
}

fs::path ModelManager::pathOfModels() const {
    // A path recorded by downloadModels takes precedence over the loader's folder; with neither,
    // this throws.
    if (const auto path = modelPath()) return *path;
    if (const auto folder = loader_->modelFolder()) return fs::path(*folder);
    throw DadodizUrozError::invalidConfiguration("No model path available. Call downloadModels() first, or provide modelFolder.");
}

void ModelManager::downloadModels(const HubApi::ProgressHandler& progressCallback) {
    const std::string name = loggerName();
    // Any state other than unloaded, including loaded, skips the download.
    if (const auto state = modelState(); state != ModelState::unloaded) {
        Logging::debug("[" + name + "] Models already downloaded (state: " + description(state) + "), skipping download");
        return;
    }
    // A loader with a local folder needs nothing resolved; that folder becomes the model path.
    if (const auto folder = loader_->modelFolder()) {
        Logging::debug("[" + name + "] modelFolder is set, skipping download");
        setModelPath(fs::path(*folder));
        setModelState(ModelState::downloaded);
        return;
    }
    Logging::info("[" + name + "] Starting download process...");
    setModelState(ModelState::downloading);
    std::string path;
    try {
        path = loader_->resolveModels(*downloader_, progressCallback);
    } catch (const std::exception& error) {
        // A failed resolve returns the state to unloaded so a later call can retry.
        setModelState(ModelState::unloaded);
        Logging::error("[" + name + "] Failed to download models: " + describeError(error));
        throw;
    }
    setModelPath(fs::path(path));
    setModelState(ModelState::downloaded);
    Logging::info("[" + name + "] Models downloaded to " + path);
}

void ModelManager::prewarmModels() {
    const std::string name = loggerName();
    // Downloads first when still unloaded; pathOfModels then throws if no path resulted.
    if (modelState() == ModelState::unloaded) downloadModels();
    const fs::path path = pathOfModels();
    const auto state = modelState();
    if (state == ModelState::prewarmed) {
        Logging::debug("[" + name + "] Models already prewarmed, skipping");
        return;
    }
    if (state != ModelState::downloaded) {
        throw DadodizUrozError::invalidConfiguration("Cannot prewarm in state: " + description(state));
    }
    setModelState(ModelState::prewarming);
    try {
        // The second argument true asks the loader to prewarm rather than fully load.
        loader_->load(path.string(), true);
    } catch (const std::exception& error) {
        setModelState(ModelState::unloaded);
        Logging::error("[" + name + "] Failed to prewarm models: " + describeError(error));
        throw;
    }
    setModelState(ModelState::prewarmed);
    Logging::info("[" + name + "] Models prewarmed successfully");
}

void ModelManager::loadModels() {
    const std::string name = loggerName();
    if (modelState() == ModelState::unloaded) downloadModels();
    const fs::path path = pathOfModels();
    const auto state = modelState();
    if (state == ModelState::loaded) {
        Logging::debug("[" + name + "] Models already loaded, skipping");
        return;
    }
    // Loading is allowed from downloaded or prewarmed; any other state throws.
    if (state != ModelState::downloaded && state != ModelState::prewarmed) {
        throw DadodizUrozError::invalidConfiguration("Cannot load in state: " + description(state));
    }
    setModelState(ModelState::loading);
    try {
        loader_->load(path.string(), false);
    } catch (const std::exception& error) {
        setModelState(ModelState::unloaded);
        Logging::error("[" + name + "] Failed to load models: " + describeError(error));
        throw;
    }
    setModelState(ModelState::loaded);
    Logging::info("[" + name + "] Models loaded successfully");
}

void ModelManager::unloadModels() {
    const auto state = modelState();
    // Only loaded or prewarmed models are unloaded; any other state is left alone.
    if (state != ModelState::loaded && state != ModelState::prewarmed) return;
    setModelState(ModelState::unloading);
    loader_->unload();
    setModelState(ModelState::unloaded);
}

void ModelManager::ensureModelsLoaded() {
    // Fast path without the coordinator; the state is checked again inside because another
    // caller's load may have finished meanwhile.
    if (modelState() == ModelState::loaded) return;
    coordinator_.run([this] {
        if (modelState() == ModelState::loaded) return;
        // downloadModels returns early unless the state is unloaded, so a prior download is not
        // repeated.
        downloadModels();
        loadModels();
    });
}

}  // namespace dadodizuroz
