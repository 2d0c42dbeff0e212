/*
 * Tests AudioMelSpectrogram, which turns audio into log-mel frames, in two configurations: the
 * streaming recognition front end and the end-to-end diarizer front end. Outputs come in three
 * layouts. computeFlat is band-major with a stride of numFrames. computeFlatTransposed is
 * frame-major. compute nests them as [0][band][frame]. Each is compared with a double-precision
 * reference built from an explicit DFT and a Slaney filterbank, and checked for pre-emphasis
 * continuity, frame counts and padding, window and filterbank shapes, constructor validation, and
 * fingerprints recorded on a fixed signal.
 */
#include "Dorive/Shared/AudioLogMel.hpp"
#include "support/SignalFingerprint.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

namespace {

using dorive::AudioMelSpectrogram;
using Mode = AudioMelSpectrogram::LogFloorMode;
using Padding = AudioMelSpectrogram::PaddingMode;

// In additive mode a silent frame holds log(0 + floor24), about -16.6355, which the padding and
// silence tests expect.
constexpr float floor24 = 5.9604645e-8f;

// Fields follow the constructor's order, except padTo, which make() supplies.
struct Config {
    const char* name;
    int sampleRate, nMels, nFFT, hop, win;
    float preemph;
    float logFloor;
    Mode mode;
    bool periodic;
};

// The front ends the engines build: streaming recognition and the diarizer feature loader (16 kHz, 128 mels,
// symmetric window, pre-emphasis, additive floor), and the end-to-end diarizer (periodic window, no
// pre-emphasis, clamped floor).
const Config asr{"asr", 16000, 128, 512, 160, 400, 0.97f, floor24, Mode::additive, false};
// The clamped floor means log(max(energy, 1e-10)).
const Config diarizer{"diarizer", 8000, 23, 256, 80, 200, 0.0f, 1e-10f, Mode::clamped, true};

// Two tones at 440 and 1870 Hz plus Gaussian noise (σ 0.05) from a fixed seed, so reference and
// front end see identical input.
std::vector<float> logMelTestSignal(std::size_t count, int sampleRate) {
    std::mt19937 random(7);
    std::normal_distribution<float> noise(0.0f, 0.05f);
    std::vector<float> x(count);
    for (std::size_t i = 0; i < count; ++i) {
        const double t = static_cast<double>(i) / sampleRate;
        x[i] = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * 440 * t) + 0.2 * std::sin(2 * std::numbers::pi * 1870 * t)) +
               noise(random);
    }
    return x;
}

// Slaney mel scale: linear below 1000 Hz at 200/3 Hz per mel (1000 Hz is mel 15), logarithmic
// above with step log(6.4) / 27. melToHz is its inverse.
double hzToMel(double f) { return f >= 1000 ? std::log(f / 1000) / (std::log(6.4) / 27) + 15 : f / (200.0 / 3); }
double melToHz(double m) { return m >= 15 ? 1000 * std::exp((m - 15) * (std::log(6.4) / 27)) : (200.0 / 3) * m; }

// The spectrogram computed directly in double precision: frame i holds `win` windowed samples of the padded,
// pre-emphasised signal from i * hop + offset, placed at `offset` of an nFFT frame; an explicit DFT; the
// Slaney filterbank; the logarithm. Frame-major, `frames` frames.
std::vector<std::vector<double>> referenceLogMel(const Config& c, const std::vector<float>& x, int padding, int offset,
                                                 int frames, bool emphasise) {
    // Zero padding on both sides. Pre-emphasis subtracts preemph times the previous input sample;
    // the first sample has none before it and stays as is.
    std::vector<double> signal(x.size() + 2 * padding, 0.0);
    for (std::size_t t = 0; t < x.size(); ++t)
        signal[padding + t] = x[t] - (emphasise && t > 0 ? c.preemph * static_cast<double>(x[t - 1]) : 0.0);
    std::vector<double> window(c.win);
    // A periodic window divides by win and a symmetric one by win - 1.
    for (int n = 0; n < c.win; ++n) window[n] = 0.5 * (1 - std::cos(2 * std::numbers::pi * n / (c.periodic ? c.win : c.win - 1)));
    const int bins = c.nFFT / 2 + 1;
    std::vector<double> edges(c.nMels + 2);
    // nMels + 2 edges equally spaced in mel from 0 Hz to Nyquist; band m is the triangle on edges
    // m, m + 1 and m + 2.
    for (int k = 0; k < c.nMels + 2; ++k) edges[k] = melToHz(hzToMel(0) + (hzToMel(c.sampleRate / 2.0) - hzToMel(0)) * k / (c.nMels + 1));
    std::vector<std::vector<double>> out(frames, std::vector<double>(c.nMels));
    for (int i = 0; i < frames; ++i) {
        std::vector<double> frame(c.nFFT, 0.0);
        for (int j = 0; j < c.win; ++j) {
            const long at = static_cast<long>(i) * c.hop + offset + j;
            // Positions past the padded signal stay zero, so trailing frames can be partial.
            if (at < static_cast<long>(signal.size())) frame[offset + j] = signal[at] * window[j];
        }
        std::vector<double> power(bins);
        // Power spectrum for bins 0 to nFFT / 2.
        for (int k = 0; k < bins; ++k) {
            double re = 0, im = 0;
            for (int n = 0; n < c.nFFT; ++n) {
                re += frame[n] * std::cos(2 * std::numbers::pi * k * n / c.nFFT);
                im -= frame[n] * std::sin(2 * std::numbers::pi * k * n / c.nFFT);
            }
            power[k] = re * re + im * im;
        }
        for (int m = 0; m < c.nMels; ++m) {
            double energy = 0;
            for (int k = 0; k < bins; ++k) {
                const double f = static_cast<double>(c.sampleRate) * k / c.nFFT;
                const double lower = edges[m], centre = edges[m + 1], upper = edges[m + 2];
                // Scaling by 2 / (upper - lower) gives each triangle unit area (Slaney
                // normalisation).
                const double scale = 2 / (upper - lower);
                double weight = 0;
                // The rising side is half-open at the centre, and the falling side includes both
                // the centre and the upper edge.
                if (lower <= f && f < centre) weight = scale * (f - lower) / (centre - lower);
                else if (centre <= f && f <= upper) weight = scale * (upper - f) / (upper - centre);
                energy += weight * power[k];
            }
            out[i][m] = c.mode == Mode::additive ? std::log(energy + c.logFloor) : std::log(std::max(energy, static_cast<double>(c.logFloor)));
        }
    }
    return out;
}

AudioMelSpectrogram make(const Config& c, int padTo = 1) {
    return AudioMelSpectrogram(c.sampleRate, c.nMels, c.nFFT, c.hop, c.win, c.preemph, padTo, c.logFloor, c.mode, c.periodic);
}

double worstDifference(const std::vector<std::vector<double>>& expected, const std::vector<float>& actual, int frames,
                       int mels, bool bandMajor, int stride) {
    double worst = 0;
    for (int i = 0; i < frames; ++i)
        for (int m = 0; m < mels; ++m)
            worst = std::max(worst, std::fabs(expected[i][m] - actual[bandMajor ? m * stride + i : i * mels + m]));
    return worst;
}

// Every entry point and configuration against the direct double-precision computation.
TEST(AudioMelSpectrogram, MatchesADirectDoublePrecisionComputation) {
    {
        auto mel = make(asr);
        const auto x = logMelTestSignal(8000, asr.sampleRate);
        // The second argument is the sample before x, used by pre-emphasis; 0 here matches the
        // reference.
        const auto flat = mel.computeFlat(x, 0.0f);
        // Centred padding of nFFT / 2 = 256 per side: (8000 + 512 - 400) / 160 + 1 = 50 + 1 = 51
        // frames. The 400-sample window sits at (512 - 400) / 2 = 56 in each frame.
        ASSERT_EQ(flat.melLength, (8000 + 512 - 400) / 160 + 1);
        EXPECT_LT(worstDifference(referenceLogMel(asr, x, 256, 56, flat.melLength, true), flat.mel, flat.melLength, 128,
                                  true, flat.numFrames),
                  2e-3);
        const auto transposed = mel.computeFlatTransposed(x, 0.0f);
        EXPECT_LT(worstDifference(referenceLogMel(asr, x, 256, 56, transposed.melLength, true), transposed.mel,
                                  transposed.melLength, 128, false, 0),
                  2e-3);
    }
    {
        auto mel = make(diarizer);
        const auto x = logMelTestSignal(4000, diarizer.sampleRate);
        // prePadded adds no padding, and frames are counted from nFFT: (4000 - 256) / 80 + 1 = 47.
        // The window sits at offset (256 - 200) / 2 = 28. preemph is 0, so the reference skips
        // emphasis.
        const auto prePadded = mel.computeFlatTransposed(x, 0.0f, Padding::prePadded);
        ASSERT_EQ(prePadded.melLength, (4000 - 256) / 80 + 1);
        EXPECT_LT(worstDifference(referenceLogMel(diarizer, x, 0, 28, prePadded.melLength, false), prePadded.mel,
                                  prePadded.melLength, 23, false, 0),
                  2e-3);
        // compute counts frames from win, (4000 - 200) / 80 + 1 = 48, with the window at offset 0;
        // the batch has one entry.
        const auto nested = mel.compute(x);
        ASSERT_EQ(nested.melLength, (4000 - 200) / 80 + 1);
        ASSERT_EQ(nested.mel.size(), 1u);
        ASSERT_EQ(nested.mel[0].size(), 23u);
        const auto expected = referenceLogMel(diarizer, x, 0, 0, nested.melLength, false);
        double worst = 0;
        for (int m = 0; m < 23; ++m)
            for (int i = 0; i < nested.melLength; ++i) worst = std::max(worst, std::fabs(expected[i][m] - nested.mel[0][m][i]));
        EXPECT_LT(worst, 2e-3);
    }
}

TEST(AudioMelSpectrogram, PreEmphasisContinuesFromThePreviousSample) {
    auto mel = make(asr);
    const auto x = logMelTestSignal(3200, asr.sampleRate);
    const auto whole = mel.computeFlatTransposed(x, 0.0f, Padding::prePadded);
    // The second half computed alone, told the sample before it, equals the same frames of the whole.
    const std::vector<float> tail(x.begin() + 1600, x.end());
    // Passing x[1599] makes the tail's first pre-emphasised sample equal to the one in the whole
    // signal.
    const auto part = mel.computeFlatTransposed(tail, x[1599], Padding::prePadded);
    ASSERT_GT(part.melLength, 0);
    for (int i = 0; i < part.melLength * 128; ++i) ASSERT_FLOAT_EQ(part.mel[i], whole.mel[10 * 128 + i]) << i;
}

TEST(AudioMelSpectrogram, FrameCountsPaddingAndSilence) {
    // padTo 8 rounds the frame storage up to a multiple of 8.
    auto mel = make(asr, 8);
    const std::vector<float> silence(16000, 0.0f);
    const auto padded = mel.computeFlat(silence, 0.0f);
    // (16000 + 512 - 400) / 160 + 1 = 101 real frames, stored in 104 columns.
    EXPECT_EQ(padded.melLength, 101);
    EXPECT_EQ(padded.numFrames, 104);
    ASSERT_EQ(padded.mel.size(), 128u * 104u);
    for (int band = 0; band < 128; ++band) {
        EXPECT_NEAR(padded.mel[band * 104 + 100], -16.635532f, 1e-5);
        // The last real frame holds the floor's logarithm, while the three padding columns hold 0.
        for (int i = 101; i < 104; ++i) EXPECT_EQ(padded.mel[band * 104 + i], 0.0f);
    }

    struct Case {
        std::size_t samples;
        std::optional<int> expected;
        int melLength;
        int numFrames;
    };
    auto prePadded = make(asr);
    // 500 samples give one frame even though they are fewer than nFFT, and 300 give none. An
    // expected count of 4 extends the 500-sample result to 4 frames. Empty input reports 0 frames
    // in one frame of storage even when 5 are asked for.
    for (const Case& c : {Case{500, std::nullopt, 1, 1}, Case{300, std::nullopt, 0, 1}, Case{0, 5, 0, 1}, Case{500, 4, 4, 4}}) {
        const auto result =
            prePadded.computeFlatTransposed(logMelTestSignal(c.samples, 16000), 0.0f, Padding::prePadded, c.expected);
        EXPECT_EQ(result.melLength, c.melLength) << c.samples;
        EXPECT_EQ(result.numFrames, c.numFrames) << c.samples;
        // Storage always holds numFrames * 128 values.
        EXPECT_EQ(result.mel.size(), static_cast<std::size_t>(c.numFrames) * 128);
    }
    // Frames asked for past the signal hold the floor's logarithm, not 0.
    const auto extended = prePadded.computeFlatTransposed(logMelTestSignal(500, 16000), 0.0f, Padding::prePadded, 4);
    EXPECT_NEAR(extended.mel[3 * 128 + 60], -16.635532f, 1e-5);

    const auto empty = mel.computeFlat(std::vector<float>{}, 0.0f);
    // Empty input yields one zero frame of storage, not rounded up to padTo's 8.
    EXPECT_EQ(empty.mel, std::vector<float>(128, 0.0f));
    EXPECT_EQ(empty.melLength, 0);
    EXPECT_EQ(empty.numFrames, 1);
    // 100 samples are fewer than the 400-sample window, so compute returns no batch row at all.
    EXPECT_TRUE(mel.compute(std::vector<float>(100, 0.1f)).mel.empty());

    // padTo values of 0 or below leave the 101 frames unrounded.
    EXPECT_EQ(make(asr, 0).computeFlat(silence, 0.0f).numFrames, 101);
    EXPECT_EQ(make(asr, -3).computeFlat(silence, 0.0f).numFrames, 101);
}

TEST(AudioMelSpectrogram, WindowAndFilterbank) {
    const auto periodic = AudioMelSpectrogram::createHannWindow(4, true);
    const auto symmetric = AudioMelSpectrogram::createHannWindow(4, false);
    // For N = 4 the periodic window is 0.5(1 - cos(2πn/4)), giving 0, 0.5, 1, 0.5; the symmetric
    // one divides by 3, giving 0, 0.75, 0.75, 0.
    const std::vector<float> expectedPeriodic{0, 0.5f, 1, 0.5f}, expectedSymmetric{0, 0.75f, 0.75f, 0};
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(periodic[i], expectedPeriodic[i], 1e-6);
        EXPECT_NEAR(symmetric[i], expectedSymmetric[i], 1e-6);
    }
    EXPECT_TRUE(AudioMelSpectrogram::createHannWindow(0, true).empty());

    const auto mel = make(asr);
    EXPECT_EQ(mel.getFilterbank().size(), 128u);
    // 257 bins = 512 / 2 + 1.
    EXPECT_EQ(mel.getFilterbank()[0].size(), 257u);
    EXPECT_EQ(mel.getHannWindow().size(), 400u);
    // Slaney area normalisation: every band's weights times the bin spacing (31.25 Hz) sum to about 1.
    for (const auto& band : mel.getFilterbank()) {
        double area = 0;
        // The bin spacing is 16000 / 512 = 31.25 Hz. Sampling the triangles at that spacing only
        // approximates their area, hence the wide 0.35 tolerance.
        for (float w : band) area += w * 31.25;
        EXPECT_NEAR(area, 1.0, 0.35);
    }
    // nFFT 256 smaller than the 400-sample window is rejected, and so is hop 0.
    EXPECT_THROW(AudioMelSpectrogram(16000, 128, 256, 160, 400, 0, 1, floor24, Mode::additive, false), std::invalid_argument);
    EXPECT_THROW(AudioMelSpectrogram(16000, 128, 512, 0, 400, 0, 1, floor24, Mode::additive, false), std::invalid_argument);
}

// Every entry point of both configurations, held to the numbers the front end gave on a fixed signal.
TEST(AudioMelSpectrogram, KeepsItsRecordedOutputs) {
    using signalfixtures::Fingerprint;
    // Four fingerprints per configuration, one for each output in the order listed below; they are
    // recorded values, and any numeric change in the front end fails them.
    const std::vector<std::pair<Config, std::vector<Fingerprint>>> cases{
        {asr,
         {{7424, -83670.4565, 84375.9598, {-4.48076963f, -16.6355324f, -7.07385921f, -16.6355324f, -6.58820009f, -16.2028046f, -7.39100504f, -14.9258308f, -6.69154024f, -13.7467127f, -4.06494379f, -12.0972738f, -7.49067307f, -12.8316374f, -16.6355324f, -12.5110054f}},
          {8192, -93243.9954, 93599.4189, {-6.99211454f, -16.6355324f, -8.57117176f, -16.6355324f, -8.65432835f, -15.45156f, -9.14739132f, -13.8361921f, -8.30614948f, -13.200202f, -6.31316423f, -13.6774235f, -5.42313194f, -13.0413246f, -16.6355324f, 0.0f}},
          {8192, -93243.9954, 93599.4189, {-6.99211454f, -0.985676289f, -8.44676685f, -5.41467714f, -11.00033f, -9.03223038f, -5.58427f, -16.6355324f, -16.6355324f, -16.6355324f, -13.0426426f, -11.579361f, -16.4707394f, -15.0555191f, -12.7498245f, 0.0f}},
          {11776, -157103.217, 157455.441, {-11.7272263f, -12.1577234f, -9.047966f, -7.38856268f, -7.60218859f, -16.6355324f, -16.6355324f, -12.310441f, -16.625391f, -15.9084921f, -16.6355324f, -16.6355324f, -16.6355324f, -16.6355324f, -16.6355324f, 0.0f}}}},
        {diarizer,
         {{1334, -17322.8482, 17419.9382, {0.711507022f, -23.0258503f, 1.68434739f, -23.0258503f, 1.58841002f, -18.2011223f, 1.42187488f, -15.3292704f, 0.977157593f, -14.3521547f, -3.58892417f, -15.2632675f, -7.37578201f, -13.3606739f, -23.0258503f, -13.8455324f}},
          {1472, -17953.6243, 18053.479, {0.851372182f, -23.0258503f, 1.72365534f, -23.0258503f, 1.72713792f, -13.7821541f, 1.62558436f, -13.8280077f, 1.49937105f, -13.9147997f, -1.0498929f, -15.0949097f, -7.55982113f, -14.1089926f, -23.0258503f, 0.0f}},
          {1472, -17953.6243, 18053.479, {0.851372182f, -8.04684639f, -8.2817831f, -7.65981579f, -7.71664286f, -6.96844912f, -4.56500626f, -23.0258503f, -23.0258503f, -23.0258503f, -14.2236185f, -13.7872639f, -14.7684088f, -14.0421257f, -14.9121943f, 0.0f}},
          {2116, -33898.0871, 33992.4451, {-0.15475522f, -7.83169794f, -8.57339191f, -8.53780079f, -6.41800356f, -23.0258503f, -23.0258503f, -14.4882908f, -16.1699848f, -14.9243717f, -23.0258503f, -23.0258503f, -23.0258503f, -23.0258503f, -23.0258503f, 0.0f}}}},
    };
    for (const auto& [config, recorded] : cases) {
        const auto audio = signalfixtures::chirpNoiseAndSilence(config.sampleRate);
        // padTo 4 pads the band-major output's frame count.
        auto mel = make(config, 4);
        const auto nested = mel.compute(audio);
        std::vector<float> flatNested;
        for (const auto& row : nested.mel[0]) flatNested.insert(flatNested.end(), row.begin(), row.end());
        const std::vector<std::vector<float>> outputs{
            flatNested,
            mel.computeFlat(audio, 0.25f).mel,
            mel.computeFlatTransposed(audio, 0.25f).mel,
            mel.computeFlatTransposed(audio, 0.0f, Padding::prePadded, 90).mel,
        };
        for (std::size_t i = 0; i < outputs.size(); ++i)
            signalfixtures::expectFingerprint(outputs[i], recorded[i], 2e-5, std::string(config.name) + " output " + std::to_string(i));
    }
}

}  // namespace
