"""Times one exported graph in a benchmark program of ours against ONNX Runtime's CPU library at equal threads,
in alternating rounds, both pinned to the same processors, and prints per thread count: the medians, the ratio,
each one's largest difference from PyTorch's output and the real-time factor of `runs` runs for `audio_seconds`
of audio. Used by the compare.py scripts of benchmarks that export a single graph; the other compare scripts use
its parts."""

import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile

import numpy

import onnxruntime_peer


SKIPPED = "skipped: peer not installed (scripts/install-deps --bench)"


def processors(threads):
    """The processors both sides are pinned to: our runtime keeps one processor free above two, so it gets one
    more processor than threads."""
    return "0" if threads == 1 else f"0-{threads}"


def time_ours(program, inputs, cpus):
    """Every benchmark of one run of the program, by its name before the first "/"."""
    command = ["taskset", "-c", cpus, program, f"--inputs={inputs}", "--benchmark_format=json"]
    report = json.loads(subprocess.run(command, capture_output=True, text=True, check=True).stdout)
    return {entry["name"].split("/")[0]: entry for entry in report["benchmarks"]}


def largest_difference(expected_file, produced_file):
    """The largest absolute difference between two float32 files, infinite when their sizes differ."""
    expected = numpy.fromfile(expected_file, dtype=numpy.float32)
    produced = numpy.fromfile(produced_file, dtype=numpy.float32)
    return float(numpy.abs(produced - expected).max()) if produced.size == expected.size else float("inf")


def arguments(bench, program, export_script, prepared_file):
    """The command line of a compare script: --build BUILD [--inputs FOLDER] [--threads 1,3] [--rounds 3]. Runs
    export_script into the inputs folder (BUILD/bench/<bench>/inputs by default) when prepared_file is missing
    there. Returns the program's path, the inputs folder, the thread counts and the rounds."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--inputs")
    parser.add_argument("--threads", default="1,3")
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()
    inputs = args.inputs or os.path.join(args.build, "bench", bench, "inputs")
    if not os.path.exists(os.path.join(inputs, prepared_file)):
        subprocess.run([sys.executable, export_script, inputs], check=True)
    return (os.path.join(args.build, "bench", bench, program), inputs, [int(t) for t in args.threads.split(",")],
            args.rounds)


def compare(program, inputs, graph, output, thread_counts, rounds, runs, audio_seconds, label):
    with tempfile.TemporaryDirectory() as outputs:
        for threads in thread_counts:
            cpus = processors(threads)
            ours, peer = [], []
            result = {}
            for _ in range(rounds):
                entry = next(iter(time_ours(program, inputs, cpus).values()))
                ours.append(entry["real_time"])
                result["threads"] = int(entry["threads"])
                result["ours_max_abs_diff_to_pytorch"] = entry["max_abs_diff"]
                ms = onnxruntime_peer.median_ms(os.path.join(inputs, graph + ".onnx"),
                                                os.path.join(inputs, graph + "_inputs.json"), threads, cpus,
                                                iterations=3, warmup=1, outputs=outputs)
                if ms is not None:
                    peer.append(ms)
                    result["onnxruntime_max_abs_diff_to_pytorch"] = largest_difference(
                        os.path.join(inputs, graph + "_expected.bin"), os.path.join(outputs, output + ".bin"))
            timing = {"ours_ms": statistics.median(ours)}
            request = {"audio_seconds": round(audio_seconds, 3), "runs": runs,
                       "ours_rtf": runs * statistics.median(ours) / 1000 / audio_seconds}
            if peer:
                timing.update({"onnxruntime_ms": statistics.median(peer),
                               "ratio_ours_to_onnxruntime": statistics.median(o / p for o, p in zip(ours, peer))})
                request["onnxruntime_rtf"] = runs * statistics.median(peer) / 1000 / audio_seconds
            else:
                request["onnxruntime"] = SKIPPED
            result[graph] = timing
            result[label] = request
            print(json.dumps(result), flush=True)


def main(bench, program, export_script, graph, output, runs, audio_seconds, label):
    """A compare.py with the command line of arguments() for a single graph."""
    program, inputs, thread_counts, rounds = arguments(bench, program, export_script, graph + "_expected.bin")
    compare(program, inputs, graph, output, thread_counts, rounds, runs, audio_seconds, label)
