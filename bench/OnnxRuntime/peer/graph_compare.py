"""Times one exported graph in a benchmark program of ours against ONNX Runtime's CPU library at equal threads,
in alternating rounds, both pinned to the same processors, and prints per thread count: the medians, the ratio,
each one's largest difference from PyTorch's output and the real-time factor of `runs` runs for `audio_seconds`
of audio. Used by the compare.py scripts of benchmarks that export a single graph."""

import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile

import numpy

import onnxruntime_peer


def time_ours(program, inputs, cpus):
    command = ["taskset", "-c", cpus, program, f"--inputs={inputs}", "--benchmark_format=json"]
    report = json.loads(subprocess.run(command, capture_output=True, text=True, check=True).stdout)
    return report["benchmarks"][0]


def compare(program, inputs, graph, output, thread_counts, rounds, runs, audio_seconds, label):
    reference = numpy.fromfile(os.path.join(inputs, graph + "_expected.bin"), dtype=numpy.float32)
    with tempfile.TemporaryDirectory() as outputs:
        for threads in thread_counts:
            # Our runtime keeps one processor free above two, so it gets one more processor than threads.
            cpus = "0" if threads == 1 else f"0-{threads}"
            ours, peer = [], []
            result = {}
            for _ in range(rounds):
                entry = time_ours(program, inputs, cpus)
                ours.append(entry["real_time"])
                result["threads"] = int(entry["threads"])
                result["ours_max_abs_diff_to_pytorch"] = entry["max_abs_diff"]
                ms = onnxruntime_peer.median_ms(os.path.join(inputs, graph + ".onnx"),
                                                os.path.join(inputs, graph + "_inputs.json"), threads, cpus,
                                                iterations=3, warmup=1, outputs=outputs)
                if ms is not None:
                    peer.append(ms)
                    produced = numpy.fromfile(os.path.join(outputs, output + ".bin"), dtype=numpy.float32)
                    result["onnxruntime_max_abs_diff_to_pytorch"] = float(numpy.abs(produced - reference).max())
            timing = {"ours_ms": statistics.median(ours)}
            request = {"audio_seconds": round(audio_seconds, 3), "runs": runs,
                       "ours_rtf": runs * statistics.median(ours) / 1000 / audio_seconds}
            if peer:
                timing.update({"onnxruntime_ms": statistics.median(peer),
                               "ratio_ours_to_onnxruntime": statistics.median(o / p for o, p in zip(ours, peer))})
                request["onnxruntime_rtf"] = runs * statistics.median(peer) / 1000 / audio_seconds
            else:
                request["onnxruntime"] = "skipped: peer not installed (scripts/install-deps --bench)"
            result[graph] = timing
            result[label] = request
            print(json.dumps(result), flush=True)


def main(bench, program, export_script, graph, output, runs, audio_seconds, label):
    """The command line of such a compare.py: --build BUILD [--inputs FOLDER] [--threads 1,3] [--rounds 3]; the
    inputs are exported first (BUILD/bench/<bench>/inputs by default) when they are missing."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--inputs")
    parser.add_argument("--threads", default="1,3")
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()
    inputs = args.inputs or os.path.join(args.build, "bench", bench, "inputs")
    if not os.path.exists(os.path.join(inputs, graph + "_expected.bin")):
        subprocess.run([sys.executable, export_script, inputs], check=True)
    compare(os.path.join(args.build, "bench", bench, program), inputs, graph, output,
            [int(t) for t in args.threads.split(",")], args.rounds, runs, audio_seconds, label)
