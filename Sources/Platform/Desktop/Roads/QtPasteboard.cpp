#include "Platform/Desktop/Pasteboard.hpp"

#include "Platform/Desktop/DataControlPasteboard.hpp"
#include "Platform/Desktop/DesktopSession.hpp"
#include "Platform/Desktop/SessionRoads.hpp"
#include "Platform/Desktop/ToolkitWindows.hpp"
#include "Platform/Desktop/Wayland/ToolkitSelection.hpp"

#include <QByteArray>
#include <QClipboard>
#include <QGuiApplication>
#include <QList>
#include <QMimeData>
#include <QPointer>
#include <QThread>
#include <QUrl>

#include <atomic>
#include <mutex>

namespace platform::desktop {

namespace {

// Whether a window of ours had the keyboard focus when the desktop's clipboard was last written through Qt, and
// the compositor took it.
std::atomic<bool> writtenWithFocus{false};

// In a Wayland session whose compositor offers no data control (GNOME), the clipboard is set from the toolkit's
// connection by our own code, which gives the compositor the serial of the focus it gave our window; null
// elsewhere.
std::shared_ptr<wayland::ToolkitSelection> ownSelection() {
    if (DesktopSession::shared()->choice(Capability::clipboard).chosen != Road::qtWaylandClipboard) return nullptr;
    auto selection = toolkitSelection();
    return selection && selection->isAvailable() ? selection : nullptr;
}

// The desktop clipboard through Qt. The plain text is copied on the GUI thread whenever the contents change,
// so that other threads can read it without waiting for the GUI thread. A change is counted only once its text
// is in: fetching it from another application takes a round trip, and a reader that saw the new count meanwhile
// would take the old text for the new one.
class QtPasteboard : public Pasteboard {
public:
    explicit QtPasteboard(QClipboard* clipboard) : clipboard_(clipboard), context_(new QObject) {
        context_->moveToThread(clipboard->thread());
        QObject::connect(clipboard, &QClipboard::dataChanged, context_, [this] {
            refresh();
            ++changeCount_;
        });
        if (QThread::currentThread() == clipboard->thread()) {
            // Made before any window of ours has the focus: the compositor tells a data device made later of the
            // selections only after the focus next moves.
            ownSelection();
            refresh();
        } else {
            QMetaObject::invokeMethod(context_, [this] { refresh(); }, Qt::QueuedConnection);
        }
    }

    ~QtPasteboard() override { delete context_; }

    QClipboard* clipboard() const { return clipboard_; }

    long changeCount() const override { return changeCount_; }

    std::optional<std::string> string() const override {
        std::lock_guard lock(mutex_);
        return text_;
    }

    void clearContents() override {
        if (ownSelection()) {
            // The next write replaces the selection; until then our text is gone.
            setText(std::nullopt);
            return;
        }
        if (clipboard_) clipboard_->clear(QClipboard::Clipboard);
    }

    bool write(const PasteboardItem& item) override {
        if (!clipboard_) return false;
        if (const auto selection = ownSelection()) {
            // Only a window of ours with the focus can set the selection: without one the text stays ours alone.
            writtenWithFocus = selection->hasKeyboardFocus() && selection->setSelection(wayland::clipboardContents(item));
            setText(item.string);
            return true;
        }
        auto* data = new QMimeData;
        if (item.string) data->setText(QString::fromStdString(*item.string));
        if (item.html) data->setHtml(QString::fromStdString(*item.html));
        if (!item.fileURLs.empty()) {
            QList<QUrl> urls;
            // File managers paste files from this form rather than from the URI list.
            QByteArray copiedFiles = "copy";
            for (const std::string& url : item.fileURLs) {
                urls.append(QUrl(QString::fromStdString(url)));
                copiedFiles += '\n';
                copiedFiles += QByteArray::fromStdString(url);
            }
            data->setUrls(urls);
            data->setData(QStringLiteral("x-special/gnome-copied-files"), copiedFiles);
        }
        if (item.png) {
            data->setData(QStringLiteral("image/png"),
                          QByteArray(reinterpret_cast<const char*>(item.png->data()), static_cast<qsizetype>(item.png->size())));
        }
        writtenWithFocus = ownWindowHasKeyboardFocus();
        clipboard_->setMimeData(data, QClipboard::Clipboard);
        return true;
    }

    std::vector<std::string> types() const override {
        if (const auto selection = ownSelection(); selection && selection->ownsSelection()) return selection->ownTypes();
        std::vector<std::string> types;
        if (!clipboard_) return types;
        if (const QMimeData* data = clipboard_->mimeData(QClipboard::Clipboard)) {
            for (const QString& format : data->formats()) types.push_back(format.toStdString());
        }
        return types;
    }

    std::optional<long> fetchesByOthers() const override {
        const auto selection = ownSelection();
        return selection ? selection->fetchesByOthers() : std::nullopt;
    }

private:
    void setText(std::optional<std::string> text) {
        {
            std::lock_guard lock(mutex_);
            text_ = std::move(text);
        }
        ++changeCount_;
    }

    void refresh() {
        std::optional<std::string> text;
        // Qt fetches a selection of our own through the compositor, like another program's.
        const wayland::ToolkitSelection::OwnRead own(ownSelection());
        if (clipboard_) {
            const QMimeData* data = clipboard_->mimeData(QClipboard::Clipboard);
            if (data && data->hasText()) text = data->text().toStdString();
        }
        std::lock_guard lock(mutex_);
        text_ = std::move(text);
    }

    QPointer<QClipboard> clipboard_;
    QObject* context_;
    std::atomic<long> changeCount_{0};
    mutable std::mutex mutex_;
    std::optional<std::string> text_;
};

}  // namespace

std::shared_ptr<Pasteboard> Pasteboard::general() {
    static std::mutex mutex;
    static std::shared_ptr<Pasteboard> local;
    static std::shared_ptr<QtPasteboard> desktop;
    static std::shared_ptr<wayland::WaylandDataControlClipboard> dataControlSource;
    static std::shared_ptr<Pasteboard> dataControl;
    std::lock_guard lock(mutex);
    auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!application) {
        if (!local) local = makeInMemory();
        return local;
    }
    // In a Wayland session Qt's clipboard reaches other applications only while a window of ours has the
    // focus; the compositor's data control works without.
    const auto session = DesktopSession::shared();
    if (session->choice(Capability::clipboard).chosen == Road::dataControl) {
        if (dataControlSource != session->roads().dataControl) {
            dataControlSource = session->roads().dataControl;
            dataControl = makeDataControlPasteboard(dataControlSource);
        }
        return dataControl;
    }
    // A new application object (tests make several, one after another) has a new clipboard.
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!desktop || desktop->clipboard() != clipboard) desktop = std::make_shared<QtPasteboard>(clipboard);
    return desktop;
}

bool Pasteboard::handedOver() {
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return false;
    if (DesktopSession::shared()->choice(Capability::clipboard).chosen != Road::qtWaylandClipboard) return true;
    if (const auto selection = ownSelection()) return writtenWithFocus.load() && selection->ownsSelection();
    return writtenWithFocus.load() && QGuiApplication::clipboard()->ownsClipboard();
}

}  // namespace platform::desktop
