#!/usr/bin/python3
"""Times our runtime against ONNX Runtime's CPU library on the speech and speech-synthesis graphs at real model
sizes, side by side:

  bench/ML/compare_with_onnxruntime.py BUILD [--graphs FOLDER] [--only NAME ...] [--rounds N] [--threads default|1 ...]

BUILD is the build folder (its bench/ML/RunOnnxGraph is our side). The graphs are exported first with
bench/ML/export_speech_graphs.py into FOLDER (default BUILD/bench/ML/speech); graphs there already are kept.
The peer is bench/OnnxRuntime/peer/run_onnx.js with the package scripts/install-deps --bench installs
($QUENDEL_BENCH_PEERS/OnnxRuntime, default ~/.cache/quendel-bench/OnnxRuntime).

For each graph and thread setting the two run in turn, ours then the peer, for a number of rounds, each a fresh
process that loads the graph, warms up and times a number of calls; a round's figure is the median call. The
ratios ours / ONNX Runtime are taken round by round and their median is reported, which keeps them fair on a
machine whose load drifts. "1" runs both processes on one processor (taskset) with one thread; "default" runs
them with the thread count our runtime picks on this machine. Peak memory is each process's resident high-water
mark. The first round also compares the outputs. The encoders' achieved GFLOP/s are set against OpenBLAS sgemm
on large square matrices at the same thread count. Prints a table and writes FOLDER/comparison.json (or --output).
"""

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys

import numpy

HERE = os.path.dirname(os.path.abspath(__file__))
PEER_SCRIPT = os.path.join(HERE, "..", "OnnxRuntime", "peer", "run_onnx.js")

# Timed calls and warm-up calls per process, by how long one call takes.
CALLS = {
    "fastconformer_encoder_60s": (2, 1),
    "fastconformer_encoder_15s": (3, 1),
    "whisper_encoder": (5, 1),
    "transducer_step": (300, 30),
    "whisper_decoder_step": (60, 10),
    "stft_frontend_15s": (20, 3),
    "cnn_embedding": (200, 20),
    "styletts2_decoder": (3, 1),
    "inflect_synthesizer": (3, 1),
    "luxtts_decoder_step": (5, 1),
    "kokoro_vocoder": (5, 1),
    "supertonic3_estimator": (20, 3),
    "supertonic3_vocoder": (10, 2),
    "pockettts_flowlm_step": (100, 10),
    "pockettts_flow_decoder": (300, 30),
    "pockettts_mimi_decoder": (30, 5),
}

NUMPY_TYPES = {"float32": numpy.float32, "float16": numpy.float16, "int32": numpy.int32, "int64": numpy.int64}


def last_processor():
    return sorted(os.sched_getaffinity(0))[-1]


def run_json(command, environment=None):
    result = subprocess.run(command, capture_output=True, text=True, env=environment)
    if result.returncode != 0:
        raise SystemExit(f"{' '.join(command)} failed:\n{result.stderr.strip()}")
    return json.loads(result.stdout.strip().splitlines()[-1])


def read_outputs(folder):
    with open(os.path.join(folder, "outputs.json")) as manifest:
        description = json.load(manifest)
    arrays = {}
    for name, entry in description.items():
        data = numpy.fromfile(os.path.join(folder, entry["file"]), dtype=NUMPY_TYPES[entry["type"]])
        arrays[name] = data.reshape(entry["shape"]).astype(numpy.float64)
    return arrays


def output_difference(ours_folder, peer_folder):
    """The largest difference over all outputs, relative to the largest magnitude of the peer's output."""
    ours, peer = read_outputs(ours_folder), read_outputs(peer_folder)
    worst = 0.0
    for name, expected in peer.items():
        if name not in ours or ours[name].shape != expected.shape:
            return float("inf")
        scale = max(1e-6, float(numpy.abs(expected).max(initial=0.0)))
        worst = max(worst, float(numpy.abs(ours[name] - expected).max(initial=0.0)) / scale)
    return worst


class Sides:
    def __init__(self, build, peers, threads_default):
        self.ours = os.path.join(build, "bench", "ML", "RunOnnxGraph")
        if not os.access(self.ours, os.X_OK):
            raise SystemExit(f"{self.ours} is missing: cmake --build {build} -j3 --target RunOnnxGraph")
        self.node = shutil.which("node")
        self.peer_modules = os.path.join(peers, "OnnxRuntime", "node_modules")
        if not self.node or not os.path.isdir(self.peer_modules):
            raise SystemExit(f"the ONNX Runtime peer is missing (node and {self.peer_modules}): scripts/install-deps --bench")
        self.threads_default = threads_default

    def prefix(self, setting):
        return ["taskset", "-c", str(last_processor())] if setting == "1" else []

    def threads(self, setting):
        return 1 if setting == "1" else self.threads_default

    def run(self, side, setting, model, inputs, calls, outputs=None):
        iterations, warmup = calls
        arguments = ["--model", model, "--inputs", inputs, "--threads", str(self.threads(setting)), "--iterations", str(iterations),
                     "--warmup", str(warmup)]
        if outputs:
            arguments += ["--outputs", outputs]
        if side == "ours":
            return run_json(self.prefix(setting) + [self.ours] + arguments)
        environment = dict(os.environ, NODE_PATH=self.peer_modules)
        return run_json(self.prefix(setting) + [self.node, PEER_SCRIPT] + arguments, environment)


def measure_graph(sides, folder, run, setting, rounds):
    model, inputs = os.path.join(folder, run["model"]), os.path.join(folder, run["inputs"])
    calls = CALLS.get(run["name"], (5, 1))
    rows = {"ours": [], "peer": []}
    difference = None
    for index in range(rounds):
        compare = index == 0
        out = {side: os.path.join(folder, "outputs", run["name"], side) if compare else None for side in rows}
        for side in ("ours", "peer"):
            rows[side].append(sides.run(side, setting, model, inputs, calls, out[side]))
        if compare:
            difference = output_difference(out["ours"], out["peer"])
    time_ratios = [o["median_ms"] / p["median_ms"] for o, p in zip(rows["ours"], rows["peer"])]
    memory_ratios = [o["peak_rss_bytes"] / p["peak_rss_bytes"] for o, p in zip(rows["ours"], rows["peer"])]
    entry = {
        "graph": run["name"],
        "threads": sides.threads(setting),
        "ours_ms": statistics.median(r["median_ms"] for r in rows["ours"]),
        "peer_ms": statistics.median(r["median_ms"] for r in rows["peer"]),
        "time_ratio": statistics.median(time_ratios),
        "time_ratios": time_ratios,
        "ours_peak_mb": statistics.median(r["peak_rss_bytes"] for r in rows["ours"]) / 2**20,
        "peer_peak_mb": statistics.median(r["peak_rss_bytes"] for r in rows["peer"]) / 2**20,
        "memory_ratio": statistics.median(memory_ratios),
        "relative_output_difference": difference,
    }
    if "multiply_adds" in run:
        entry["ours_gflops"] = 2.0 * run["multiply_adds"] / (entry["ours_ms"] * 1e6)
        entry["peer_gflops"] = 2.0 * run["multiply_adds"] / (entry["peer_ms"] * 1e6)
    return entry


def measure_sgemm(sides, setting, size):
    return run_json(sides.prefix(setting) + [sides.ours, "--sgemm", str(size), "--threads", str(sides.threads(setting)),
                                            "--iterations", "5"])["gflops"]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build")
    parser.add_argument("--graphs", help="folder of the exported graphs (default BUILD/bench/ML/speech)")
    parser.add_argument("--only", nargs="*", help="graph runs to time (names as in the table)")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--threads", nargs="*", default=["1", "default"], choices=["1", "default"])
    parser.add_argument("--sgemm-size", type=int, default=4096)
    parser.add_argument("--ours", help="another build of RunOnnxGraph to time instead (an earlier version, say)")
    parser.add_argument("--output", help="file for the JSON report (default FOLDER/comparison.json)")
    args = parser.parse_args()

    folder = args.graphs or os.path.join(args.build, "bench", "ML", "speech")
    subprocess.run(["/usr/bin/python3", os.path.join(HERE, "export_speech_graphs.py"), folder], check=True)
    with open(os.path.join(folder, "graphs.json")) as listing:
        runs = [run for group in json.load(listing).values() for run in group]
    if args.only:
        runs = [run for run in runs if run["name"] in args.only or any(run["name"].startswith(o) for o in args.only)]

    peers = os.environ.get("QUENDEL_BENCH_PEERS", os.path.expanduser("~/.cache/quendel-bench"))
    sides = Sides(args.build, peers, 1)
    if args.ours:
        sides.ours = os.path.abspath(args.ours)
    # Our runtime's own thread count on this machine, as its compute team reports it.
    sides.threads_default = run_json([sides.ours, "--sgemm", "64", "--iterations", "1"])["team"]

    report = {"rounds": args.rounds, "graphs": [], "sgemm_gflops": {}}
    for setting in args.threads:
        if any("multiply_adds" in run for run in runs):
            report["sgemm_gflops"][str(sides.threads(setting))] = measure_sgemm(sides, setting, args.sgemm_size)
        for run in runs:
            entry = measure_graph(sides, folder, run, setting, args.rounds)
            if "ours_gflops" in entry:
                rate = report["sgemm_gflops"][str(entry["threads"])]
                entry["ours_fraction_of_sgemm"] = entry["ours_gflops"] / rate
                entry["peer_fraction_of_sgemm"] = entry["peer_gflops"] / rate
            report["graphs"].append(entry)
            print(json.dumps(entry), file=sys.stderr, flush=True)

    with open(args.output or os.path.join(folder, "comparison.json"), "w") as out:
        json.dump(report, out, indent=1)
    print(f"| graph | threads | ours ms | ORT ms | time ours/ORT | peak MB ours | peak MB ORT | memory ours/ORT | GEMM-rate fraction ours (ORT) | output difference |")
    print("|---|---|---|---|---|---|---|---|---|---|")
    for e in report["graphs"]:
        fraction = f"{e['ours_fraction_of_sgemm']:.2f} ({e['peer_fraction_of_sgemm']:.2f})" if "ours_fraction_of_sgemm" in e else ""
        print(f"| {e['graph']} | {e['threads']} | {e['ours_ms']:.3f} | {e['peer_ms']:.3f} | {e['time_ratio']:.2f} | {e['ours_peak_mb']:.0f} | "
              f"{e['peer_peak_mb']:.0f} | {e['memory_ratio']:.2f} | {fraction} | {e['relative_output_difference']:.1e} |")
    for threads, rate in report["sgemm_gflops"].items():
        print(f"OpenBLAS sgemm {args.sgemm_size}x{args.sgemm_size}, {threads} thread(s): {rate:.1f} GFLOP/s")


if __name__ == "__main__":
    main()
