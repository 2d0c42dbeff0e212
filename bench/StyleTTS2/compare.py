#!/usr/bin/python3
"""Prepares the StyleTTS2 decoder benchmark inputs (once), then times in alternating rounds the upsampling
decoder (5 s of 24 kHz audio) in StyleTTS2Bench against ONNX Runtime's CPU library (bench/OnnxRuntime/peer) at
equal threads, both pinned to the same processors: times, ratio and real-time factors, and each one's largest
difference from PyTorch's audio.

  bench/StyleTTS2/compare.py --build BUILD [--inputs FOLDER] [--threads 1,3] [--rounds 3]

Needs python3-torch (export_decoder.py) and node with the ONNX Runtime peer installed by
`scripts/install-deps --bench`; a missing peer is skipped with a message.
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile

import numpy

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "OnnxRuntime", "peer"))
import onnxruntime_peer  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
AUDIO_SECONDS = 5.0


def time_ours(program, inputs, cpus):
    command = ["taskset", "-c", cpus, program, f"--inputs={inputs}", "--benchmark_format=json"]
    report = json.loads(subprocess.run(command, capture_output=True, text=True, check=True).stdout)
    return report["benchmarks"][0]


def time_onnxruntime(inputs, threads, cpus, outputs):
    return onnxruntime_peer.median_ms(os.path.join(inputs, "decoder_upsample.onnx"),
                                      os.path.join(inputs, "decoder_inputs.json"), threads, cpus, iterations=1,
                                      warmup=1, outputs=outputs)

def largest_difference(file, expected):
    return float(numpy.abs(numpy.fromfile(file, dtype=numpy.float32) - expected).max())


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--inputs")
    parser.add_argument("--threads", default="1,3")
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()
    program = os.path.join(args.build, "bench", "StyleTTS2", "StyleTTS2Bench")
    inputs = args.inputs or os.path.join(args.build, "bench", "StyleTTS2", "inputs")
    if not os.path.exists(os.path.join(inputs, "decoder_upsample.onnx")):
        subprocess.run([sys.executable, os.path.join(HERE, "export_decoder.py"), inputs], check=True)
    expected = numpy.fromfile(os.path.join(inputs, "decoder_expected.bin"), dtype=numpy.float32)

    with tempfile.TemporaryDirectory() as outputs:
        for threads in (int(t) for t in args.threads.split(",")):
            # Our runtime keeps one processor free above two, so it gets one more processor than threads.
            cpus = "0" if threads == 1 else f"0-{threads}"
            ours, peer = [], []
            for _ in range(args.rounds):
                entry = time_ours(program, inputs, cpus)
                ours.append(entry["real_time"])
                ms = time_onnxruntime(inputs, threads, cpus, outputs)
                if ms is not None:
                    peer.append(ms)
            result = {"threads": int(entry["threads"]), "ours_ms": statistics.median(ours),
                      "ours_rtf": statistics.median(ours) / 1000 / AUDIO_SECONDS,
                      "ours_max_abs_diff_to_pytorch": entry["max_abs_diff"]}
            if peer:
                result.update({"onnxruntime_ms": statistics.median(peer),
                               "onnxruntime_rtf": statistics.median(peer) / 1000 / AUDIO_SECONDS,
                               "onnxruntime_max_abs_diff_to_pytorch": largest_difference(
                                   os.path.join(outputs, "audio.bin"), expected),
                               "ratio_ours_to_onnxruntime": statistics.median(o / p for o, p in zip(ours, peer))})
            else:
                result["onnxruntime"] = "skipped: peer not installed (scripts/install-deps --bench)"
            print(json.dumps({"decoder_upsample": result}), flush=True)


if __name__ == "__main__":
    main()
