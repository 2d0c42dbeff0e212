#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace platform {

// A progress record with unit counts and weighted children (the platform's progress tree). A child added
// with a pending count of n units contributes its own fraction times n to its parent while it runs; once it
// completes (completed >= total, total > 0) those n units count as completed in the parent and the child is
// let go. Every member is safe to call from any thread; a child's changes are seen by its parent at once.
class Progress : public std::enable_shared_from_this<Progress> {
public:
    static std::shared_ptr<Progress> make(std::int64_t totalUnitCount);

    std::int64_t totalUnitCount() const;
    void setTotalUnitCount(std::int64_t total);
    std::int64_t completedUnitCount() const;
    void setCompletedUnitCount(std::int64_t completed);

    // (completed + the running children's weighted fractions) / total, between 0 and 1; 0 when total is 0
    // or less.
    double fractionCompleted() const;
    bool isFinished() const;

    // Attaches a child that stands for pendingUnitCount units of this record.
    void addChild(const std::shared_ptr<Progress>& child, std::int64_t pendingUnitCount);

    // The throughput entry of the user information, in bytes per second.
    std::optional<double> throughput() const;
    void setThroughput(std::optional<double> bytesPerSecond);

    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

private:
    explicit Progress(std::int64_t totalUnitCount);
    void childDidChange();

    struct Child {
        std::shared_ptr<Progress> progress;
        std::int64_t pendingUnitCount;
    };

    // One lock for the whole tree would serialise unrelated records; each record has its own, and a child
    // never holds its lock while it tells its parent.
    mutable std::recursive_mutex mutex_;
    std::int64_t total_;
    std::int64_t completed_ = 0;
    std::vector<Child> children_;
    std::weak_ptr<Progress> parent_;
    std::optional<double> throughput_;
};

}  // namespace platform
