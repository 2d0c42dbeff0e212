/*
 * Tests the ASR performance metrics record, both its text summary and its JSON form, and the
 * ProgressEmitter session stream. A session is opened by ensureSession, fed by report, and ended
 * by finishSession or failSession. Its stream hands the values to a reader in order, then signals
 * the end or rethrows the failure.
 */
#include "Dorive/Shared/ASRPerformanceMetrics.hpp"
#include "Dorive/Shared/ProgressEmitter.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

namespace {

using dorive::ASRPerformanceMetrics;
using dorive::ProgressEmitter;

// Fields in order: preprocessor, encoder, decoder and total seconds, RTFx, peak memory in MB, and
// an absent GPU utilization.
ASRPerformanceMetrics sample() { return {0.012, 0.215, 0.380, 0.650, 23.07f, 412.5f, std::nullopt}; }

TEST(ASRPerformanceMetrics, Summary) {
    // Times show three decimals, and RTFx and memory one each, so 23.07 prints as 23.1. An absent
    // GPU value prints as N/A and a present one as a percentage.
    EXPECT_EQ(sample().summary(),
              "Performance Metrics:\n- Preprocessor: 0.012s\n- Encoder: 0.215s\n- Decoder: 0.380s\n- Total: 0.650s\n"
              "- RTFx: 23.1x real-time\n- Peak Memory: 412.5 MB\n- GPU Utilization: N/A");
    auto withGpu = sample();
    withGpu.gpuUtilization = 37.5f;
    const std::string text = withGpu.summary();
    EXPECT_EQ(text.substr(text.rfind('\n') + 1), "- GPU Utilization: 37.5%");
}

TEST(ASRPerformanceMetrics, KeyedEncoding) {
    auto metrics = sample();
    metrics.gpuUtilization = 12.5f;
    // ordered_json keeps insertion order, so this checks the order in which the fields are
    // written.
    const nlohmann::ordered_json encoded = metrics;
    std::vector<std::string> keys;
    for (const auto& item : encoded.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"preprocessorTime", "encoderTime", "decoderTime", "totalProcessingTime",
                                              "rtfx", "peakMemoryMB", "gpuUtilization"}));
    EXPECT_EQ(encoded.get<ASRPerformanceMetrics>(), metrics);
    // An absent GPU value leaves out the key entirely, and an explicit null decodes back to
    // nullopt.
    EXPECT_FALSE(nlohmann::ordered_json(sample()).contains("gpuUtilization"));

    auto json = nlohmann::json::parse(R"({"preprocessorTime":1,"encoderTime":2,"decoderTime":3,
        "totalProcessingTime":6,"rtfx":10,"peakMemoryMB":100,"gpuUtilization":null})");
    const auto decoded = json.get<ASRPerformanceMetrics>();
    EXPECT_EQ(decoded.gpuUtilization, std::nullopt);
    EXPECT_NE(decoded.summary().find("GPU Utilization: N/A"), std::string::npos);
    json.erase("rtfx");
    // A missing required field, or one of the wrong type, makes decoding throw a json exception.
    EXPECT_THROW(json.get<ASRPerformanceMetrics>(), nlohmann::json::exception);
    json["rtfx"] = "fast";
    EXPECT_THROW(json.get<ASRPerformanceMetrics>(), nlohmann::json::exception);
}

// Reads until receive returns an empty optional, which marks the end of the session. The
// cross-thread test shows receive waits for values that have not arrived yet.
std::vector<double> drainProgress(const ProgressEmitter::Stream& stream) {
    std::vector<double> values;
    while (auto value = stream->receive()) values.push_back(*value);
    return values;
}

TEST(ProgressEmitter, ASessionStreamsClampedFractionsThenEnds) {
    ProgressEmitter emitter;
    emitter.report(0.5);  // before any session: nothing
    const auto stream = emitter.ensureSession();
    EXPECT_EQ(emitter.ensureSession(), stream) << "one stream per session";
    emitter.report(-0.5);
    emitter.report(0.25);
    emitter.report(1.7);
    emitter.finishSession();
    emitter.finishSession();  // the second does nothing
    // The stream starts with 0.0 when the session opens. It clamps -0.5 to 0 and 1.7 to 1, and
    // gets a final 1.0 from finishSession.
    EXPECT_EQ(drainProgress(stream), (std::vector<double>{0.0, 0.0, 0.25, 1.0, 1.0}));

    const auto next = emitter.ensureSession();
    EXPECT_NE(next, stream) << "a new session after the end";
    emitter.failSession(std::make_exception_ptr(std::runtime_error("decoder failed")));
    // A failed session delivers the opening 0.0 and then rethrows the failure instead of sending a
    // closing 1.0.
    EXPECT_EQ(next->receive(), 0.0);
    EXPECT_THROW(next->receive(), std::runtime_error);
    emitter.failSession(std::make_exception_ptr(std::runtime_error("idle")));  // idle: nothing visible
    emitter.report(0.3);
}

TEST(ProgressEmitter, AConsumerOnAnotherThreadSeesEveryValueInOrder) {
    ProgressEmitter emitter;
    const auto stream = emitter.ensureSession();
    std::vector<double> received;
    std::thread consumer([&] { received = drainProgress(stream); });
    for (int i = 1; i <= 1000; ++i) emitter.report(i / 1000.0);
    emitter.finishSession();
    consumer.join();
    // 1000 reports plus the opening 0.0 and closing 1.0. Order is checked as non-decreasing across
    // the whole sequence.
    ASSERT_EQ(received.size(), 1002u);
    for (std::size_t i = 1; i < received.size(); ++i) EXPECT_LE(received[i - 1], received[i]);
}

}  // namespace
