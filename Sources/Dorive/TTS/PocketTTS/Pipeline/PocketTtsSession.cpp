/*
 * A streaming speech session: text pushed with enqueue travels through a channel to a background
 * task started by PocketTtsFrameStream, which trims and chunks each text, conditions a key/value
 * cache on each chunk and sends decoded audio frames out through a second channel. start builds
 * the form that copies a float cache snapshot per chunk and runs the conditioning models, while
 * startStateful builds the form whose caches live inside a model state driven by
 * PocketTtsStateEngine. The generation state sits in a shared Generation held by the task's
 * closure. finish closes the text channel so the task ends after what is queued; cancel stops the
 * stream and waits for the task to end.
 */
#include "Dorive/TTS/PocketTTS/Pipeline/PocketTtsSession.hpp"

#include "Dorive/Shared/AppLogger.hpp"
#include "Dorive/TTS/PocketTTS/PocketTTSError.hpp"
#include "Dorive/TTS/PocketTTS/PocketTtsConstants.hpp"
#include "Dorive/TTS/PocketTTS/Pipeline/PocketTtsStateEngine.hpp"
#include "Platform/Text/Unicode.hpp"

#include <optional>

namespace dorive {

namespace {

// A function-local static, so the logger is built on first use, and C++ makes that first
// construction happen once even across threads.
const AppLogger& pocketTtsSessionLogger() {
    static const AppLogger instance("PocketTtsSession");
    return instance;
}

}  // namespace

// Everything the generation task owns; only that task touches it.
struct PocketTtsSession::Generation {
    using S = PocketTtsSynthesizer;
    S::Pipeline pipeline;
    S::KVCacheState voiceKVSnapshot;  // never changed: every chunk starts from a copy
    // Decoder state carried from frame to frame across every chunk and utterance; nothing in this
    // file resets it.
    S::MimiState mimiState;
    S::Array bosEmb;
    float temperature;
    // Seeded once per session, so the same seed and the same texts give the same noise sequence.
    SeededRNG rng;
    PocketTtsLanguage language;
    std::int64_t maxTokensPerChunk;
    // The stateful form only.
    std::optional<PocketTtsStateModels> stateModels;
    // Read only to build the first snapshot, then dropped.
    std::optional<PocketTtsVoiceData> stateVoiceData;
    // Created on first use by engine().
    std::unique_ptr<PocketTtsStateEngine> stateEngine;
    std::optional<PocketTtsStateEngine::Fp16Snapshot> stateVoiceSnapshot;

    // Loops until receive yields nothing. utterance counts the non-blank texts and is stamped on
    // every frame of that text.
    void run(platform::Channel<std::string>& texts, platform::Channel<PocketTtsAudioFrame>& frames, std::stop_token stop) {
        std::int64_t utterance = 0;
        while (auto text = texts.receive(stop)) {
            // A text received just as stop is requested is dropped rather than spoken.
            if (stop.stop_requested()) return;
            const std::string trimmed = platform::text::trimmed(*text);
            // Blank texts are skipped without advancing the utterance counter.
            if (trimmed.empty()) continue;
            const auto chunks = S::chunkTextWithMetadata(trimmed, *pipeline.constants->tokenizer, maxTokensPerChunk, language);
            pocketTtsSessionLogger().info("Session enqueued '" + trimmed + "', " + std::to_string(chunks.size()) +
                                          " chunk(s)");
            const auto count = static_cast<std::int64_t>(chunks.size());
            // Stop is checked between chunks, so a cancelled session starts no further chunk.
            for (std::int64_t i = 0; i < count && !stop.stop_requested(); ++i) {
                generateChunk(chunks[static_cast<std::size_t>(i)], i, count, utterance, frames, stop);
            }
            ++utterance;
        }
    }

    // The per-chunk path: normalize, embed tokens, condition a copy of the voice cache, then
    // generate frames. A session built by startStateful is routed to the state-engine path
    // instead.
    void generateChunk(const S::TextChunk& chunk, std::int64_t index, std::int64_t count, std::int64_t utterance,
                       platform::Channel<PocketTtsAudioFrame>& frames, std::stop_token stop) {
        if (stateModels) {
            generateChunkStateful(chunk, index, count, utterance, frames, stop);
            return;
        }
        const auto& constants = *pipeline.constants;
        const auto normalized = S::normalizeText(chunk.text, chunk.isMidSentence, language);
        pocketTtsSessionLogger().info("Session chunk " + std::to_string(index) + ": '" + normalized.text + "'");
        const auto rows = S::embedTokens(constants.tokenizer->encode(normalized.text), constants);
        auto cache = S::cloneKVCacheState(voiceKVSnapshot);
        // With no token rows the chunk is generated from the voice cache alone.
        if (!rows.empty()) {
            // The batched prefill is used only when it is both enabled and has layer keys;
            // otherwise each row runs through the step model one at a time.
            if (pipeline.useCondPrefill && pipeline.condPrefillLayerKeys) {
                S::runCondPrefill(S::flattenRows(rows), static_cast<std::int64_t>(rows.size()), cache, *pipeline.condPrefillModel,
                                  *pipeline.condPrefillLayerKeys);
            } else {
                for (const auto& row : rows) {
                    S::runCondStep(S::createConditioningToken(row, 0, static_cast<std::int64_t>(row.size())), cache,
                                   *pipeline.condModel, pipeline.condLayerKeys);
                }
            }
        }
        // The last argument is a frame template with empty samples and step 0 that carries the
        // chunk index, chunk count and utterance.
        S::generateChunkFrames(pipeline, cache, chunk.text, normalized.framesAfterEos, bosEmb, temperature, rng, mimiState,
                               "Session chunk " + std::to_string(index), {{}, 0, index, count, utterance}, frames, stop);
    }

    // Builds the engine lazily on the first stateful chunk; without state models it throws
    // processingFailed.
    PocketTtsStateEngine& engine() {
        if (!stateEngine) {
            if (!stateModels) throw PocketTTSError::processingFailed("PocketTTS state session missing multifunction models");
            stateEngine = std::make_unique<PocketTtsStateEngine>(*stateModels, transformerLayers(language));
        }
        return *stateEngine;
    }

    // The voice in the state, made once: converted from a named voice's caches, or prefilled from a cloned
    // voice's prompt and read back.
    const PocketTtsStateEngine::Fp16Snapshot& voiceSnapshot(PocketTtsStateEngine& engine) {
        if (stateVoiceSnapshot) return *stateVoiceSnapshot;
        if (!stateVoiceData) throw PocketTTSError::processingFailed("PocketTTS state session missing voice data");
        const auto& voice = *stateVoiceData;
        // A named voice already has float caches, converted to fp16 buffers.
        if (voice.cacheSnapshot) {
            stateVoiceSnapshot = PocketTtsStateEngine::fp16Snapshot(*voice.cacheSnapshot, transformerLayers(language));
        } else if (voice.promptLength < 1) {
            engine.resetToZero();
            stateVoiceSnapshot = engine.captureSnapshot();
        } else {
            // A cloned voice is prefilled with prompt length plus one rows, matching the
            // conditioning built with bosBeforeVoice.
            const auto flat = S::clonedVoiceConditioning(voice, pipeline.constants->bosBeforeVoice, "PocketTTS");
            // Zeroing first makes the prefill start from empty caches at position 0.
            engine.resetToZero();
            engine.prefill(flat, voice.promptLength + 1);
            stateVoiceSnapshot = engine.captureSnapshot();
        }
        pocketTtsSessionLogger().info("Session state voice snapshot ready at position " +
                                      std::to_string(static_cast<std::int64_t>(stateVoiceSnapshot->position)));
        // The snapshot is all the session reads from now on; a named voice's float caches run to megabytes.
        stateVoiceData.reset();
        return *stateVoiceSnapshot;
    }

    // Restores the voice snapshot, prefills the chunk text, then generates one latent per step,
    // decoding each through the Mimi decoder into an audio frame.
    void generateChunkStateful(const S::TextChunk& chunk, std::int64_t index, std::int64_t count, std::int64_t utterance,
                               platform::Channel<PocketTtsAudioFrame>& frames, std::stop_token stop) {
        auto& state = engine();
        const auto& snapshot = voiceSnapshot(state);
        const auto& constants = *pipeline.constants;
        const auto normalized = S::normalizeText(chunk.text, chunk.isMidSentence, language);
        const std::string label = "Session chunk " + std::to_string(index);
        pocketTtsSessionLogger().info(label + " (state): '" + normalized.text + "'");
        const auto rows = S::embedTokens(constants.tokenizer->encode(normalized.text), constants);
        // Every chunk restarts from the voice snapshot, so text and frames from earlier chunks
        // never remain in the caches.
        state.reset(snapshot);
        state.prefill(S::flattenRows(rows), static_cast<std::int64_t>(rows.size()));
        pocketTtsSessionLogger().info("State KV prefilled to position " +
                                      std::to_string(static_cast<std::int64_t>(state.position())));

        // Caps the steps when no end-of-speech is ever detected.
        const std::int64_t budget = S::estimateMaxFrames(chunk.text);
        // Frames still emitted after end-of-speech is first seen. With EOS at step 10 and a tail
        // of 3, steps 10, 11 and 12 are sent and step 13 returns.
        const std::int64_t tail = normalized.framesAfterEos + PocketTtsConstants::extraFramesAfterDetection;
        // The first step is fed the BOS embedding; each later step is fed the latent produced
        // before it.
        std::vector<float> sequence = constants.bosEmbedding;
        std::optional<std::int64_t> eosStep;
        for (std::int64_t step = 0; step < budget; ++step) {
            if (stop.stop_requested()) return;
            // A full cache has no slot for another frame; what was spoken so far stands.
            if (state.position() >= static_cast<float>(PocketTtsConstants::kvCacheMaxLen)) {
                pocketTtsSessionLogger().warning(label + " reached the key/value cache capacity " +
                                                 std::to_string(PocketTtsConstants::kvCacheMaxLen) + " at step " +
                                                 std::to_string(step) + "; ending the chunk there");
                return;
            }
            const auto noise = rng.frameNoise(temperature);
            auto next = state.generateFrame(sequence, noise);
            // Only the first step above the threshold is recorded, so the tail counts from it.
            if (next.eosLogit > PocketTtsConstants::eosThreshold && !eosStep) {
                eosStep = step;
                pocketTtsSessionLogger().info(label + " (state) EOS at step " + std::to_string(step));
            }
            if (eosStep && step >= *eosStep + tail) return;
            // Decoding into a copy and moving it back only after success leaves mimiState
            // unchanged if the decoder throws.
            S::MimiState nextMimi = mimiState;
            auto samples = S::runMimiDecoder(next.latent, nextMimi, *pipeline.mimiModel, pipeline.mimiKeys);
            mimiState = std::move(nextMimi);
            frames.send(PocketTtsAudioFrame{std::move(samples), step, index, count, utterance});
            sequence = std::move(next.latent);
        }
    }
};

// Builds the form with no state models; the four stateful fields are left empty, so every chunk
// takes the cache-copy path.
std::shared_ptr<PocketTtsSession> PocketTtsSession::start(PocketTtsSynthesizer::Pipeline pipeline,
                                                          PocketTtsSynthesizer::KVCacheState voiceKVSnapshot,
                                                          PocketTtsSynthesizer::MimiState mimiState,
                                                          PocketTtsSynthesizer::Array bosEmb, float temperature,
                                                          std::uint64_t seed, PocketTtsLanguage language,
                                                          std::int64_t maxTokensPerChunk) {
    return launch(std::make_shared<Generation>(Generation{std::move(pipeline), std::move(voiceKVSnapshot),
                                                          std::move(mimiState), std::move(bosEmb), temperature,
                                                          SeededRNG(seed), language, maxTokensPerChunk, {}, {}, {}, {}}));
}

// Leaves the float cache snapshot empty; having stateModels set is what sends every chunk to
// generateChunkStateful.
std::shared_ptr<PocketTtsSession> PocketTtsSession::startStateful(PocketTtsStateModels stateModels,
                                                                  PocketTtsVoiceData voiceData,
                                                                  PocketTtsSynthesizer::Pipeline pipeline,
                                                                  PocketTtsSynthesizer::MimiState mimiState,
                                                                  PocketTtsSynthesizer::Array bosEmb, float temperature,
                                                                  std::uint64_t seed, PocketTtsLanguage language,
                                                                  std::int64_t maxTokensPerChunk) {
    return launch(std::make_shared<Generation>(Generation{std::move(pipeline), {}, std::move(mimiState), std::move(bosEmb),
                                                          temperature, SeededRNG(seed), language, maxTokensPerChunk,
                                                          std::move(stateModels), std::move(voiceData), {}, {}}));
}

std::shared_ptr<PocketTtsSession> PocketTtsSession::launch(std::shared_ptr<Generation> generation) {
    std::shared_ptr<PocketTtsSession> session(new PocketTtsSession());
    session->texts_ = std::make_shared<platform::Channel<std::string>>();
    session->frames_ = PocketTtsFrameStream::start(
        [generation, texts = session->texts_](platform::Channel<PocketTtsAudioFrame>& frames, std::stop_token stop) {
            try {
                generation->run(*texts, frames, stop);
            } catch (...) {
                // Nothing queued after a failure is spoken.
                texts->close();
                // The exception still leaves the task after the channel is closed.
                throw;
            }
            texts->close();
        });
    return session;
}

// Dropping the session stops generation and waits for the task to end.
PocketTtsSession::~PocketTtsSession() { cancel(); }

void PocketTtsSession::enqueue(std::string text) {
    if (texts_) texts_->send(std::move(text));
}

// Queued texts are still spoken; run returns once the channel is closed and drained.
void PocketTtsSession::finish() {
    if (texts_) texts_->close();
}

// Stop is requested first so the task's stop checks end it; the text channel is closed so the
// receive loop ends too, then the call waits for the task to finish.
void PocketTtsSession::cancel() {
    frames_.cancel();
    if (texts_) texts_->close();
    frames_.waitUntilFinished();
}

}  // namespace dorive
