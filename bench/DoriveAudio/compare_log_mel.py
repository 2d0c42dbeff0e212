#!/usr/bin/python3
"""Times the streaming recognisers' log-mel (60 s at 16 kHz, band-major, same frames) in NumPy and in our
DoriveAudioBench, on the same samples, and prints both medians and their ratio.

Usage: compare_log_mel.py <path to DoriveAudioBench> [repetitions]
"""
import json
import math
import statistics
import subprocess
import sys
import time

import numpy as np

SAMPLE_RATE, N_MELS, N_FFT, HOP, WIN = 16000, 128, 512, 160, 400
PREEMPH, FLOOR = 0.97, 2.0 ** -24


def signal():
    t = np.arange(60 * SAMPLE_RATE, dtype=np.float64) / SAMPLE_RATE
    return (0.3 * np.sin(2 * math.pi * 440 * t) + 0.2 * np.sin(2 * math.pi * 1870 * t)).astype(np.float32)


def slaney_filterbank():
    def hz_to_mel(f):
        return np.where(f >= 1000, np.log(np.maximum(f, 1e-9) / 1000) / (math.log(6.4) / 27) + 15, f / (200 / 3))

    def mel_to_hz(m):
        return np.where(m >= 15, 1000 * np.exp((m - 15) * (math.log(6.4) / 27)), (200 / 3) * m)

    edges = mel_to_hz(np.linspace(hz_to_mel(np.array(0.0)), hz_to_mel(np.array(SAMPLE_RATE / 2)), N_MELS + 2))
    bins = SAMPLE_RATE * np.arange(N_FFT // 2 + 1) / N_FFT
    lower, centre, upper = edges[:-2, None], edges[1:-1, None], edges[2:, None]
    rising = (bins - lower) / (centre - lower)
    falling = (upper - bins) / (upper - centre)
    weights = np.where((lower <= bins) & (bins < centre), rising, np.where((centre <= bins) & (bins <= upper), falling, 0))
    return (weights * (2 / (upper - lower))).astype(np.float32)


def log_mel(x, filterbank, window):
    emphasised = np.empty_like(x)
    emphasised[0] = x[0]
    emphasised[1:] = x[1:] - PREEMPH * x[:-1]
    padded = np.pad(emphasised, N_FFT // 2)
    frames = (len(x) + N_FFT - WIN) // HOP + 1
    offset = (N_FFT - WIN) // 2
    strided = np.lib.stride_tricks.as_strided(
        padded[offset:], shape=(frames, WIN), strides=(HOP * padded.strides[0], padded.strides[0]))
    spectrum = np.fft.rfft(strided * window, n=N_FFT)  # the window sits at `offset`: a phase shift only
    power = (spectrum.real ** 2 + spectrum.imag ** 2).astype(np.float32)
    return np.log(filterbank @ power.T + np.float32(FLOOR))  # band-major: 128 rows of `frames` values


def main():
    bench = sys.argv[1]
    repetitions = int(sys.argv[2]) if len(sys.argv) > 2 else 15
    x = signal()
    filterbank = slaney_filterbank()
    n = np.arange(WIN, dtype=np.float64)
    window = (0.5 * (1 - np.cos(2 * math.pi * n / (WIN - 1)))).astype(np.float32)
    log_mel(x, filterbank, window)
    times = []
    for _ in range(repetitions):
        start = time.perf_counter()
        log_mel(x, filterbank, window)
        times.append(time.perf_counter() - start)
    numpy_ms = statistics.median(times) * 1000

    out = subprocess.run([bench, "--benchmark_filter=^LogMelAsrFlat$", "--benchmark_format=json",
                          f"--benchmark_repetitions={repetitions}", "--benchmark_report_aggregates_only=true"],
                         check=True, capture_output=True, text=True).stdout
    ours_ms = next(b["real_time"] for b in json.loads(out)["benchmarks"] if b.get("aggregate_name") == "median")
    print(f"log-mel 60 s, 128 mels, band-major: NumPy {numpy_ms:.1f} ms, ours {ours_ms:.1f} ms, "
          f"NumPy/ours {numpy_ms / ours_ms:.2f}")


if __name__ == "__main__":
    main()
