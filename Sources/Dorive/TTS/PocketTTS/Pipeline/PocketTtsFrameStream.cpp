/*
 * Runs a feed function on a task of its own and hands its frames to the reader through a shared
 * channel. The task captures its own pointer to the channel, so the channel stays alive as long as
 * the task needs it. A normal return from the feed closes the channel, and any exception fails it,
 * so next() rethrows that exception.
 */
#include "Dorive/TTS/PocketTTS/Pipeline/PocketTtsFrameStream.hpp"

namespace dorive {

PocketTtsFrameStream PocketTtsFrameStream::start(Feed feed) {
    PocketTtsFrameStream stream;
    stream.channel_ = std::make_shared<platform::Channel<PocketTtsAudioFrame>>();
    stream.task_ = platform::Task::run([channel = stream.channel_, feed = std::move(feed)](std::stop_token stop) {
        try {
            feed(*channel, stop);
            channel->close();
        } catch (...) {
            channel->fail(std::current_exception());
        }
    });
    return stream;
}

PocketTtsFrameStream::~PocketTtsFrameStream() { cancel(); }

std::optional<PocketTtsAudioFrame> PocketTtsFrameStream::next(std::stop_token stop) {
    if (!channel_) return std::nullopt;
    return channel_->receive(stop);
}

void PocketTtsFrameStream::cancel() {
    if (task_) task_.cancel();
}

void PocketTtsFrameStream::waitUntilFinished() {
    if (task_) task_.wait();
}

}  // namespace dorive
