#!/usr/bin/python3
"""Prepares the PocketTTS frame graphs (once, export_frame.py), then times in alternating rounds one frame in
PocketTtsFrameBench against ONNX Runtime's CPU library (bench/OnnxRuntime/peer) at equal threads, both pinned to
the same processors: per graph and for the whole frame (flow step + flow decoder + Mimi decoder) the medians,
the ratio ours / ONNX Runtime, the frame's share of the 80 ms of audio it makes, and each side's largest
difference from PyTorch.

  bench/PocketTTS/compare_frame.py --build BUILD [--inputs FOLDER] [--threads 1,3] [--rounds 3]

Needs python3-torch (export_frame.py) and node with the ONNX Runtime peer installed by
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
FRAME_MS = 80.0
GRAPHS = {"FlowLMStep": ("flowlm_step", "transformer_out"), "FlowDecoder": ("flow_decoder_fused", "latent_final"),
          "MimiDecoder": ("mimi_decoder", "audio")}


def time_onnxruntime(inputs, graph, threads, cpus, outputs):
    return onnxruntime_peer.median_ms(os.path.join(inputs, graph + ".onnx"), os.path.join(inputs, graph + "_inputs.json"),
                                      threads, cpus, iterations=20, warmup=3, outputs=outputs)


def main():
    program, inputs, thread_counts, rounds = graph_compare.arguments(
        "PocketTTS", "PocketTtsFrameBench", os.path.join(HERE, "export_frame.py"), "mimi_decoder_expected.bin")

    with tempfile.TemporaryDirectory() as outputs:
        for threads in thread_counts:
            cpus = graph_compare.processors(threads)
            ours = {name: [] for name in list(GRAPHS) + ["Frame"]}
            peer = {name: [] for name in list(GRAPHS) + ["Frame"]}
            differences = {}
            for _ in range(rounds):
                report = graph_compare.time_ours(program, inputs, cpus)
                for name in ours:
                    ours[name].append(report[name]["real_time"])
                    differences[name] = report[name]["max_abs_diff"]
                frame = 0.0
                for name, (graph, output) in GRAPHS.items():
                    ms = time_onnxruntime(inputs, graph, threads, cpus, outputs)
                    if ms is None:
                        frame = None
                        break
                    peer[name].append(ms)
                    frame += ms
                    differences["onnxruntime_" + name] = graph_compare.largest_difference(
                        os.path.join(inputs, graph + "_expected.bin"), os.path.join(outputs, output + ".bin"))
                if frame is not None:
                    peer["Frame"].append(frame)
            result = {"threads": threads}
            for name in ours:
                entry = {"ours_ms": statistics.median(ours[name]), "ours_max_abs_diff_to_pytorch": differences[name]}
                if peer[name]:
                    entry["onnxruntime_ms"] = statistics.median(peer[name])
                    entry["ratio_ours_to_onnxruntime"] = statistics.median(o / p for o, p in zip(ours[name], peer[name]))
                    if name in GRAPHS:
                        entry["onnxruntime_max_abs_diff_to_pytorch"] = differences["onnxruntime_" + name]
                else:
                    entry["onnxruntime"] = graph_compare.SKIPPED
                if name == "Frame":
                    entry["ours_share_of_80ms"] = entry["ours_ms"] / FRAME_MS
                    if peer[name]:
                        entry["onnxruntime_share_of_80ms"] = entry["onnxruntime_ms"] / FRAME_MS
                result[name] = entry
            print(json.dumps({"pocket_tts_frame": result}), flush=True)


if __name__ == "__main__":
    main()
