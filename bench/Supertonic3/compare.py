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

import json
import os
import statistics
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "OnnxRuntime", "peer"))
import graph_compare  # noqa: E402
import onnxruntime_peer  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
AUDIO_SECONDS = 65 * 3072 / 44100
STEPS = 8
GRAPHS = {
    "VectorEstimatorStep": ("vector_estimator", "estimator_inputs.json", "estimator_expected.bin", "denoised_latent"),
    "Vocoder": ("vocoder", "vocoder_inputs.json", "vocoder_expected.bin", "wav"),
}


def main():
    program, inputs, thread_counts, rounds = graph_compare.arguments(
        "Supertonic3", "Supertonic3Bench", os.path.join(HERE, "export_models.py"), "vocoder.onnx")

    with tempfile.TemporaryDirectory() as outputs:
        for threads in thread_counts:
            cpus = graph_compare.processors(threads)
            ours = {name: [] for name in GRAPHS}
            peer = {name: [] for name in GRAPHS}
            differences = {}
            for _ in range(rounds):
                entries = graph_compare.time_ours(program, inputs, cpus)
                for name, (graph, described, expected, output) in GRAPHS.items():
                    ours[name].append(entries[name]["real_time"])
                    differences[name] = entries[name]["max_abs_diff"]
                    ms = onnxruntime_peer.median_ms(os.path.join(inputs, graph + ".onnx"),
                                                    os.path.join(inputs, described), threads, cpus, iterations=3,
                                                    warmup=1, outputs=outputs)
                    if ms is not None:
                        peer[name].append(ms)
                        differences[name + "_onnxruntime"] = graph_compare.largest_difference(
                            os.path.join(inputs, expected), os.path.join(outputs, output + ".bin"))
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
                chunk["onnxruntime"] = graph_compare.SKIPPED
            result["chunk_70_characters"] = chunk
            print(json.dumps(result), flush=True)


if __name__ == "__main__":
    main()
