#!/usr/bin/python3
"""Times the Whisper-shaped decoder step in our runtime and in ONNX Runtime's CPU library at equal threads
(both pinned to the same processors), beside the sgemm-bound time of its products, and the token loop's own
cost per token as a share of the step.

  bench/WhisperDecoder/compare.py --build BUILD [--models FOLDER] [--threads 1,7] [--rounds 3]

Needs python3-torch (export_decoder.py, run once) and node with the ONNX Runtime peer installed by
`scripts/install-deps --bench`; a missing peer is skipped with a message. Our runtime keeps one processor
free above two, so it is given one more processor than threads.
"""

import argparse
import json
import os
import statistics
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "OnnxRuntime", "peer"))
import onnxruntime_peer  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))


def run_ours(program, models, name, cpus):
    command = ["taskset", "-c", cpus, program, f"--models={models}", f"--benchmark_filter={name}",
               "--benchmark_format=json", "--benchmark_min_time=1"]
    report = json.loads(subprocess.run(command, capture_output=True, text=True, check=True).stdout)
    return report["benchmarks"][0]


def run_onnxruntime(models, threads, cpus, outputs=None):
    return onnxruntime_peer.median_ms(os.path.join(models, "decoder_step.onnx"), os.path.join(models, "inputs.json"),
                                      threads, cpus, iterations=10, warmup=2, outputs=outputs)

def half_to_float(bits):
    return struct.unpack("<e", struct.pack("<H", bits))[0]


def peer_logits_difference(models):
    """The largest difference between ONNX Runtime's logits and PyTorch's."""
    with tempfile.TemporaryDirectory() as folder:
        if run_onnxruntime(models, 1, "0", folder) is None:
            return None
        with open(os.path.join(folder, "logits.bin"), "rb") as f:
            raw = f.read()
        peer = [half_to_float(b) for (b,) in struct.iter_unpack("<H", raw)]
    with open(os.path.join(models, "logits.f32"), "rb") as f:
        reference = [v for (v,) in struct.iter_unpack("<f", f.read())]
    return max(abs(a - b) for a, b in zip(peer, reference))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--models")
    parser.add_argument("--threads", default="1,7")
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()
    program = os.path.join(args.build, "bench", "WhisperDecoder", "WhisperDecoderBench")
    models = args.models or os.path.join(args.build, "bench", "WhisperDecoder", "models")
    if not os.path.exists(os.path.join(models, "decoder_step.onnx")):
        subprocess.run([sys.executable, os.path.join(HERE, "export_decoder.py"), models], check=True)

    step_ms = {}
    for threads in (int(t) for t in args.threads.split(",")):
        cpus = "0" if threads == 1 else f"0-{threads}"
        ours, bound, peer = [], [], []
        for _ in range(args.rounds):
            entry = run_ours(program, models, "DecoderStep", cpus)
            ours.append(entry["real_time"])
            bound.append(run_ours(program, models, "SgemmBound", cpus)["real_time"])
            ms = run_onnxruntime(models, threads, cpus)
            if ms is not None:
                peer.append(ms)
        result = {"threads": int(entry["threads"]), "ours_ms": statistics.median(ours), "sgemm_bound_ms": statistics.median(bound),
                  "ratio_ours_to_sgemm_bound": statistics.median(o / b for o, b in zip(ours, bound)),
                  "max_abs_diff_ours_vs_pytorch": entry["max_abs_diff"]}
        if peer:
            result.update({"onnxruntime_ms": statistics.median(peer),
                           "ratio_ours_to_onnxruntime": statistics.median(o / p for o, p in zip(ours, peer))})
        else:
            result["onnxruntime"] = "skipped: peer not installed (scripts/install-deps --bench)"
        step_ms[threads] = result["ours_ms"]
        print(json.dumps({"decoder_step": result}))
    difference = peer_logits_difference(models)
    if difference is not None:
        print(json.dumps({"max_abs_diff_onnxruntime_vs_pytorch": difference}))

    loops = [run_ours(program, models, "LoopPerToken", "0") for _ in range(args.rounds)]
    loop_us = statistics.median(entry["loop_us_per_token"] for entry in loops)
    print(json.dumps({"token_loop": {"loop_us_per_token": loop_us,
                                      "model_call_us_per_token": statistics.median(e["model_call_us_per_token"] for e in loops),
                                      "share_of_step_at_1_thread": loop_us / 1000 / step_ms[min(step_ms)]}}))


if __name__ == "__main__":
    main()
