#include "Platform/Desktop/QtMainQueue.hpp"

#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <limits>

namespace platform {

QtMainQueue::QtMainQueue() : context_(new QObject) {}

QtMainQueue::~QtMainQueue() {
    // Jobs still queued for the context are dropped with it; from another thread it must die in its own.
    if (QThread::currentThread() == context_->thread()) delete context_;
    else context_->deleteLater();
}

void QtMainQueue::post(std::function<void()> fn) {
    // Queued invocations to one receiver are delivered in the order they were posted, from any thread.
    QMetaObject::invokeMethod(context_, [fn = std::move(fn)] { fn(); }, Qt::QueuedConnection);
}

void QtMainQueue::after(double seconds, std::function<void()> fn) {
    double ms = seconds * 1000.0;
    if (!(ms > 0)) ms = 0;  // negative or NaN: as soon as possible
    const int delay = static_cast<int>(std::min(std::ceil(ms), static_cast<double>(std::numeric_limits<int>::max())));
    // The timer must be started on the GUI thread: a QTimer needs the event loop of the thread it starts on.
    QObject* context = context_;
    post([context, delay, fn = std::move(fn)]() mutable {
        QTimer::singleShot(delay, Qt::PreciseTimer, context, [fn = std::move(fn)] { fn(); });
    });
}

bool QtMainQueue::isCurrent() const {
    return QThread::currentThread() == context_->thread();
}

}  // namespace platform
