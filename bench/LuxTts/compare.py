#!/usr/bin/python3
"""Prepares the LuxTts benchmark input (once), then times one flow-matching decoder step in LuxTtsBench against
ONNX Runtime's CPU library (bench/OnnxRuntime/peer) at equal threads: times, the ratio, each one's largest
difference from PyTorch's output, and the real-time factor of a request (the four solver steps for 422
generated frames, 4.49 s at 48 kHz; the text encoder and the vocoder run once and are left out).

  bench/LuxTts/compare.py --build BUILD [--inputs FOLDER] [--threads 1,3] [--rounds 3]

Needs python3-torch (export_fm_decoder.py) and node with the ONNX Runtime peer installed by
`scripts/install-deps --bench`; a missing peer is skipped with a message.
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "OnnxRuntime", "peer"))
import graph_compare  # noqa: E402

GENERATED_FRAMES = 422

if __name__ == "__main__":
    graph_compare.main("LuxTts", "LuxTtsBench", os.path.join(os.path.dirname(os.path.abspath(__file__)), "export_fm_decoder.py"),
                       "fm_decoder", "v", runs=4, audio_seconds=(GENERATED_FRAMES - 1) * 512 / 48000, label="request_422_frames")
