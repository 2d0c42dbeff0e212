#!/usr/bin/python3
"""Times the NumPy/SciPy frame DER (the tests' reference implementation) on one annotation pair.

    der_peer.py PAIR.json ROUNDS

PAIR.json holds {"ref": [...], "hyp": [...], "frameStep", "collar"} with segments {"speaker", "start", "end"}.
Prints one JSON line: {"median_ms", "der", "confusion", "falseAlarm", "miss", "totalRefSpeech"}.
"""
import json
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "support", "conversation"))
from make_conversation import numpy_der  # noqa: E402


def main():
    with open(sys.argv[1]) as file:
        pair = json.load(file)
    rounds = int(sys.argv[2])
    times = []
    result = None
    for _ in range(rounds):
        start = time.perf_counter()
        result = numpy_der(pair["ref"], pair["hyp"], pair["frameStep"], pair["collar"])
        times.append((time.perf_counter() - start) * 1000.0)
    times.sort()
    print(json.dumps({"median_ms": times[len(times) // 2], **{k: float(v) for k, v in result.items()}}))


if __name__ == "__main__":
    main()
