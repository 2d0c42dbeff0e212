#!/usr/bin/python3
"""Times the NumPy model of the Sortformer speaker-cache compression (the tests' reference) on one cache.

    compression_peer.py PREDS.json ROUNDS

PREDS.json holds {"preds": [...]}: 219 frames x 4 speaker probabilities. The cache's embeddings are the
reference's embedding(g) of frames 0..218 and the silence mean embedding(1000), as in the SDK's benchmark.
Prints one JSON line: {"median_ms", "rows"} with the chosen rows' first values (the frame numbers kept).
"""
import json
import os
import sys
import time

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "Dorive", "Diarizer",
                                "Sortformer"))
from sortformer_state_reference import CONFIG, F32, compress, embedding  # noqa: E402


def main():
    with open(sys.argv[1]) as file:
        preds = np.asarray(json.load(file)["preds"], dtype=F32).reshape(-1, 4)
    rounds = int(sys.argv[2])
    cache = np.stack([embedding(g) for g in range(preds.shape[0])])
    silence = embedding(1000)
    times = []
    kept = None
    for _ in range(rounds):
        start = time.perf_counter()
        kept, _, _ = compress(cache, preds, silence, CONFIG)
        times.append((time.perf_counter() - start) * 1000.0)
    times.sort()
    print(json.dumps({"median_ms": times[len(times) // 2], "rows": [float(x) for x in kept[:, 0]]}))


if __name__ == "__main__":
    main()
