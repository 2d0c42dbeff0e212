#pragma once

#include <algorithm>
#include <array>

namespace dorive::StyleTTS2Constants {

// Output audio and the loaded reference recording, in Hz.
inline constexpr int sampleRate = 24000;
// Samples per acoustic frame at sampleRate.
inline constexpr int hopSamples = 300;
// Samples dropped from the end of every synthesised sequence.
inline constexpr int tailTrimSamples = 50;

// Token length of the default BERT and diffusion-sampler models; longer sequences use a bucket.
inline constexpr int defaultBertTokens = 57;
// Token lengths of the bucket models, ascending.
inline constexpr std::array<int, 3> bucketTokenSizes = {64, 128, 256};
inline constexpr int largestBucket() { return *std::max_element(bucketTokenSizes.begin(), bucketTokenSizes.end()); }
// The longest phoneme chunk sent as one sequence: the largest bucket less the pad token encoding puts in front.
inline constexpr int maxPhonemeChunkChars = largestBucket() - 1;

// The reference mel front end.
inline constexpr int melFilterSampleRate = 16000;
inline constexpr int melNFFT = 2048;
inline constexpr int melWinLength = 1200;
inline constexpr int melHopLength = 300;
inline constexpr int melNMels = 80;
inline constexpr float melLogEpsilon = 1e-5f;
inline constexpr float melLogMean = -4.0f;
inline constexpr float melLogStd = 4.0f;

// The style diffusion's Karras schedule.
inline constexpr int diffusionSteps = 5;
inline constexpr double sigmaMin = 0.0001;
inline constexpr double sigmaMax = 3.0;
inline constexpr double rhoSchedule = 9.0;

// Style mixing: alpha weighs the predicted acoustic half, beta the predicted prosody half.
inline constexpr float defaultAlpha = 0.3f;
inline constexpr float defaultBeta = 0.7f;
inline constexpr int styleDim = 256;
inline constexpr int refSplit = 128;

// The decoder's frame-level inputs are shifted by one frame.
inline constexpr bool applyHifiganAsrShift = true;

}  // namespace dorive::StyleTTS2Constants
