#!/usr/bin/python3
"""Prepares the Inflect benchmark input (once), then times the synthesizer of the 1024-frame bucket in
InflectBench against ONNX Runtime's CPU library (bench/OnnxRuntime/peer) at equal threads: times, the ratio, each
one's largest difference from PyTorch's output, and the real-time factor of a chunk of 900 spoken frames (9.6 s
at 24 kHz; the encoder runs once on 512 tokens and is left out).

  bench/Inflect/compare.py --build BUILD [--inputs FOLDER] [--threads 1,3] [--rounds 3]

Needs python3-torch (export_synthesizer.py) and node with the ONNX Runtime peer installed by
`scripts/install-deps --bench`; a missing peer is skipped with a message.
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "OnnxRuntime", "peer"))
import graph_compare  # noqa: E402

SPOKEN_FRAMES = 900

if __name__ == "__main__":
    graph_compare.main("Inflect", "InflectBench", os.path.join(os.path.dirname(os.path.abspath(__file__)), "export_synthesizer.py"),
                       "synthesizer", "audio", runs=1, audio_seconds=SPOKEN_FRAMES * 256 / 24000, label="chunk_900_frames")
