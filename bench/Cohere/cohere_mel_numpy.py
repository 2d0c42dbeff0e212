"""The Cohere front end's steps in NumPy float32, timed on the audio the benchmark hands over.

    python3 cohere_mel_numpy.py audio.f32 ITERATIONS

audio.f32 holds raw little-endian float32 samples at 16 kHz. Prints one JSON line {"median_ms": ...}: the median
time of one feature computation (the filterbank and window are made once, outside the timing, as the engine's
front end makes them once).
"""

import json
import sys
import time

import numpy as np


def hz_to_mel(f):
    f = np.asarray(f, dtype=np.float32)
    return np.where(f < 1000.0, f / np.float32(66.666664),
                    np.float32(15.0) + np.log(np.maximum(f, 1e-10) / np.float32(1000.0)) / np.float32(0.068751775))


def mel_to_hz(m):
    m = np.asarray(m, dtype=np.float32)
    return np.where(m < 15.0, m * np.float32(66.666664),
                    np.float32(1000.0) * np.exp((m - np.float32(15.0)) * np.float32(0.068751775)))


def filterbank(sample_rate=16000, n_fft=512, n_mels=128, f_min=0.0, f_max=8000.0):
    bins = np.arange(n_fft // 2 + 1, dtype=np.float32) * np.float32(sample_rate) / np.float32(n_fft)
    points = np.linspace(hz_to_mel(f_min), hz_to_mel(f_max), n_mels + 2, dtype=np.float32)
    hz = mel_to_hz(points).astype(np.float32)
    weights = np.zeros((n_mels, bins.size), dtype=np.float32)
    for j in range(n_mels):
        left, centre, right = hz[j], hz[j + 1], hz[j + 2]
        rising = (bins - left) / max(centre - left, 1e-10)
        falling = (right - bins) / max(right - centre, 1e-10)
        band = np.where(bins <= centre, rising, falling)
        band[(bins < left) | (bins > right)] = 0.0
        weights[j] = band * np.float32(2.0 / max(right - left, 1e-10))
    return weights


def window(win_length=400, n_fft=512):
    n = np.arange(win_length, dtype=np.float32)
    hann = np.float32(0.5) * (np.float32(1.0) - np.cos(np.float32(6.2831855) * n / np.float32(win_length - 1)))
    padded = np.zeros(n_fft, dtype=np.float32)
    offset = (n_fft - win_length) // 2
    padded[offset:offset + win_length] = hann
    return padded


def features(x, weights, padded_window, n_fft=512, hop=160):
    y = x.copy()
    y[1:] = x[1:] - np.float32(0.97) * x[:-1]
    padded = np.pad(y, (n_fft // 2, n_fft // 2))
    frames = (padded.size - n_fft) // hop + 1
    strided = np.lib.stride_tricks.as_strided(padded, shape=(frames, n_fft), strides=(padded.strides[0] * hop, padded.strides[0]))
    spectrum = np.fft.rfft(strided * padded_window, axis=1).astype(np.complex64)
    power = (spectrum.real * spectrum.real + spectrum.imag * spectrum.imag).astype(np.float32)
    mel = np.log(np.float32(5.9604645e-8) + weights @ power.T)
    valid = x.size // hop
    if valid > 1:
        head = mel[:, :valid]
        mean = head.mean(axis=1, keepdims=True)
        deviation = head.std(axis=1, ddof=1, keepdims=True)
        deviation[~np.isfinite(deviation)] = 0.0
        mel[:, :valid] = (head - mean) / (np.float32(1e-5) + deviation)
    mel[:, valid:] = 0.0
    return mel


def main():
    audio = np.fromfile(sys.argv[1], dtype="<f4")
    iterations = int(sys.argv[2])
    weights, padded_window = filterbank(), window()
    features(audio, weights, padded_window)
    times = []
    for _ in range(iterations):
        start = time.perf_counter()
        features(audio, weights, padded_window)
        times.append((time.perf_counter() - start) * 1000.0)
    print(json.dumps({"median_ms": float(np.median(times))}))


if __name__ == "__main__":
    main()
