#include "Platform/Concurrency/Progress.hpp"

#include <algorithm>

namespace platform {

Progress::Progress(std::int64_t totalUnitCount) : total_(totalUnitCount) {}

std::shared_ptr<Progress> Progress::make(std::int64_t totalUnitCount) {
    return std::shared_ptr<Progress>(new Progress(totalUnitCount));
}

std::int64_t Progress::totalUnitCount() const {
    std::lock_guard lock(mutex_);
    return total_;
}

void Progress::setTotalUnitCount(std::int64_t total) {
    {
        std::lock_guard lock(mutex_);
        total_ = total;
    }
    if (auto parent = parent_.lock()) parent->childDidChange();
}

std::int64_t Progress::completedUnitCount() const {
    std::lock_guard lock(mutex_);
    return completed_;
}

void Progress::setCompletedUnitCount(std::int64_t completed) {
    {
        std::lock_guard lock(mutex_);
        completed_ = completed;
    }
    if (auto parent = parent_.lock()) parent->childDidChange();
}

bool Progress::isFinished() const {
    std::lock_guard lock(mutex_);
    return total_ > 0 && completed_ >= total_;
}

// Finished children hand their units over to this record's completed count.
void Progress::childDidChange() {
    std::vector<Child> finished;
    {
        std::lock_guard lock(mutex_);
        for (auto it = children_.begin(); it != children_.end();) {
            if (it->progress->isFinished()) {
                completed_ += it->pendingUnitCount;
                finished.push_back(std::move(*it));
                it = children_.erase(it);
            } else {
                ++it;
            }
        }
    }
    if (!finished.empty()) {
        if (auto parent = parent_.lock()) parent->childDidChange();
    }
}

double Progress::fractionCompleted() const {
    std::lock_guard lock(mutex_);
    if (total_ <= 0) return 0;
    double units = static_cast<double>(completed_);
    for (const auto& child : children_) {
        units += child.progress->fractionCompleted() * static_cast<double>(child.pendingUnitCount);
    }
    return std::clamp(units / static_cast<double>(total_), 0.0, 1.0);
}

void Progress::addChild(const std::shared_ptr<Progress>& child, std::int64_t pendingUnitCount) {
    {
        std::lock_guard childLock(child->mutex_);
        child->parent_ = weak_from_this();
    }
    {
        std::lock_guard lock(mutex_);
        children_.push_back({child, pendingUnitCount});
    }
    childDidChange();
}

std::optional<double> Progress::throughput() const {
    std::lock_guard lock(mutex_);
    return throughput_;
}

void Progress::setThroughput(std::optional<double> bytesPerSecond) {
    std::lock_guard lock(mutex_);
    throughput_ = bytesPerSecond;
}

}  // namespace platform
