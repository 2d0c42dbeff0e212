#!/usr/bin/python3
"""Prepares the Mandarin front end's benchmark inputs (once), then times in alternating rounds:
  - jieba HMM segmentation of about 1 MB of Han text in KokoroMandarinBench (tables converted from
    python3-jieba by scripts/convert_jieba_hmm.py) against python3-jieba's own HMM-only cut
    (jieba.finalseg.cut) of the same lines, both on one processor: throughput and their ratio;
  - one g2pW call (one polyphonic character) on a BERT-base-size graph (export_g2pw.py) through
    MandarinG2pwModel in KokoroMandarinBench against ONNX Runtime's CPU library (bench/OnnxRuntime/peer)
    at equal threads, both pinned to the same processors: times, their ratio, and the time per polyphonic
    character that implies.

  bench/KokoroMandarin/compare.py --build BUILD [--inputs FOLDER] [--threads 1,3] [--rounds 3]

Needs python3-jieba, python3-torch (export_g2pw.py) and node with the ONNX Runtime peer installed by
`scripts/install-deps --bench`; a missing peer is skipped with a message.
"""

import argparse
import json
import os
import statistics
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "OnnxRuntime", "peer"))
import onnxruntime_peer  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))

JIEBA_TIMER = """
import sys, time
import jieba.finalseg as finalseg
lines = open(sys.argv[1], encoding="utf-8").read().split("\\n")
start = time.perf_counter()
words = sum(len(list(finalseg.cut(line))) for line in lines if line)
print(time.perf_counter() - start, words)
"""


def run_ours(program, inputs, name, cpus):
    command = ["taskset", "-c", cpus, program, f"--inputs={inputs}", f"--benchmark_filter=^{name}/",
               "--benchmark_format=json"]
    report = json.loads(subprocess.run(command, capture_output=True, text=True, check=True).stdout)
    return report["benchmarks"][0]


def time_jieba(corpus):
    output = subprocess.run(["taskset", "-c", "0", "/usr/bin/python3", "-c", JIEBA_TIMER, corpus],
                            capture_output=True, text=True, check=True).stdout.split()
    return float(output[0]), int(output[1])


def time_onnxruntime(inputs, threads, cpus):
    return onnxruntime_peer.median_ms(os.path.join(inputs, "g2pw.onnx"), os.path.join(inputs, "g2pw_inputs.json"),
                                      threads, cpus, iterations=5, warmup=1)

def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--inputs")
    parser.add_argument("--threads", default="1,3")
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()
    program = os.path.join(args.build, "bench", "KokoroMandarin", "KokoroMandarinBench")
    inputs = args.inputs or os.path.join(args.build, "bench", "KokoroMandarin", "inputs")
    corpus = os.path.join(inputs, "corpus.txt")
    if not os.path.exists(corpus):
        subprocess.run(["/usr/bin/python3", os.path.join(ROOT, "scripts", "convert_jieba_hmm.py"), inputs,
                        "--corpus-bytes", "1000000"], check=True)
    if not os.path.exists(os.path.join(inputs, "g2pw.onnx")):
        subprocess.run(["/usr/bin/python3", os.path.join(HERE, "export_g2pw.py"), inputs], check=True)
    size = os.path.getsize(corpus)

    ours, peer = [], []
    for _ in range(args.rounds):
        ours.append(run_ours(program, inputs, "JiebaSegmentationFromText", "0")["bytes_per_second"])
        seconds, words = time_jieba(corpus)
        peer.append(size / seconds)
    print(json.dumps({"jieba_segmentation": {
        "corpus_bytes": size, "jieba_words": words, "ours_bytes_per_second": statistics.median(ours),
        "jieba_bytes_per_second": statistics.median(peer),
        "ratio_ours_to_jieba": statistics.median(o / p for o, p in zip(ours, peer))}}))

    for threads in (int(t) for t in args.threads.split(",")):
        # Our runtime keeps one processor free above two, so it gets one more processor than threads.
        cpus = "0" if threads == 1 else f"0-{threads}"
        ours, peer = [], []
        for _ in range(args.rounds):
            entry = run_ours(program, inputs, "G2pwCall", cpus)
            ours.append(entry["real_time"])
            ms = time_onnxruntime(inputs, threads, cpus)
            if ms is not None:
                peer.append(ms)
        result = {"threads": int(entry["threads"]), "ours_ms_per_polyphonic_character": statistics.median(ours),
                  "max_abs_diff": entry["max_abs_diff"], "picked": entry["picked"]}
        if peer:
            result.update({"onnxruntime_ms": statistics.median(peer),
                           "ratio_ours_to_onnxruntime": statistics.median(o / p for o, p in zip(ours, peer))})
        else:
            result["onnxruntime"] = "skipped: peer not installed (scripts/install-deps --bench)"
        print(json.dumps({"g2pw_call": result}))


if __name__ == "__main__":
    main()
