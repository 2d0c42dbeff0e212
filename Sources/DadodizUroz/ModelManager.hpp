#pragma once

#include "DadodizUroz/External/Hub/HubApi.hpp"
#include "DadodizUroz/ModelDownloader.hpp"
#include "DadodizUroz/ModelState.hpp"

#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace dadodizuroz {

// The manager's only way to the models: the adopter decides which files they are and how they load.
class ModelLoader {
public:
    virtual ~ModelLoader() = default;
    // A folder where the models already are; when present, nothing is downloaded.
    virtual std::optional<std::string> modelFolder() const = 0;
    // Makes the models available locally and returns their folder.
    virtual std::string resolveModels(ModelDownloader& downloader, const HubApi::ProgressHandler& progressCallback) = 0;
    virtual void load(const std::string& from, bool prewarm) = 0;
    virtual void unload() = 0;
};

// Takes one set of models through download, prewarm, load and unload, reporting every state change;
// concurrent ensureModelsLoaded() calls share one load.
class ModelManager {
public:
    using StateCallback = std::function<void(ModelState previous, ModelState current)>;

    ModelManager(std::shared_ptr<ModelLoader> loader, std::shared_ptr<ModelDownloader> downloader);
    virtual ~ModelManager() = default;
    ModelManager(const ModelManager&) = delete;
    ModelManager& operator=(const ModelManager&) = delete;

    ModelState modelState() const;
    // Reports (previous, new) to the callback when the value changes.
    void setModelState(ModelState state);
    StateCallback modelStateCallback() const;
    void setModelStateCallback(StateCallback callback);
    std::optional<std::filesystem::path> modelPath() const;
    void setModelPath(std::optional<std::filesystem::path> path);
    std::optional<std::filesystem::path> modelFolder() const;

    void ensureModelsLoaded();
    void downloadModels(const HubApi::ProgressHandler& progressCallback = {});
    void prewarmModels();
    void loadModels();
    void unloadModels();
    bool isAvailable() const;
    bool isLoaded() const;

protected:
    // The unqualified name of the instance's class, used in log lines.
    std::string loggerName() const;

private:
    std::filesystem::path pathOfModels() const;

    // At most one shared load at a time; callers that arrive meanwhile share its outcome.
    class LoadModelsCoordinator {
    public:
        void run(const std::function<void()>& operation);

    private:
        std::mutex mutex_;
        std::optional<std::shared_future<void>> inflightLoad_;
    };

    mutable std::mutex mutex_;
    ModelState modelState_ = ModelState::unloaded;
    StateCallback modelStateCallback_;
    std::optional<std::filesystem::path> modelPath_;
    std::shared_ptr<ModelDownloader> downloader_;
    std::shared_ptr<ModelLoader> loader_;
    mutable std::optional<std::string> loggerName_;
    LoadModelsCoordinator coordinator_;
};

}  // namespace dadodizuroz
