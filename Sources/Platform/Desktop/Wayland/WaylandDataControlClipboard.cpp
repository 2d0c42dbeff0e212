#include "Platform/Desktop/Wayland/WaylandDataControlClipboard.hpp"

#include "Platform/Desktop/Wayland/WaylandConnection.hpp"
#include "Platform/Text/Unicode.hpp"

#include "wlr-data-control-unstable-v1-client-protocol.h"

#include <wayland-client.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace platform::desktop::wayland {

namespace {

// The plain text forms, the preferred first.
constexpr std::array<const char*, 5> plainTextTypes = {"text/plain;charset=utf-8", "UTF8_STRING", "text/plain",
                                                        "STRING", "TEXT"};

}  // namespace

WaylandDataControlClipboard::WaylandDataControlClipboard(std::shared_ptr<WaylandConnection> connection)
    : connection_(std::move(connection)) {
    reason_ = connection_->missingGlobalsReason(
        {{&zwlr_data_control_manager_v1_interface, "the data-control protocol"}, {&wl_seat_interface, "a seat"}});
    if (!reason_.empty()) return;
    static const zwlr_data_control_device_v1_listener listener = {
        .data_offer = &WaylandDataControlClipboard::onDataOffer,
        .selection = &WaylandDataControlClipboard::onSelection,
        .finished = &WaylandDataControlClipboard::onFinished,
        .primary_selection = &WaylandDataControlClipboard::onPrimarySelection,
    };
    {
        const auto lock = connection_->holdDispatch();
        seat_ = static_cast<wl_seat*>(connection_->bind(&wl_seat_interface, 1));
        // Version 1: the clipboard only, no primary selection.
        manager_ = static_cast<zwlr_data_control_manager_v1*>(
            connection_->bind(&zwlr_data_control_manager_v1_interface, 1));
        if (seat_ && manager_) {
            device_ = zwlr_data_control_manager_v1_get_data_device(manager_, seat_);
            zwlr_data_control_device_v1_add_listener(device_, &listener, this);
        }
    }
    if (!device_) {
        reason_ = "The Wayland compositor withdrew the data-control protocol";
    } else if (!connection_->roundtrip()) {
        reason_ = "The Wayland compositor refused clipboard access: " + connection_->unavailableReason();
    }
}

WaylandDataControlClipboard::~WaylandDataControlClipboard() {
    const auto lock = connection_->holdDispatch();
    for (const auto& [offer, types] : offers_) zwlr_data_control_offer_v1_destroy(offer);
    if (selection_) zwlr_data_control_offer_v1_destroy(selection_);
    for (const auto& [source, served] : sources_) zwlr_data_control_source_v1_destroy(source);
    if (device_) zwlr_data_control_device_v1_destroy(device_);
    if (manager_) zwlr_data_control_manager_v1_destroy(manager_);
    if (seat_) wl_seat_destroy(seat_);
    connection_->flush();
}

bool WaylandDataControlClipboard::isAvailable() const {
    if (!reason_.empty() || !connection_->isConnected()) return false;
    const auto lock = connection_->holdDispatch();
    return !finished_;
}

std::string WaylandDataControlClipboard::unavailableReason() const {
    if (!reason_.empty()) return reason_;
    if (!connection_->isConnected()) return connection_->unavailableReason();
    const auto lock = connection_->holdDispatch();
    return finished_ ? "The Wayland compositor ended clipboard access" : "";
}

long WaylandDataControlClipboard::changeCount() const { return changeCount_; }

bool WaylandDataControlClipboard::setSelection(const std::vector<ClipboardContent>& contents) {
    if (!isAvailable()) return false;
    static const zwlr_data_control_source_v1_listener listener = {
        .send = &WaylandDataControlClipboard::onSend,
        .cancelled = &WaylandDataControlClipboard::onCancelled,
    };
    {
        const auto lock = connection_->holdDispatch();
        zwlr_data_control_source_v1* source = nullptr;
        if (!contents.empty()) {
            source = zwlr_data_control_manager_v1_create_data_source(manager_);
            zwlr_data_control_source_v1_add_listener(source, &listener, this);
            ServedContents served = servedContents(contents);
            for (const auto& [type, data] : served) zwlr_data_control_source_v1_offer(source, type.c_str());
            sources_[source] = std::move(served);
        }
        zwlr_data_control_device_v1_set_selection(device_, source);
    }
    return connection_->roundtrip();
}

std::vector<std::string> WaylandDataControlClipboard::types() const {
    const auto lock = connection_->holdDispatch();
    return selectionTypes_;
}

std::optional<std::vector<std::uint8_t>> WaylandDataControlClipboard::read(const std::string& mimeType,
                                                                            std::chrono::milliseconds timeLimit,
                                                                            std::size_t maxBytes) const {
    if (!isAvailable()) return std::nullopt;
    int ends[2];
    {
        const auto lock = connection_->holdDispatch();
        if (!selection_ || std::find(selectionTypes_.begin(), selectionTypes_.end(), mimeType) == selectionTypes_.end())
            return std::nullopt;
        if (pipe2(ends, O_CLOEXEC) != 0) return std::nullopt;
        zwlr_data_control_offer_v1_receive(selection_, mimeType.c_str(), ends[1]);
    }
    // The request carries its own copy of the write end: ours must go, or the read would never see the end.
    ::close(ends[1]);
    connection_->flush();
    PipeReadResult result = readPipe(ends[0], timeLimit, maxBytes);
    ::close(ends[0]);
    if (result.status != PipeReadResult::Status::complete) return std::nullopt;
    return std::move(result.bytes);
}

std::optional<std::string> WaylandDataControlClipboard::string(std::chrono::milliseconds timeLimit) const {
    const std::vector<std::string> offered = types();
    for (const char* type : plainTextTypes) {
        if (std::find(offered.begin(), offered.end(), type) == offered.end()) continue;
        const auto bytes = read(type, timeLimit);
        if (!bytes) return std::nullopt;
        return platform::text::sanitizeUtf8(
            std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    }
    return std::nullopt;
}

void WaylandDataControlClipboard::onDataOffer(void* data, zwlr_data_control_device_v1*,
                                              zwlr_data_control_offer_v1* offer) {
    auto* self = static_cast<WaylandDataControlClipboard*>(data);
    static const zwlr_data_control_offer_v1_listener listener = {.offer = &WaylandDataControlClipboard::onOffer};
    zwlr_data_control_offer_v1_add_listener(offer, &listener, self);
    self->offers_[offer];
}

void WaylandDataControlClipboard::onOffer(void* data, zwlr_data_control_offer_v1* offer, const char* mimeType) {
    auto* self = static_cast<WaylandDataControlClipboard*>(data);
    std::vector<std::string>* types = nullptr;
    if (const auto found = self->offers_.find(offer); found != self->offers_.end()) {
        types = &found->second;
    } else if (offer == self->selection_) {
        types = &self->selectionTypes_;
    }
    if (types) addOfferedType(*types, mimeType);
}

void WaylandDataControlClipboard::onSelection(void* data, zwlr_data_control_device_v1*,
                                              zwlr_data_control_offer_v1* offer) {
    auto* self = static_cast<WaylandDataControlClipboard*>(data);
    if (self->selection_ && self->selection_ != offer) zwlr_data_control_offer_v1_destroy(self->selection_);
    self->selection_ = nullptr;
    self->selectionTypes_.clear();
    if (const auto found = self->offers_.find(offer); offer && found != self->offers_.end()) {
        self->selection_ = offer;
        self->selectionTypes_ = std::move(found->second);
        self->offers_.erase(found);
    }
    // Offers announced but not selected are of no further use.
    for (const auto& [unused, types] : self->offers_) zwlr_data_control_offer_v1_destroy(unused);
    self->offers_.clear();
    ++self->changeCount_;
}

void WaylandDataControlClipboard::onPrimarySelection(void* data, zwlr_data_control_device_v1*,
                                                     zwlr_data_control_offer_v1* offer) {
    // Not asked for (version 1 is bound); an offer that arrives all the same is released.
    auto* self = static_cast<WaylandDataControlClipboard*>(data);
    if (!offer) return;
    self->offers_.erase(offer);
    zwlr_data_control_offer_v1_destroy(offer);
}

void WaylandDataControlClipboard::onFinished(void* data, zwlr_data_control_device_v1*) {
    static_cast<WaylandDataControlClipboard*>(data)->finished_ = true;
}

void WaylandDataControlClipboard::onSend(void* data, zwlr_data_control_source_v1* source, const char* mimeType,
                                         std::int32_t fd) {
    auto* self = static_cast<WaylandDataControlClipboard*>(data);
    const auto served = self->sources_.find(source);
    if (auto content = contentAskedFor(served == self->sources_.end() ? nullptr : &served->second, mimeType, fd))
        self->writer_.write(fd, std::move(content));
}

void WaylandDataControlClipboard::onCancelled(void* data, zwlr_data_control_source_v1* source) {
    auto* self = static_cast<WaylandDataControlClipboard*>(data);
    self->sources_.erase(source);
    zwlr_data_control_source_v1_destroy(source);
}

}  // namespace platform::desktop::wayland
