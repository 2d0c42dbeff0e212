#!/usr/bin/python3
"""Prepares the Kokoro benchmark inputs (once), then times in alternating rounds:
  - the English front end (lexicon hits only) on 50 kB of prose in KokoroBench against
    `espeak-ng -q -x --ipa` on the same file: throughput in bytes per second and their ratio;
  - the Kokoro-vocoder-like stage (5 s of audio) in KokoroBench against ONNX Runtime's CPU library
    (bench/OnnxRuntime/peer) at equal threads, both pinned to the same processors: times, ratio and
    real-time factors.

  bench/Kokoro/compare.py --build BUILD [--inputs FOLDER] [--threads 1,3] [--rounds 5]

Needs python3-torch (export_vocoder.py), espeak-ng, and node with the ONNX Runtime peer installed by
`scripts/install-deps --bench`; a missing peer is skipped with a message.
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "OnnxRuntime", "peer"))
import onnxruntime_peer  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))


def run_ours(program, inputs, name, cpus):
    command = ["taskset", "-c", cpus, program, f"--inputs={inputs}", f"--benchmark_filter={name}",
               "--benchmark_format=json"]
    report = json.loads(subprocess.run(command, capture_output=True, text=True, check=True).stdout)
    return report["benchmarks"][0]


def time_espeak(corpus):
    start = time.perf_counter()
    subprocess.run(["espeak-ng", "-q", "-x", "--ipa", "-f", corpus], capture_output=True, check=True)
    return time.perf_counter() - start


def time_onnxruntime(inputs, threads, cpus):
    return onnxruntime_peer.median_ms(os.path.join(inputs, "vocoder.onnx"), os.path.join(inputs, "vocoder_inputs.json"),
                                      threads, cpus, iterations=3, warmup=1)

def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--inputs")
    parser.add_argument("--threads", default="1,3")
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args()
    program = os.path.join(args.build, "bench", "Kokoro", "KokoroBench")
    inputs = args.inputs or os.path.join(args.build, "bench", "Kokoro", "inputs")
    if not os.path.exists(os.path.join(inputs, "vocoder.onnx")):
        subprocess.run([sys.executable, os.path.join(HERE, "export_vocoder.py"), inputs], check=True)
    if not os.path.exists(os.path.join(inputs, "us_lexicon_cache.json")):
        subprocess.run([sys.executable, os.path.join(HERE, "prepare_front_end.py"), inputs], check=True)
    corpus = os.path.join(inputs, "corpus.txt")
    size = os.path.getsize(corpus)

    ours, peer = [], []
    for _ in range(args.rounds):
        entry = run_ours(program, inputs, "EnglishFrontEnd", "0")
        ours.append(entry["bytes_per_second"])
        peer.append(size / time_espeak(corpus))
    front = {"text_bytes": size, "ours_bytes_per_second": statistics.median(ours),
             "espeak_bytes_per_second": statistics.median(peer),
             "ratio_ours_to_espeak": statistics.median(o / p for o, p in zip(ours, peer)),
             "fallback_words": entry["fallback_words"]}
    print(json.dumps({"english_front_end": front}))

    for threads in (int(t) for t in args.threads.split(",")):
        # Our runtime keeps one processor free above two, so it gets one more processor than threads.
        cpus = "0" if threads == 1 else f"0-{threads}"
        ours, peer = [], []
        for _ in range(args.rounds):
            entry = run_ours(program, inputs, "VocoderStage", cpus)
            ours.append(entry["real_time"])
            ms = time_onnxruntime(inputs, threads, cpus)
            if ms is not None:
                peer.append(ms)
        result = {"threads": int(entry["threads"]), "ours_ms": statistics.median(ours),
                  "ours_rtf": statistics.median(ours) / 5000, "max_abs_diff": entry["max_abs_diff"]}
        if peer:
            result.update({"onnxruntime_ms": statistics.median(peer), "onnxruntime_rtf": statistics.median(peer) / 5000,
                           "ratio_ours_to_onnxruntime": statistics.median(o / p for o, p in zip(ours, peer))})
        else:
            result["onnxruntime"] = "skipped: peer not installed (scripts/install-deps --bench)"
        print(json.dumps({"vocoder_stage": result}))


if __name__ == "__main__":
    main()
