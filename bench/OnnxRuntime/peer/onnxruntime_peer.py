"""Runs bench/OnnxRuntime/peer/run_onnx.js, the ONNX Runtime peer the comparison scripts share.

The peer's package is installed by scripts/install-deps --bench under QUENDEL_BENCH_PEERS (by default
~/.cache/quendel-bench); without it, median_ms returns None so a script can say the peer was skipped.
"""

import json
import os
import subprocess

HERE = os.path.dirname(os.path.abspath(__file__))
RUNNER = os.path.join(HERE, "run_onnx.js")
PEERS = os.environ.get("QUENDEL_BENCH_PEERS", os.path.join(os.environ.get("HOME", "/tmp"), ".cache", "quendel-bench"))
MODULES = os.path.join(PEERS, "OnnxRuntime", "node_modules")


def median_ms(model, inputs, threads, cpus, iterations, warmup, outputs=None):
    """The peer's median time per run of `model` on `inputs` (JSON), pinned to `cpus`; None without the peer."""
    if not os.path.isdir(MODULES):
        return None
    command = ["taskset", "-c", cpus, "node", RUNNER, "--model", model, "--inputs", inputs, "--threads", str(threads),
               "--iterations", str(iterations), "--warmup", str(warmup)]
    if outputs:
        command += ["--outputs", outputs]
    result = subprocess.run(command, capture_output=True, text=True, check=True, env={**os.environ, "NODE_PATH": MODULES})
    return json.loads(result.stdout.strip().splitlines()[-1])["median_ms"]
