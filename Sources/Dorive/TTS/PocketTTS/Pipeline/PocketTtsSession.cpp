#include "Dorive/TTS/PocketTTS/Pipeline/PocketTtsSession.hpp"

#include "Dorive/Shared/AppLogger.hpp"
#include "Platform/Text/Unicode.hpp"

namespace dorive {

namespace {

const AppLogger& logger() {
    static const AppLogger instance("PocketTtsSession");
    return instance;
}

}  // namespace

// Everything the generation task owns; only that task touches it.
struct PocketTtsSession::Generation {
    using S = PocketTtsSynthesizer;
    S::Pipeline pipeline;
    S::KVCacheState voiceKVSnapshot;  // never changed: every chunk starts from a copy
    S::MimiState mimiState;
    S::Array bosEmb;
    float temperature;
    SeededRNG rng;
    PocketTtsLanguage language;
    std::int64_t maxTokensPerChunk;

    void run(platform::Channel<std::string>& texts, platform::Channel<PocketTtsAudioFrame>& frames, std::stop_token stop) {
        std::int64_t utterance = 0;
        while (auto text = texts.receive(stop)) {
            if (stop.stop_requested()) return;
            const std::string trimmed = platform::text::trimmed(*text);
            if (trimmed.empty()) continue;
            const auto chunks = S::chunkTextWithMetadata(trimmed, *pipeline.constants->tokenizer, maxTokensPerChunk, language);
            logger().info("Session enqueued '" + trimmed + "', " + std::to_string(chunks.size()) + " chunk(s)");
            const auto count = static_cast<std::int64_t>(chunks.size());
            for (std::int64_t i = 0; i < count && !stop.stop_requested(); ++i) {
                generateChunk(chunks[static_cast<std::size_t>(i)], i, count, utterance, frames, stop);
            }
            ++utterance;
        }
    }

    void generateChunk(const S::TextChunk& chunk, std::int64_t index, std::int64_t count, std::int64_t utterance,
                       platform::Channel<PocketTtsAudioFrame>& frames, std::stop_token stop) {
        const auto& constants = *pipeline.constants;
        const auto normalized = S::normalizeText(chunk.text, chunk.isMidSentence, language);
        logger().info("Session chunk " + std::to_string(index) + ": '" + normalized.text + "'");
        const auto rows = S::embedTokens(constants.tokenizer->encode(normalized.text), constants);
        auto cache = S::cloneKVCacheState(voiceKVSnapshot);
        if (!rows.empty()) {
            if (pipeline.useCondPrefill && pipeline.condPrefillLayerKeys) {
                std::vector<float> flat;
                flat.reserve(rows.size() * rows.front().size());
                for (const auto& row : rows) flat.insert(flat.end(), row.begin(), row.end());
                S::runCondPrefill(flat, static_cast<std::int64_t>(rows.size()), cache, *pipeline.condPrefillModel,
                                  *pipeline.condPrefillLayerKeys);
            } else {
                for (const auto& row : rows) {
                    S::runCondStep(S::createConditioningToken(row, 0, static_cast<std::int64_t>(row.size())), cache,
                                   *pipeline.condModel, pipeline.condLayerKeys);
                }
            }
        }
        S::generateChunkFrames(pipeline, cache, chunk.text, normalized.framesAfterEos, bosEmb, temperature, rng, mimiState,
                               "Session chunk " + std::to_string(index), {{}, 0, index, count, utterance}, frames, stop);
    }
};

std::shared_ptr<PocketTtsSession> PocketTtsSession::start(PocketTtsSynthesizer::Pipeline pipeline,
                                                          PocketTtsSynthesizer::KVCacheState voiceKVSnapshot,
                                                          PocketTtsSynthesizer::MimiState mimiState,
                                                          PocketTtsSynthesizer::Array bosEmb, float temperature,
                                                          std::uint64_t seed, PocketTtsLanguage language,
                                                          std::int64_t maxTokensPerChunk) {
    std::shared_ptr<PocketTtsSession> session(new PocketTtsSession());
    session->texts_ = std::make_shared<platform::Channel<std::string>>();
    auto generation = std::make_shared<Generation>(Generation{std::move(pipeline), std::move(voiceKVSnapshot),
                                                              std::move(mimiState), std::move(bosEmb), temperature,
                                                              SeededRNG(seed), language, maxTokensPerChunk});
    session->frames_ = PocketTtsFrameStream::start(
        [generation, texts = session->texts_](platform::Channel<PocketTtsAudioFrame>& frames, std::stop_token stop) {
            try {
                generation->run(*texts, frames, stop);
            } catch (...) {
                // Nothing queued after a failure is spoken.
                texts->close();
                throw;
            }
            texts->close();
        });
    return session;
}

PocketTtsSession::~PocketTtsSession() { cancel(); }

void PocketTtsSession::enqueue(std::string text) {
    if (texts_) texts_->send(std::move(text));
}

void PocketTtsSession::finish() {
    if (texts_) texts_->close();
}

void PocketTtsSession::cancel() {
    frames_.cancel();
    if (texts_) texts_->close();
    frames_.waitUntilFinished();
}

}  // namespace dorive
