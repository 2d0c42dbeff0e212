#!/usr/bin/python3
"""Times a whole 60 s transcription through the Parakeet TDT 0.6B v3 set at its published shapes (random weights)
in our engine, split into front end, encoder, decoder + joint and the rest, at one thread and at all cores, beside
ONNX Runtime running the same graphs:

  bench/DoriveTdt/compare_transcription.py BUILD [--models FOLDER] [--audio FILE | --synthetic] [--rounds N]
                                           [--threads 1 all] [--windows-at-once N] [--output FILE]

BUILD is the build folder configured with -DQUENDEL_BENCH=ON (its bench/DoriveTdt/TdtTranscriptionBench is our
side). The set is written into FOLDER (default BUILD/bench/DoriveTdt/models, about 2.3 GB) on the first run.
The audio is speech espeak-ng makes (repeated to 60 s) unless --audio or --synthetic says otherwise.

ONNX Runtime (bench/OnnxRuntime/peer/run_onnx.js, installed by scripts/install-deps --bench) runs the bundles'
own model.onnx files one call at a time: each graph's median call times the number of calls our engine made
in the same transcription (windows for the front end and encoder, counted decoder and joint calls), summed.
That sum runs the windows one after another and has no "rest"; our engine runs up to four windows at once.
"1" runs both sides on one processor (taskset) with one thread; "all" with our runtime's own thread count.
--windows-at-once sets our chunk processor's concurrency (default: the engine's own, 4).
Prints a table and writes the JSON report (default BUILD/bench/DoriveTdt/transcription.json).
"""

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "ML"))
from compare_with_onnxruntime import PEER_SCRIPT, run_json  # noqa: E402  (one way to run either side)

SPEECH = ("The quick brown fox jumps over the lazy dog. Dictation turns speech into text while you talk, "
          "and a good model keeps up with the speaker even on a modest laptop. Numbers such as twenty-three "
          "and dates like the fourth of July should come out right, and so should names.")

# Timed calls and warm-up calls of the peer per graph.
PEER_CALLS = {"front_end": (5, 1), "encoder": (2, 1), "decoder": (200, 20), "joint": (200, 20)}


def speech_file(folder):
    espeak = shutil.which("espeak-ng")
    if not espeak:
        return None
    path = os.path.join(folder, "speech.wav")
    subprocess.run([espeak, "-w", path, SPEECH], check=True, capture_output=True)
    return path


def load_average():
    with open("/proc/loadavg") as average:
        return average.read().split()[:3]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build")
    parser.add_argument("--models")
    source = parser.add_mutually_exclusive_group()
    source.add_argument("--audio")
    source.add_argument("--synthetic", action="store_true")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--threads", nargs="*", default=["1", "all"], choices=["1", "all"])
    parser.add_argument("--windows-at-once", type=int)
    parser.add_argument("--output")
    args = parser.parse_args()

    ours = os.path.join(args.build, "bench", "DoriveTdt", "TdtTranscriptionBench")
    if not os.access(ours, os.X_OK):
        raise SystemExit(f"{ours} is missing: configure with -DQUENDEL_BENCH=ON and build TdtTranscriptionBench")
    peers = os.environ.get("QUENDEL_BENCH_PEERS", os.path.expanduser("~/.cache/quendel-bench"))
    peer_modules = os.path.join(peers, "OnnxRuntime", "node_modules")
    node = shutil.which("node")
    if not node or not os.path.isdir(peer_modules):
        print(f"ONNX Runtime peer missing (node and {peer_modules}): timing our side only", file=sys.stderr)
        node = None
    models = args.models or os.path.join(args.build, "bench", "DoriveTdt", "models")
    processor = str(sorted(os.sched_getaffinity(0))[-1])

    report = {"load_average_before": load_average(), "windows_at_once": args.windows_at_once, "settings": []}
    with tempfile.TemporaryDirectory(prefix="tdt-transcription-") as scratch:
        audio = args.audio or (None if args.synthetic else speech_file(scratch))
        report["audio"] = "synthetic" if audio is None else ("espeak-ng speech" if not args.audio else args.audio)
        for setting in args.threads:
            prefix = ["taskset", "-c", processor] if setting == "1" else []
            peer_inputs = os.path.join(scratch, "peer-" + setting)
            command = prefix + [ours, "--models", models, "--rounds", str(args.rounds), "--peer-inputs", peer_inputs]
            if audio:
                command += ["--audio", audio]
            if args.windows_at_once:
                command += ["--windows-at-once", str(args.windows_at_once)]
            engine = run_json(command)
            watched = engine["watched"]
            entry = {"setting": setting, "threads": engine["threads"], "ours": engine,
                     "ours_split_s": {key: statistics.median(w[key] for w in watched)
                                      for key in ("total_s", "front_end_s", "encoder_s", "decoder_joint_s", "rest_s")}}
            if node:
                with open(os.path.join(peer_inputs, "graphs.json")) as listing:
                    graphs = json.load(listing)
                peer = {}
                for graph in graphs:
                    iterations, warmup = PEER_CALLS[graph["stage"]]
                    timing = run_json(prefix + [node, PEER_SCRIPT, "--model", graph["model"], "--inputs",
                                                os.path.join(peer_inputs, graph["inputs"]), "--threads", str(engine["threads"]),
                                                "--iterations", str(iterations), "--warmup", str(warmup)],
                                      dict(os.environ, NODE_PATH=peer_modules))
                    peer[graph["stage"]] = {"median_ms": timing["median_ms"], "calls": graph["calls"],
                                            "seconds": timing["median_ms"] * graph["calls"] / 1000, "peak_rss_bytes": timing["peak_rss_bytes"]}
                entry["peer"] = peer
                entry["peer_split_s"] = {"front_end_s": peer["front_end"]["seconds"], "encoder_s": peer["encoder"]["seconds"],
                                         "decoder_joint_s": peer["decoder"]["seconds"] + peer["joint"]["seconds"]}
                entry["peer_split_s"]["total_s"] = sum(entry["peer_split_s"].values())
            report["settings"].append(entry)
            print(json.dumps(entry), file=sys.stderr, flush=True)
    report["load_average_after"] = load_average()

    with open(args.output or os.path.join(args.build, "bench", "DoriveTdt", "transcription.json"), "w") as out:
        json.dump(report, out, indent=1)
    print(f"60 s of {report['audio']}; load average before {' '.join(report['load_average_before'])}, "
          f"after {' '.join(report['load_average_after'])}")
    print("| side | threads | seconds per 60 s | front end | encoder | decoder + joint | rest |")
    print("|---|---|---|---|---|---|---|")
    for e in report["settings"]:
        s = e["ours_split_s"]
        print(f"| ours (median of {len(e['ours']['total_s'])}, unwatched) | {e['threads']} | {e['ours']['median_total_s']:.2f} | | | | |")
        print(f"| ours (watched) | {e['threads']} | {s['total_s']:.2f} | {s['front_end_s']:.2f} | {s['encoder_s']:.2f} | "
              f"{s['decoder_joint_s']:.2f} | {s['rest_s']:.2f} |")
        if "peer_split_s" in e:
            p = e["peer_split_s"]
            print(f"| ONNX Runtime (sum of calls) | {e['threads']} | {p['total_s']:.2f} | {p['front_end_s']:.2f} | {p['encoder_s']:.2f} | "
                  f"{p['decoder_joint_s']:.2f} | |")
    for e in report["settings"]:
        o = e["ours"]
        print(f"threads {e['threads']}: {o['windows']} windows, {o['decoder_calls']} decoder and {o['joint_calls']} joint calls, "
              f"load {o['load_s']:.1f} s, resident after loading {o['rss_after_load_bytes'] / 2**30:.2f} GiB "
              f"(peak while loading {o['peak_rss_after_load_bytes'] / 2**30:.2f} GiB), peak {o['peak_rss_bytes'] / 2**30:.2f} GiB")


if __name__ == "__main__":
    main()
