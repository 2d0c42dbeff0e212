// A whole transcription at real size: 60 s of 16 kHz audio from samples to text through the Parakeet TDT 0.6B v3
// set at its published shapes (random weights, FullSizeTdtSet), loaded by the engine's own loader.
//
//   TdtTranscriptionBench --models ROOT [--audio FILE] [--seconds 60] [--rounds N] [--windows-at-once N]
//                         [--peer-inputs FOLDER]
//
// ROOT holds the set (written there first when missing, a few GB). --audio: any file the audio converter reads,
// cut or repeated to the length; without it a synthetic signal (a gliding tone over noise). The thread count
// is the runtime's own: run under taskset for one core. --windows-at-once sets how many windows the chunk
// processor runs at once (default: the engine's own setting).
//
// After one untimed run, --rounds runs (default 3) are timed as the caller sees them, then as many again while
// the engine's signposts are watched, which split each window into front end (the preprocessor), encoder and
// decoding (decoder and joint); overlapping windows (the chunk processor runs several at once) share the time
// they overlap equally, and what no stage covers is the rest. --peer-inputs writes one input set per graph for
// bench/OnnxRuntime/peer/run_onnx.js, with graphs.json naming the graph, inputs and the engine's calls per run.
// Prints one JSON line.

#include "Dorive/ASR/Parakeet/SlidingWindow/TDT/AsrManager.hpp"
#include "Dorive/ASR/Parakeet/SlidingWindow/TDT/AsrModels.hpp"
#include "Dorive/Shared/AudioConverter.hpp"
#include "DoriveTdt/FullSizeTdtSet.hpp"
#include "Platform/Log/Log.hpp"
#include "Platform/ML/Runtime/ComputeTeam.hpp"
#include "Platform/System/Host.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <numbers>
#include <random>
#include <regex>

namespace {

namespace fs = std::filesystem;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using Clock = std::chrono::steady_clock;

// The rate the audio converter resamples to and the synthetic signal is generated at; the sample
// count is seconds times this, so the default 60 s gives 960000 samples.
constexpr int sampleRate = 16000;
// The signpost stage names that attributedSeconds seeds at zero, so that shares.at() in run finds
// all three even when a round logged no interval for one of them.
const std::vector<std::string> stageNames{"Preprocessor", "Encoder", "Decoding"};

double seconds(Clock::duration duration) { return std::chrono::duration<double>(duration).count(); }

// Reads strictly alternating --name value pairs into a map keyed without the dashes. A bare word,
// or a key with no value after it, throws and ends the program through main. A repeated key keeps
// its last value: "--rounds 5 --rounds 2" leaves rounds at "2".
std::map<std::string, std::string> parseArguments(int argc, char** argv) {
    std::map<std::string, std::string> arguments;
    for (int i = 1; i < argc; ++i) {
        const std::string key = argv[i];
        if (key.rfind("--", 0) != 0 || i + 1 >= argc) throw std::runtime_error("expected --name value pairs, got '" + key + "'");
        arguments[key.substr(2)] = argv[++i];
    }
    return arguments;
}

// Builds exactly `length` samples. A given file is resampled to 16 kHz and laid end to end, with
// the last copy cut short: a 25 s file for 60 s gives 25 + 25 + 10 s.
std::vector<float> recording(const std::map<std::string, std::string>& arguments, std::size_t length) {
    std::vector<float> samples;
    if (const auto audio = arguments.find("audio"); audio != arguments.end()) {
        const auto source = dorive::AudioConverter(static_cast<double>(sampleRate)).resampleAudioFile(audio->second);
        // An empty source would add nothing on each pass of the loop below and never reach the
        // length.
        if (source.empty()) throw std::runtime_error(audio->second + " holds no audio");
        while (samples.size() < length) samples.insert(samples.end(), source.begin(), source.begin() + static_cast<std::ptrdiff_t>(std::min(source.size(), length - samples.size())));
        return samples;
    }
    // Fixed seed, so the synthetic signal is the same on every run and transcripts stay
    // comparable.
    std::mt19937 random(7);
    std::normal_distribution<float> noise(0.0f, 0.02f);
    double phase = 0;
    for (std::size_t n = 0; n < length; ++n) {
        const double t = static_cast<double>(n) / sampleRate;
        // The phase is accumulated sample by sample rather than computed as sin(2πft), so the
        // frequency can glide without jumps. The instantaneous frequency is 300 + 200·sin(πt) Hz,
        // sweeping between 100 and 500 Hz with a 2 s period.
        phase += 2 * std::numbers::pi * (300.0 + 200.0 * std::sin(2 * std::numbers::pi * 0.5 * t)) / sampleRate;
        // A tone of amplitude 0.3 plus Gaussian noise with standard deviation 0.02.
        samples.push_back(static_cast<float>(0.3 * std::sin(phase)) + noise(random));
    }
    return samples;
}

// The signposts and the decoder's window records of the runs while watched.
class StageWatch {
public:
    // One stage's span of a single window, timed by the log records' own timestamps.
    struct Interval {
        std::string stage;
        std::chrono::system_clock::time_point begin, end;
    };

    // Every log record goes through take(); take and the take* methods share mutex_, so a round's
    // results are read whole while records may still arrive.
    StageWatch() {
        token_ = platform::Logger::addObserver([this](const platform::LogRecord& record) { take(record); });
    }
    // Removing the observer stops the logger from calling a lambda that holds a dangling `this`.
    ~StageWatch() { platform::Logger::removeObserver(token_); }

    // Also drops any begin still waiting for its end, so it cannot pair with a later round's end
    // that carries the same id.
    std::vector<Interval> takeIntervals() {
        std::lock_guard lock(mutex_);
        open_.clear();
        return std::exchange(intervals_, {});
    }
    // Returns and zeroes the decoder and joint call counts, so each round reports only its own
    // calls.
    std::pair<long, long> takeCalls() {
        std::lock_guard lock(mutex_);
        return {std::exchange(decoderCalls_, 0), std::exchange(jointCalls_, 0)};
    }

private:
    // A signpost "begin Encoder [17]" opens an interval under id "17", and the next "end … [17]"
    // closes and stores it. Ends are paired by id alone; an end with no open begin is dropped, and
    // a repeated begin replaces the open one.
    void take(const platform::LogRecord& record) {
        // Static, so each pattern is compiled once rather than on every log record.
        static const std::regex signpost(R"((begin|end) (\w+) \[(\d+)\])");
        static const std::regex window(R"(Decoded window: (\d+) decoder calls, (\d+) joint calls)");
        std::smatch match;
        std::lock_guard lock(mutex_);
        // Signposts must come from the "com.dorive.asr" subsystem and fill the whole message.
        // Window records are searched for anywhere in the message, from any subsystem.
        if (record.subsystem == "com.dorive.asr" && std::regex_match(record.message, match, signpost)) {
            if (match[1] == "begin") {
                // The end is set to the begin time here and replaced when the matching end
                // arrives.
                open_[match[3]] = {match[2], record.time, record.time};
            } else if (auto found = open_.find(match[3]); found != open_.end()) {
                found->second.end = record.time;
                intervals_.push_back(found->second);
                open_.erase(found);
            }
        } else if (std::regex_search(record.message, match, window)) {
            decoderCalls_ += std::stol(match[1]);
            jointCalls_ += std::stol(match[2]);
        }
    }

    int token_ = 0;
    std::mutex mutex_;
    // Intervals still waiting for their end, keyed by the bracketed id as text.
    std::map<std::string, Interval> open_;
    std::vector<Interval> intervals_;
    long decoderCalls_ = 0;
    long jointCalls_ = 0;
};

// Each stage's share of the time: every stretch between two interval edges is split equally among the
// intervals open over it.
std::map<std::string, double> attributedSeconds(const std::vector<StageWatch::Interval>& intervals) {
    // Each begin is tagged i+1 and each end -(i+1), so interval 0 still has a sign. After the
    // sort, edges at the same instant put ends before begins.
    std::vector<std::pair<std::chrono::system_clock::time_point, int>> edges;
    for (std::size_t i = 0; i < intervals.size(); ++i) {
        edges.emplace_back(intervals[i].begin, static_cast<int>(i) + 1);
        edges.emplace_back(intervals[i].end, -static_cast<int>(i) - 1);
    }
    std::sort(edges.begin(), edges.end());
    std::map<std::string, double> shares;
    for (const auto& name : stageNames) shares[name] = 0;
    std::vector<std::size_t> open;
    for (std::size_t e = 0; e < edges.size(); ++e) {
        // The time since the previous edge is split among the intervals open over it. Encoder open
        // over 0–2 s and Decoding over 1–3 s gives Encoder 1 + 0.5 = 1.5 s and Decoding 0.5 + 1 =
        // 1.5 s, together the 3 s of wall time covered.
        if (e > 0 && !open.empty()) {
            const double stretch = std::chrono::duration<double>(edges[e].first - edges[e - 1].first).count();
            // A stage name outside stageNames gets its own key here but is left out of the three
            // shares run sums.
            for (const auto i : open) shares[intervals[i].stage] += stretch / static_cast<double>(open.size());
        }
        const int index = edges[e].second;
        if (index > 0) {
            open.push_back(static_cast<std::size_t>(index - 1));
        } else {
            // The end tag -(i+1) maps back to index i, which is then removed from the open set.
            open.erase(std::find(open.begin(), open.end(), static_cast<std::size_t>(-index - 1)));
        }
    }
    return shares;
}

// Takes the vector by value so the caller's round order is kept. With an even count it returns the
// upper middle: for four values, index 2 after sorting.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// One input of the peer's inputs file: raw little-endian values beside it.
template <typename T>
nlohmann::json peerInput(const fs::path& folder, const std::string& file, const std::string& type, const std::vector<std::int64_t>& shape,
                         const T* values, std::size_t count) {
    // Writes count·sizeof(T) bytes exactly as they lie in memory, and returns the descriptor the
    // peer reads: type, shape, and the file name relative to the folder.
    std::ofstream out(folder / file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(values), static_cast<std::streamsize>(count * sizeof(T)));
    // The stream state after the write catches both a failed open and a short write.
    if (!out) throw std::runtime_error("cannot write " + (folder / file).string());
    return {{"type", type}, {"shape", shape}, {"file", file}};
}

nlohmann::json peerArray(const fs::path& folder, const std::string& file, const MLMultiArray& array) {
    // The raw data pointer is dumped as is, so only a contiguous float32 array gives bytes that
    // match its shape.
    if (!array.isContiguous() || array.dataType() != MLMultiArrayDataType::float32) throw std::runtime_error(file + ": not a contiguous float array");
    return peerInput(folder, file, "float32", array.shape(), array.data<float>(), static_cast<std::size_t>(array.count()));
}

void writeJson(const fs::path& file, const nlohmann::json& json) {
    std::ofstream out(file);
    // Indent of one space; the stream is checked only after writing, which covers both open and
    // write failures.
    out << json.dump(1);
    if (!out) throw std::runtime_error("cannot write " + file.string());
}

// One input set per graph, made by running the set's own front end on the first window.
void writePeerInputs(const fs::path& folder, const dorive::AsrModels& models, const std::vector<float>& samples, long windows,
                     long decoderCalls, long jointCalls) {
    fs::create_directories(folder);
    // The first window is at most 240000 samples (15 s at 16 kHz), or the whole recording when
    // shorter: 10 s of audio gives 160000.
    const std::int64_t window = std::min<std::int64_t>(240000, static_cast<std::int64_t>(samples.size()));
    auto audio = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, window}, MLMultiArrayDataType::float32);
    std::copy(samples.begin(), samples.begin() + window, audio->data<float>());
    auto length = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1}, MLMultiArrayDataType::int32);
    (*length)[0] = static_cast<double>(window);
    const std::int32_t windowLength = static_cast<std::int32_t>(window);
    writeJson(folder / "preprocessor.json", {{"audio_signal", peerArray(folder, "audio_signal.bin", *audio)},
                                              {"audio_length", peerInput(folder, "audio_length.bin", "int32", {1}, &windowLength, 1)}});

    // Runs the loaded preprocessor on that window, so the encoder's input set is the real mel
    // output with its reported length rather than made-up values.
    const platform::ml::MLDictionaryFeatureProvider preprocessorInput(
        std::map<std::string, std::shared_ptr<MLMultiArray>>{{"audio_signal", audio}, {"audio_length", length}});
    const auto mel = models.preprocessor->prediction(preprocessorInput);
    const auto melArray = mel->featureValue("mel")->multiArrayValue();
    const std::int32_t melLength = mel->featureValue("mel_length")->multiArrayValue()->operator[](0).int32Value();
    writeJson(folder / "encoder.json", {{"mel", peerArray(folder, "mel.bin", *melArray)},
                                         {"mel_length", peerInput(folder, "mel_length.bin", "int32", {1}, &melLength, 1)}});

    // The decoder's first step: a single blank target of length 1 and zeroed LSTM state for 2
    // layers × 640.
    const std::int32_t blank = dorive::blankId(dorive::AsrModelVersion::v3), one = 1;
    // One zero buffer serves as both h_in and c_in.
    const std::vector<float> state(2 * 640, 0.0f);
    writeJson(folder / "decoder.json", {{"targets", peerInput(folder, "targets.bin", "int32", {1, 1}, &blank, 1)},
                                         {"target_length", peerInput(folder, "target_length.bin", "int32", {1}, &one, 1)},
                                         {"h_in", peerInput(folder, "h_in.bin", "float32", {2, 1, 640}, state.data(), state.size())},
                                         {"c_in", peerInput(folder, "c_in.bin", "float32", {2, 1, 640}, state.data(), state.size())}});
    // The joint gets normally distributed encoder and decoder steps from a fixed seed, so the same
    // files come out on every run.
    std::mt19937 random(3);
    std::normal_distribution<float> normal;
    std::vector<float> encoderStep(1024), decoderStep(640);
    for (auto& v : encoderStep) v = normal(random);
    for (auto& v : decoderStep) v = normal(random);
    writeJson(folder / "joint.json",
              {{"encoder_step", peerInput(folder, "encoder_step.bin", "float32", {1, 1024, 1}, encoderStep.data(), encoderStep.size())},
               {"decoder_step", peerInput(folder, "decoder_step.bin", "float32", {1, 640, 1}, decoderStep.data(), decoderStep.size())}});

    // Each graph is named by the model.onnx inside the bundle folder the model was loaded from.
    const auto graph = [](const std::shared_ptr<platform::ml::MLModel>& model) { return (model->url() / "model.onnx").string(); };
    // The call counts come from the last watched round, which the peer repeats per run.
    writeJson(folder / "graphs.json",
              nlohmann::json::array({{{"stage", "front_end"}, {"model", graph(models.preprocessor)}, {"inputs", "preprocessor.json"}, {"calls", windows}},
                                     {{"stage", "encoder"}, {"model", graph(models.encoder)}, {"inputs", "encoder.json"}, {"calls", windows}},
                                     {{"stage", "decoder"}, {"model", graph(models.decoder)}, {"inputs", "decoder.json"}, {"calls", decoderCalls}},
                                     {{"stage", "joint"}, {"model", graph(models.joint)}, {"inputs", "joint.json"}, {"calls", jointCalls}}}));
}

int run(const std::map<std::string, std::string>& arguments) {
    const auto root = arguments.find("models");
    if (root == arguments.end()) {
        throw std::runtime_error("usage: --models ROOT [--audio FILE] [--seconds 60] [--rounds N] [--windows-at-once N] [--peer-inputs FOLDER]");
    }
    // Defaults are 60 s and 3 rounds, and rounds below 1 become 1. Non-numeric values make
    // stod/stoi throw, which main reports.
    const double audioSeconds = std::stod(arguments.count("seconds") ? arguments.at("seconds") : "60");
    const int rounds = std::max(1, std::stoi(arguments.count("rounds") ? arguments.at("rounds") : "3"));
    // Written in negated form so that a NaN from "--seconds nan" fails the check too.
    if (!(audioSeconds > 0 && audioSeconds <= 3600)) throw std::runtime_error("--seconds must be in (0, 3600]");

    auto start = Clock::now();
    // Only bundles not yet on disk are written, so on a later run this time is mostly the
    // existence checks.
    const fs::path folder = tdtbench::writeFullSizeTdtSet(root->second);
    const double writeSeconds = seconds(Clock::now() - start);
    platform::ml::MLModelConfiguration cpu;
    cpu.computeUnits = platform::ml::MLComputeUnits::cpuOnly;
    start = Clock::now();
    const auto models = dorive::AsrModels::load(folder, cpu, dorive::AsrModelVersion::v3, dorive::ParakeetEncoderPrecision::int8,
                                                platform::ml::MLComputeUnits::cpuOnly);
    const double loadSeconds = seconds(Clock::now() - start);
    // What the loaded set keeps resident, and the high-water mark loading reached.
    const auto residentAfterLoad = platform::host::residentMemoryBytes().value_or(0);
    const auto peakAfterLoad = platform::host::peakResidentMemoryBytes().value_or(0);
    const auto samples = recording(arguments, static_cast<std::size_t>(audioSeconds * sampleRate));
    dorive::ASRConfig config = dorive::ASRConfig::defaultConfig();
    if (const auto atOnce = arguments.find("windows-at-once"); atOnce != arguments.end()) {
        // A given --windows-at-once is clamped into 1–64; without it the engine's default
        // concurrency stays.
        config.parallelChunkConcurrency = std::clamp(std::stoi(atOnce->second), 1, 64);
    }
    dorive::AsrManager engine(config, models);

    std::string text;
    const auto transcribe = [&] {
        // Copying before the clock starts keeps the copy out of the timed span.
        std::vector<float> copy = samples;  // the caller's copy is not the run's work
        // A fresh decoder state each run, so no round starts from where the previous one ended.
        dorive::TdtDecoderState state(dorive::decoderLayers(dorive::AsrModelVersion::v3));
        const auto begin = Clock::now();
        text = engine.transcribe(std::move(copy), state).text;
        return seconds(Clock::now() - begin);
    };
    // Untimed warm-up run; its time is discarded.
    transcribe();
    std::vector<double> plain;
    for (int round = 0; round < rounds; ++round) plain.push_back(transcribe());

    // Created after the plain rounds, so only the watched rounds below are observed.
    StageWatch watch;
    nlohmann::json observed = nlohmann::json::array();
    long windows = 0, decoderCalls = 0, jointCalls = 0;
    for (int round = 0; round < rounds; ++round) {
        const double total = transcribe();
        // Each round takes and clears its own intervals and calls. After the loop, windows and the
        // call counts hold only the last round's values.
        const auto intervals = watch.takeIntervals();
        std::tie(decoderCalls, jointCalls) = watch.takeCalls();
        // Every window logs exactly one Encoder interval, so counting them gives the windows in
        // the round.
        windows = static_cast<long>(std::count_if(intervals.begin(), intervals.end(), [](const auto& i) { return i.stage == "Encoder"; }));
        const auto shares = attributedSeconds(intervals);
        const double covered = shares.at("Preprocessor") + shares.at("Encoder") + shares.at("Decoding");
        // rest_s is what remains of the caller-seen time after the three stage shares.
        observed.push_back({{"total_s", total},
                            {"front_end_s", shares.at("Preprocessor")},
                            {"encoder_s", shares.at("Encoder")},
                            {"decoder_joint_s", shares.at("Decoding")},
                            {"rest_s", total - covered}});
    }
    if (const auto peer = arguments.find("peer-inputs"); peer != arguments.end()) {
        writePeerInputs(peer->second, models, samples, windows, decoderCalls, jointCalls);
    }

    nlohmann::json result;
    result["audio_s"] = audioSeconds;
    result["threads"] = platform::ml::runtime::ComputeTeam::shared().size();
    result["chunk_concurrency"] = engine.parallelChunkConcurrency();
    result["write_s"] = writeSeconds;
    result["load_s"] = loadSeconds;
    result["total_s"] = plain;
    result["median_total_s"] = median(plain);
    result["watched"] = observed;
    result["windows"] = windows;
    result["decoder_calls"] = decoderCalls;
    result["joint_calls"] = jointCalls;
    result["text_characters"] = text.size();
    result["text_start"] = text.substr(0, std::min<std::size_t>(text.size(), 60));
    // The full transcript; text_start above is its first 60 bytes.
    result["text"] = text;  // to compare transcripts across roads and builds
    result["rss_after_load_bytes"] = residentAfterLoad;
    result["peak_rss_after_load_bytes"] = peakAfterLoad;
    // The peak at exit, after all the rounds, beside the peak reached by loading alone.
    result["peak_rss_bytes"] = platform::host::peakResidentMemoryBytes().value_or(0);
    // One line with no indentation. Invalid UTF-8, such as a multibyte character cut by the
    // 60-byte text_start, is replaced instead of making dump throw.
    std::cout << result.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << std::endl;
    return 0;
}

}  // namespace

// Any exception from parsing or from the run is printed with the program's name, and the exit code
// is 1.
int main(int argc, char** argv) {
    try {
        return run(parseArguments(argc, argv));
    } catch (const std::exception& error) {
        std::cerr << "TdtTranscriptionBench: " << error.what() << std::endl;
        return 1;
    }
}
