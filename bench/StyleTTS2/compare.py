#!/usr/bin/python3
"""Prepares the StyleTTS2 decoder benchmark inputs (once), then times in alternating rounds the upsampling
decoder (5 s of 24 kHz audio) in StyleTTS2Bench against ONNX Runtime's CPU library (bench/OnnxRuntime/peer) at
equal threads, both pinned to the same processors: times, ratio and real-time factors, and each one's largest
difference from PyTorch's audio.

  bench/StyleTTS2/compare.py --build BUILD [--inputs FOLDER] [--threads 1,3] [--rounds 3]

Needs python3-torch (export_decoder.py) and node with the ONNX Runtime peer installed by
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
AUDIO_SECONDS = 5.0


def time_onnxruntime(inputs, threads, cpus, outputs):
    return onnxruntime_peer.median_ms(os.path.join(inputs, "decoder_upsample.onnx"),
                                      os.path.join(inputs, "decoder_inputs.json"), threads, cpus, iterations=1,
                                      warmup=1, outputs=outputs)


def main():
    program, inputs, thread_counts, rounds = graph_compare.arguments(
        "StyleTTS2", "StyleTTS2Bench", os.path.join(HERE, "export_decoder.py"), "decoder_upsample.onnx")

    with tempfile.TemporaryDirectory() as outputs:
        for threads in thread_counts:
            cpus = graph_compare.processors(threads)
            ours, peer = [], []
            for _ in range(rounds):
                entry = graph_compare.time_ours(program, inputs, cpus)["DecoderUpsample"]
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
                               "onnxruntime_max_abs_diff_to_pytorch": graph_compare.largest_difference(
                                   os.path.join(inputs, "decoder_expected.bin"), os.path.join(outputs, "audio.bin")),
                               "ratio_ours_to_onnxruntime": statistics.median(o / p for o, p in zip(ours, peer))})
            else:
                result["onnxruntime"] = graph_compare.SKIPPED
            print(json.dumps({"decoder_upsample": result}), flush=True)


if __name__ == "__main__":
    main()
