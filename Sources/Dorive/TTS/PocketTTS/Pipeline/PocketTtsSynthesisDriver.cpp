/*
 * Turns text into PocketTTS audio frames along one of two paths, picked from the model store bound
 * to the calling thread. On the stateful placement, a session gets the whole text and its frame
 * stream is handed back. On every other placement, the text is split into chunks, and each chunk
 * has its key/value cache prefilled from the voice and the chunk's embeddings. Frames are then
 * generated step by step into a channel on the stream's task, with the noise generator and the
 * Mimi state carried from chunk to chunk. collect drains a stream into one result with joined
 * samples and WAV bytes. The store-based overloads need a store bound through withModelStore
 * first, or boundStore throws.
 */
#include "Dorive/Shared/AppLogger.hpp"
#include "Dorive/Shared/AudioConverter.hpp"
#include "Dorive/TTS/PocketTTS/PocketTTSError.hpp"
#include "Dorive/TTS/PocketTTS/PocketTtsConstants.hpp"
#include "Dorive/TTS/PocketTTS/Pipeline/PocketTtsModelStore.hpp"
#include "Dorive/TTS/PocketTTS/Pipeline/PocketTtsSession.hpp"
#include "Dorive/TTS/PocketTTS/Pipeline/PocketTtsSynthesizer.hpp"
#include "Dorive/TTS/Shared/AudioPostProcessor.hpp"
#include "Platform/Concurrency/CancellationError.hpp"

#include <chrono>
#include <cstdio>
#include <random>
#include <utility>

namespace dorive {

namespace {

// Formats a value for the log lines with two decimals, e.g. 2.0 gives "2.00". snprintf truncates
// into the 64-byte buffer rather than overrunning it.
std::string twoDecimals(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

// Thread-local, so a binding made on one thread is invisible to every other thread. ContextBinding
// swaps it in and out, and boundStore throws while it is empty.
thread_local std::shared_ptr<PocketTtsModelStore> boundModelStore;

// Builds a 64-bit seed from two draws: the first draw fills the high half and the second the low
// half. For example, draws 0x1 and 0x2 give 0x100000002.
std::uint64_t randomSeed() {
    std::random_device device;
    return (static_cast<std::uint64_t>(device()) << 32) | device();
}

// The generation of one stream: only its own task touches the Mimi state and the noise generator.
class StreamingGenerator {
public:
    // Every argument is taken by value and moved in, so the generator owns its copies and does not
    // depend on the caller's objects once construction returns.
    StreamingGenerator(PocketTtsSynthesizer::Pipeline pipeline, PocketTtsVoiceData voice,
                       std::vector<PocketTtsSynthesizer::TextChunk> chunks, PocketTtsSynthesizer::MimiState mimiState,
                       PocketTtsSynthesizer::Array bosEmb, SeededRNG rng, float temperature, PocketTtsLanguage language)
        : pipeline_(std::move(pipeline)), voice_(std::move(voice)), chunks_(std::move(chunks)),
          mimiState_(std::move(mimiState)), bosEmb_(std::move(bosEmb)), rng_(rng), temperature_(temperature),
          language_(language) {}

    // Runs chunk by chunk: normalise, tokenize, embed, prefill a fresh cache, then generate that
    // chunk's frames into the channel. rng_ and mimiState_ are members, so the second chunk
    // continues the noise sequence and the decoder state where the first left off.
    void generate(platform::Channel<PocketTtsAudioFrame>& frames, std::stop_token stop) {
        using S = PocketTtsSynthesizer;
        const auto& constants = *pipeline_.constants;
        const auto chunkCount = static_cast<std::int64_t>(chunks_.size());
        for (std::int64_t c = 0; c < chunkCount; ++c) {
            const auto& chunk = chunks_[static_cast<std::size_t>(c)];
            const auto normalized = S::normalizeText(chunk.text, chunk.isMidSentence, language_);
            // 1-based for the log, e.g. index 0 of 3 chunks logs "Stream chunk 1/3".
            const std::string chunkLabel = std::to_string(c + 1);
            PocketTtsSynthesizer::logger().info("Stream chunk " + chunkLabel + "/" + std::to_string(chunkCount) +
                                                ": '" + normalized.text + "'");
            const auto embeddings = S::embedTokens(constants.tokenizer->encode(normalized.text), constants);
            // Each chunk starts from a new cache holding the voice conditioning and this chunk's
            // text embeddings, so no chunk's frames ever sit in another chunk's cache.
            auto cache = S::prefillKVCache(voice_, embeddings, constants.bosBeforeVoice, *pipeline_.condModel,
                                           pipeline_.condLayerKeys, *pipeline_.condPrefillModel,
                                           pipeline_.condPrefillLayerKeys, pipeline_.useCondPrefill);
            // The raw chunk text sets the frame budget, while the normalised text was what got
            // embedded. c and chunkCount go into the template copied into every frame; samples and
            // frameIndex are overwritten per frame.
            S::generateChunkFrames(pipeline_, cache, chunk.text, normalized.framesAfterEos, bosEmb_, temperature_, rng_,
                                   mimiState_, "Stream chunk " + chunkLabel, {{}, 0, c, chunkCount, std::nullopt}, frames,
                                   stop);
            // generateChunkFrames returns silently on a stop request, so this check keeps the loop
            // from prefilling the next chunk after a stop.
            if (stop.stop_requested()) return;
        }
    }

private:
    PocketTtsSynthesizer::Pipeline pipeline_;
    PocketTtsVoiceData voice_;
    std::vector<PocketTtsSynthesizer::TextChunk> chunks_;
    PocketTtsSynthesizer::MimiState mimiState_;
    PocketTtsSynthesizer::Array bosEmb_;
    SeededRNG rng_;
    float temperature_;
    PocketTtsLanguage language_;
};

}  // namespace

void PocketTtsSynthesizer::generateChunkFrames(const Pipeline& pipeline, KVCacheState& cache, const std::string& chunkText,
                                               std::int64_t framesAfterEos, const Array& bosEmb, float temperature,
                                               SeededRNG& rng, MimiState& mimiState, const std::string& label,
                                               const PocketTtsAudioFrame& frameTemplate,
                                               platform::Channel<PocketTtsAudioFrame>& frames, std::stop_token stop) {
    const auto& constants = *pipeline.constants;
    // Caps the steps even when end of speech is never detected.
    const std::int64_t budget = estimateMaxFrames(chunkText);
    // When flowlmLayerKeys.vCacheKeys is set, the first step is fed the BOS embedding as a latent;
    // otherwise it is fed the NaN sequence.
    auto sequence = pipeline.flowlmLayerKeys.vCacheKeys ? createSequenceFromLatent(constants.bosEmbedding) : createNaNSequence();
    // The number of steps, counting the step where end of speech was detected, that are still
    // sent. For example, with EOS at step 40 and a tail of 5, frames for steps 40 to 44 are sent
    // and step 45 returns.
    const std::int64_t tail = framesAfterEos + PocketTtsConstants::extraFramesAfterDetection;
    std::optional<std::int64_t> eosStep;
    for (std::int64_t step = 0; step < budget; ++step) {
        if (stop.stop_requested()) return;
        // A full cache has no slot for another frame; what was spoken so far stands.
        if (cachePosition(cache) >= PocketTtsConstants::kvCacheMaxLen) {
            PocketTtsSynthesizer::logger().warning(label + " reached the key/value cache capacity " +
                                                   std::to_string(PocketTtsConstants::kvCacheMaxLen) + " at step " +
                                                   std::to_string(step) + "; ending the chunk there");
            return;
        }
        const auto flow = runFlowLMStep(sequence, bosEmb, cache, *pipeline.stepModel, pipeline.flowlmLayerKeys);
        // The logit must be strictly above the threshold, and only the first crossing is kept;
        // later crossings do not move the tail's end.
        if (flow.eosLogit > PocketTtsConstants::eosThreshold && !eosStep) {
            eosStep = step;
            PocketTtsSynthesizer::logger().info(label + " EOS at step " + std::to_string(step));
        }
        if (eosStep && step >= *eosStep + tail) return;
        // The generator and the Mimi state move on only when the frame succeeds.
        SeededRNG nextRng = rng;
        const auto latent = flowDecode(*flow.transformerOut, temperature, *pipeline.flowModel, nextRng);
        MimiState nextMimi = mimiState;
        auto samples = runMimiDecoder(latent, nextMimi, *pipeline.mimiModel, pipeline.mimiKeys);
        // The commit comes after both decoder calls have returned and before the frame is sent.
        rng = nextRng;
        mimiState = std::move(nextMimi);
        PocketTtsAudioFrame frame = frameTemplate;
        frame.samples = std::move(samples);
        // The step within this chunk, so the index restarts at 0 with each chunk.
        frame.frameIndex = step;
        frames.send(std::move(frame));
        // The next step is fed this step's latent.
        sequence = createSequenceFromLatent(latent);
    }
}

// Set-up runs on the calling thread: chunking, the initial Mimi state and the BOS embedding, so
// their failures throw here. The seed is settled here too, so a given seed fixes the whole stream.
PocketTtsFrameStream PocketTtsSynthesizer::synthesizeStreaming(const Pipeline& pipeline, const PocketTtsVoiceData& voiceData,
                                                               const std::string& text, float temperature,
                                                               std::optional<std::uint64_t> seed,
                                                               std::int64_t maxTokensPerChunk, PocketTtsLanguage language) {
    PocketTtsSynthesizer::logger().info("PocketTTS streaming synthesis with custom voice: '" + text + "'");
    auto chunks = chunkTextWithMetadata(text, *pipeline.constants->tokenizer, maxTokensPerChunk, language);
    auto mimiState = loadMimiInitialState(pipeline.repoDir, pipeline.mimiKeys);
    auto bosEmb = createBosEmbedding(pipeline.constants->bosEmbedding);
    // pipeline and voiceData bind to by-value parameters and are copied, so the stream outlives
    // the caller's references.
    auto generator = std::make_shared<StreamingGenerator>(pipeline, voiceData, std::move(chunks), std::move(mimiState),
                                                          std::move(bosEmb), SeededRNG(seed.value_or(randomSeed())),
                                                          temperature, language);
    // The lambda holds the shared generator, which keeps it alive for as long as the stream's task
    // runs.
    return PocketTtsFrameStream::start(
        [generator](platform::Channel<PocketTtsAudioFrame>& frames, std::stop_token stop) { generator->generate(frames, stop); });
}

// The timer starts here, so the logged time covers only the waiting done inside this call.
PocketTtsSynthesizer::SynthesisResult PocketTtsSynthesizer::collect(PocketTtsFrameStream& stream, bool deEss,
                                                                    std::stop_token stop) {
    const auto started = std::chrono::steady_clock::now();
    std::vector<float> samples;
    std::int64_t frameCount = 0;
    // Ends when next returns no frame, either at the stream's end or on a stop request; the check
    // below tells the two apart.
    while (auto frame = stream.next(stop)) {
        samples.insert(samples.end(), frame->samples.begin(), frame->samples.end());
        ++frameCount;
    }
    // Partial audio is no result: a cancelled call says so.
    if (stop.stop_requested()) {
        // Cancels generation so the stream's task does not keep producing frames nobody reads.
        stream.cancel();
        throw platform::CancellationError();
    }
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    PocketTtsSynthesizer::logger().info("Generated " + std::to_string(frameCount) + " frames in " +
                                        twoDecimals(elapsed) + "s");
    // Processes samples in place before encoding, so both result.audio and result.samples carry
    // the de-essing.
    if (deEss) {
        AudioPostProcessor::applyTtsPostProcessing(samples, static_cast<float>(PocketTtsConstants::audioSampleRate), -3.0f,
                                                   false);
    }
    // This path never sets result.eosStep, so it stays empty.
    SynthesisResult result;
    result.audio = AudioWAV::data(samples, static_cast<double>(PocketTtsConstants::audioSampleRate), true);
    // Duration is sample count over sample rate, e.g. 48000 samples at 24000 Hz logs "2.00s".
    PocketTtsSynthesizer::logger().info(
        "Audio duration: " +
        twoDecimals(static_cast<double>(samples.size()) / static_cast<double>(PocketTtsConstants::audioSampleRate)) +
        "s");
    result.samples = std::move(samples);
    result.frameCount = frameCount;
    return result;
}

// Generation starts inside synthesizeStreaming, before collect begins reading, so frames may
// already be waiting in the stream.
PocketTtsSynthesizer::SynthesisResult PocketTtsSynthesizer::synthesize(const Pipeline& pipeline,
                                                                       const PocketTtsVoiceData& voiceData,
                                                                       const std::string& text, float temperature,
                                                                       std::optional<std::uint64_t> seed, bool deEss,
                                                                       std::int64_t maxTokensPerChunk,
                                                                       PocketTtsLanguage language, std::stop_token stop) {
    PocketTtsSynthesizer::logger().info("PocketTTS synthesizing with custom voice: '" + text + "'");
    auto stream = synthesizeStreaming(pipeline, voiceData, text, temperature, seed, maxTokensPerChunk, language);
    return collect(stream, deEss, stop);
}

// std::exchange installs the new store and keeps whatever was bound before in outer_. Nested
// bindings therefore unwind in reverse order as their destructors run.
PocketTtsSynthesizer::ContextBinding::ContextBinding(std::shared_ptr<PocketTtsModelStore> store)
    : outer_(std::exchange(boundModelStore, std::move(store))) {}

PocketTtsSynthesizer::ContextBinding::~ContextBinding() { boundModelStore = std::move(outer_); }

// Only a store bound on this same thread counts.
std::shared_ptr<PocketTtsModelStore> PocketTtsSynthesizer::boundStore() {
    if (!boundModelStore) throw PocketTTSError::processingFailed("PocketTtsSynthesizer requires a model store context.");
    return boundModelStore;
}

// Each getter throws its own not-loaded error, so the first missing model aborts the build.
PocketTtsSynthesizer::Pipeline PocketTtsSynthesizer::pipelineFrom(const PocketTtsModelStore& store) {
    Pipeline pipeline;
    pipeline.constants = store.constants();
    pipeline.condModel = store.condStep();
    const bool hasPrefill = store.hasCondPrefill();
    pipeline.stepModel = store.flowlmStep();
    pipeline.flowModel = store.flowDecoder();
    pipeline.mimiModel = store.mimiDecoder();
    pipeline.condLayerKeys = store.condStepLayerKeys();
    pipeline.condPrefillLayerKeys = store.condPrefillStepLayerKeys();
    // Block prefill is used only when the store has the prefill model and its layer keys are
    // present.
    pipeline.useCondPrefill = hasPrefill && pipeline.condPrefillLayerKeys.has_value();
    // Otherwise condPrefillModel aliases condModel, so *pipeline.condPrefillModel always names a
    // loaded model.
    pipeline.condPrefillModel = pipeline.useCondPrefill ? store.condPrefill() : pipeline.condModel;
    pipeline.flowlmLayerKeys = store.flowLMStepLayerKeys();
    pipeline.mimiKeys = store.mimiDecoderKeys();
    pipeline.repoDir = store.repoDir();
    return pipeline;
}

namespace {

bool isStateful(const PocketTtsModelStore& store) { return store.placement() == PocketTtsModelPlacement::aneState; }

// The stateful placement streams through a session given the whole text; the session's generation runs on
// after the session object itself is gone.
PocketTtsFrameStream statefulStream(const std::string& text, const PocketTtsVoiceData& voiceData, float temperature,
                                    std::optional<std::uint64_t> seed, std::int64_t maxTokensPerChunk,
                                    PocketTtsLanguage language) {
    PocketTtsSynthesizer::logger().info("PocketTTS streaming synthesis with custom voice: '" + text + "'");
    // The session takes the whole text at once: enqueue, then finish to end its input, then
    // releaseFrames to hand the stream out. The stream keeps producing after session itself goes
    // out of scope here.
    const auto session = PocketTtsSynthesizer::makeStateSession(voiceData, temperature, seed, language, maxTokensPerChunk);
    session->enqueue(text);
    session->finish();
    return session->releaseFrames();
}

}  // namespace

PocketTtsFrameStream PocketTtsSynthesizer::synthesizeStreaming(const std::string& text, const PocketTtsVoiceData& voiceData,
                                                               float temperature, std::optional<std::uint64_t> seed,
                                                               std::int64_t maxTokensPerChunk, PocketTtsLanguage language) {
    // The placement alone picks the path; a stateful store never builds a key/value-cache
    // Pipeline.
    const auto store = boundStore();
    if (isStateful(*store)) return statefulStream(text, voiceData, temperature, seed, maxTokensPerChunk, language);
    return synthesizeStreaming(pipelineFrom(*store), voiceData, text, temperature, seed, maxTokensPerChunk, language);
}

PocketTtsFrameStream PocketTtsSynthesizer::synthesizeStreaming(const std::string& text, const std::string& voice,
                                                               float temperature, std::optional<std::uint64_t> seed,
                                                               std::int64_t maxTokensPerChunk, PocketTtsLanguage language) {
    const auto store = boundStore();
    // The voice is looked up before the path is chosen, so a lookup failure throws on both paths.
    const auto voiceData = store->voiceData(voice);
    if (isStateful(*store)) return statefulStream(text, voiceData, temperature, seed, maxTokensPerChunk, language);
    return synthesizeStreaming(pipelineFrom(*store), voiceData, text, temperature, seed, maxTokensPerChunk, language);
}

PocketTtsSynthesizer::SynthesisResult PocketTtsSynthesizer::synthesize(const std::string& text,
                                                                       const PocketTtsVoiceData& voiceData, float temperature,
                                                                       std::optional<std::uint64_t> seed, bool deEss,
                                                                       std::int64_t maxTokensPerChunk,
                                                                       PocketTtsLanguage language, std::stop_token stop) {
    const auto store = boundStore();
    // This path logs here and statefulStream logs again, so a stateful call writes both log lines.
    if (isStateful(*store)) {
        PocketTtsSynthesizer::logger().info("PocketTTS synthesizing with custom voice: '" + text + "'");
        auto stream = statefulStream(text, voiceData, temperature, seed, maxTokensPerChunk, language);
        return collect(stream, deEss, stop);
    }
    return synthesize(pipelineFrom(*store), voiceData, text, temperature, seed, deEss, maxTokensPerChunk, language, stop);
}

PocketTtsSynthesizer::SynthesisResult PocketTtsSynthesizer::synthesize(const std::string& text, const std::string& voice,
                                                                       float temperature, std::optional<std::uint64_t> seed,
                                                                       bool deEss, std::int64_t maxTokensPerChunk,
                                                                       PocketTtsLanguage language, std::stop_token stop) {
    const auto store = boundStore();
    // Unlike the streaming overload, this lookup is given the stop token. The delegate calls
    // boundStore again, which yields the same store on this thread.
    const auto voiceData = store->voiceData(voice, stop);
    return synthesize(text, voiceData, temperature, seed, deEss, maxTokensPerChunk, language, stop);
}

std::shared_ptr<PocketTtsSession> PocketTtsSynthesizer::makeSession(const PocketTtsVoiceData& voiceData, float temperature,
                                                                   std::optional<std::uint64_t> seed,
                                                                   PocketTtsLanguage language) {
    const auto store = boundStore();
    if (isStateful(*store)) {
        // The stateful session always uses the default maxTokensPerChunk constant; the caller
        // cannot pick a chunk size here.
        return makeStateSession(voiceData, temperature, seed, language, PocketTtsConstants::maxTokensPerChunk);
    }
    auto pipeline = pipelineFrom(*store);
    auto mimiState = loadMimiInitialState(pipeline.repoDir, pipeline.mimiKeys);
    auto bosEmb = createBosEmbedding(pipeline.constants->bosEmbedding);
    // Settled here so that the session starts with a concrete seed.
    const std::uint64_t settledSeed = seed.value_or(randomSeed());
    // The voice half of the prefill, once: every chunk of the session starts from a copy of it.
    auto voiceKVSnapshot = prefillKVCache(voiceData, {}, pipeline.constants->bosBeforeVoice, *pipeline.condModel,
                                          pipeline.condLayerKeys, *pipeline.condPrefillModel,
                                          pipeline.condPrefillLayerKeys, pipeline.useCondPrefill);
    return PocketTtsSession::start(std::move(pipeline), std::move(voiceKVSnapshot), std::move(mimiState), std::move(bosEmb),
                                   temperature, settledSeed, language, PocketTtsConstants::maxTokensPerChunk);
}

std::shared_ptr<PocketTtsSession> PocketTtsSynthesizer::makeStateSession(const PocketTtsVoiceData& voiceData,
                                                                        float temperature, std::optional<std::uint64_t> seed,
                                                                        PocketTtsLanguage language,
                                                                        std::int64_t maxTokensPerChunk) {
    const auto store = boundStore();
    // Only constants, the Mimi model and keys, and repoDir are set. The other model pointers stay
    // null, because the stateful models travel separately in stateModels.
    Pipeline pipeline;
    pipeline.constants = store->constants();
    auto stateModels = store->stateModels();
    pipeline.mimiModel = store->mimiDecoder();
    pipeline.mimiKeys = store->mimiDecoderKeys();
    pipeline.repoDir = store->repoDir();
    // Loaded now, so failures to read the initial Mimi state throw here rather than at the
    // session's first chunk.
    auto mimiState = loadMimiInitialState(pipeline.repoDir, pipeline.mimiKeys);
    auto bosEmb = createBosEmbedding(pipeline.constants->bosEmbedding);
    return PocketTtsSession::startStateful(std::move(stateModels), voiceData, std::move(pipeline), std::move(mimiState),
                                           std::move(bosEmb), temperature, seed.value_or(randomSeed()), language,
                                           maxTokensPerChunk);
}

}  // namespace dorive
