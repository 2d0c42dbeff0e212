#!/usr/bin/python3
"""Prepares the Supertonic3 benchmark inputs (once), then times in alternating rounds one vector-estimator step
and the vocoder in Supertonic3Bench against ONNX Runtime's CPU library (bench/OnnxRuntime/peer) at equal
threads, both pinned to the same processors: times, ratios, each one's largest difference from PyTorch's output,
and the real-time factor of a 70-character chunk at 8 steps (8 estimator steps and one vocoder run for 4.53 s of
audio; the duration predictor and text encoder are small beside them and left out).

  bench/Supertonic3/compare.py --build BUILD [--inputs FOLDER] [--threads 1,3] [--rounds 3]

Needs python3-torch (export_models.py) and node with the ONNX Runtime peer installed by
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
AUDIO_SECONDS = 65 * 3072 / 44100
STEPS = 8
GRAPHS = {
    "VectorEstimatorStep": ("vector_estimator", "estimator_inputs.json", "estimator_expected.bin", "denoised_latent"),
    "Vocoder": ("vocoder", "vocoder_inputs.json", "vocoder_expected.bin", "wav"),
}


def time_ours(program, inputs, cpus):
    command = ["taskset", "-c", cpus, program, f"--inputs={inputs}", "--benchmark_format=json"]
    report = json.loads(subprocess.run(command, capture_output=True, text=True, check=True).stdout)
    return {entry["name"].split("/")[0]: entry for entry in report["benchmarks"]}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--inputs")
    parser.add_argument("--threads", default="1,3")
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()
    program = os.path.join(args.build, "bench", "Supertonic3", "Supertonic3Bench")
    inputs = args.inputs or os.path.join(args.build, "bench", "Supertonic3", "inputs")
    if not os.path.exists(os.path.join(inputs, "vocoder.onnx")):
        subprocess.run([sys.executable, os.path.join(HERE, "export_models.py"), inputs], check=True)

    with tempfile.TemporaryDirectory() as outputs:
        for threads in (int(t) for t in args.threads.split(",")):
            # Our runtime keeps one processor free above two, so it gets one more processor than threads.
            cpus = "0" if threads == 1 else f"0-{threads}"
            ours = {name: [] for name in GRAPHS}
            peer = {name: [] for name in GRAPHS}
            differences = {}
            for _ in range(args.rounds):
                entries = time_ours(program, inputs, cpus)
                for name, (graph, described, expected, output) in GRAPHS.items():
                    ours[name].append(entries[name]["real_time"])
                    differences[name] = entries[name]["max_abs_diff"]
                    ms = onnxruntime_peer.median_ms(os.path.join(inputs, graph + ".onnx"),
                                                    os.path.join(inputs, described), threads, cpus, iterations=3,
                                                    warmup=1, outputs=outputs)
                    if ms is not None:
                        peer[name].append(ms)
                        reference = numpy.fromfile(os.path.join(inputs, expected), dtype=numpy.float32)
                        produced = numpy.fromfile(os.path.join(outputs, output + ".bin"), dtype=numpy.float32)
                        differences[name + "_onnxruntime"] = float(numpy.abs(produced - reference).max())
            result = {"threads": int(entries["Vocoder"]["threads"])}
            for name in GRAPHS:
                result[name] = {"ours_ms": statistics.median(ours[name]), "ours_max_abs_diff_to_pytorch": differences[name]}
                if peer[name]:
                    result[name].update({
                        "onnxruntime_ms": statistics.median(peer[name]),
                        "onnxruntime_max_abs_diff_to_pytorch": differences[name + "_onnxruntime"],
                        "ratio_ours_to_onnxruntime": statistics.median(o / p for o, p in zip(ours[name], peer[name]))})
            chunk = {"audio_seconds": round(AUDIO_SECONDS, 3), "steps": STEPS}
            chunk["ours_rtf"] = (STEPS * result["VectorEstimatorStep"]["ours_ms"] + result["Vocoder"]["ours_ms"]) / 1000 / AUDIO_SECONDS
            if all(peer.values()):
                chunk["onnxruntime_rtf"] = (STEPS * result["VectorEstimatorStep"]["onnxruntime_ms"] +
                                            result["Vocoder"]["onnxruntime_ms"]) / 1000 / AUDIO_SECONDS
            else:
                chunk["onnxruntime"] = "skipped: peer not installed (scripts/install-deps --bench)"
            result["chunk_70_characters"] = chunk
            print(json.dumps(result), flush=True)


if __name__ == "__main__":
    main()
