#!/usr/bin/python3
"""Exports the two runtime benchmark graphs to ONNX, times them in PyTorch on the CPU and, given our
benchmark program, times them in our runtime too and prints the ratios.

  bench/ML/export_and_time.py OUTPUT_FOLDER [--threads N] [--runs N] [--rounds N] [--ours BUILD/bench/ML/RuntimeBench]

Writes OUTPUT_FOLDER/encoder.onnx (a conformer-like encoder stack: width 256, 4 blocks, 200 frames) and
OUTPUT_FOLDER/decoder_step.onnx (one transducer decoder step: embedding, 2-layer LSTM of 640, joint to 1030
outputs), the inputs and PyTorch's outputs as raw float32 files, and OUTPUT_FOLDER/times.json. The weights
are random (fixed seed): the benchmark measures speed; RuntimeBench checks that the outputs agree.

PyTorch is timed at the given thread count (by default our runtime's, when --ours is given) in each of
a few thread settings (its OpenMP threads and the
BLAS library's own threads can fight over the cores) and its best median counts, so that the comparison
is with PyTorch at its best. Each round times every setting and our runtime once; the figures are the
medians over rounds, which keeps the ratio fair on a machine whose load drifts.
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import time

import torch
from torch import nn

WIDTH = 256
HEADS = 4
BLOCKS = 4
FRAMES = 200
KERNEL = 31

VOCABULARY = 1025
HIDDEN = 640
LAYERS = 2
ENCODER_DIM = 1024
JOINT_OUTPUTS = VOCABULARY + 5  # tokens, blank and a few duration classes


class FeedForward(nn.Module):
    def __init__(self):
        super().__init__()
        self.norm = nn.LayerNorm(WIDTH)
        self.up = nn.Linear(WIDTH, 4 * WIDTH)
        self.down = nn.Linear(4 * WIDTH, WIDTH)

    def forward(self, x):
        return self.down(nn.functional.silu(self.up(self.norm(x))))


class SelfAttention(nn.Module):
    def __init__(self):
        super().__init__()
        self.norm = nn.LayerNorm(WIDTH)
        self.qkv = nn.Linear(WIDTH, 3 * WIDTH)
        self.out = nn.Linear(WIDTH, WIDTH)

    def forward(self, x):
        batch, frames, _ = x.shape
        q, k, v = self.qkv(self.norm(x)).chunk(3, dim=-1)
        split = lambda t: t.reshape(batch, frames, HEADS, WIDTH // HEADS).transpose(1, 2)
        q, k, v = split(q), split(k), split(v)
        scores = torch.matmul(q, k.transpose(-2, -1)) * (WIDTH // HEADS) ** -0.5
        context = torch.matmul(torch.softmax(scores, dim=-1), v)
        return self.out(context.transpose(1, 2).reshape(batch, frames, WIDTH))


class ConvolutionModule(nn.Module):
    def __init__(self):
        super().__init__()
        self.norm = nn.LayerNorm(WIDTH)
        self.pointwise1 = nn.Conv1d(WIDTH, 2 * WIDTH, 1)
        self.depthwise = nn.Conv1d(WIDTH, WIDTH, KERNEL, padding=KERNEL // 2, groups=WIDTH)
        self.batch_norm = nn.BatchNorm1d(WIDTH)
        self.pointwise2 = nn.Conv1d(WIDTH, WIDTH, 1)

    def forward(self, x):
        y = self.norm(x).transpose(1, 2)
        y = nn.functional.glu(self.pointwise1(y), dim=1)
        y = nn.functional.silu(self.batch_norm(self.depthwise(y)))
        return self.pointwise2(y).transpose(1, 2)


class ConformerBlock(nn.Module):
    def __init__(self):
        super().__init__()
        self.ff1 = FeedForward()
        self.attention = SelfAttention()
        self.conv = ConvolutionModule()
        self.ff2 = FeedForward()
        self.norm = nn.LayerNorm(WIDTH)

    def forward(self, x):
        x = x + 0.5 * self.ff1(x)
        x = x + self.attention(x)
        x = x + self.conv(x)
        x = x + 0.5 * self.ff2(x)
        return self.norm(x)


class Encoder(nn.Module):
    def __init__(self):
        super().__init__()
        self.blocks = nn.ModuleList([ConformerBlock() for _ in range(BLOCKS)])

    def forward(self, features):
        for block in self.blocks:
            features = block(features)
        return features


class DecoderStep(nn.Module):
    """One step of a transducer's prediction network and joint network."""

    def __init__(self):
        super().__init__()
        self.embedding = nn.Embedding(VOCABULARY, HIDDEN)
        self.lstm = nn.LSTM(HIDDEN, HIDDEN, num_layers=LAYERS)
        self.encoder_projection = nn.Linear(ENCODER_DIM, HIDDEN)
        self.prediction_projection = nn.Linear(HIDDEN, HIDDEN)
        self.output = nn.Linear(HIDDEN, JOINT_OUTPUTS)

    def forward(self, token, h, c, encoder_frame):
        prediction, (h_out, c_out) = self.lstm(self.embedding(token).transpose(0, 1), (h, c))
        joint = torch.relu(self.encoder_projection(encoder_frame) + self.prediction_projection(prediction.transpose(0, 1)))
        return self.output(joint), h_out, c_out


def median_ms(function, runs, warmup):
    for _ in range(warmup):
        function()
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        function()
        times.append((time.perf_counter() - start) * 1000.0)
    return statistics.median(times)


PYTORCH_SETTINGS = [
    {},
    {"OMP_WAIT_POLICY": "PASSIVE"},
    {"OPENBLAS_NUM_THREADS": "1"},
]


def build():
    torch.manual_seed(1)
    encoder = Encoder().eval()
    for module in encoder.modules():  # running statistics as a trained model would have them
        if isinstance(module, nn.BatchNorm1d):
            module.running_mean.uniform_(-0.1, 0.1)
            module.running_var.uniform_(0.5, 1.5)
    decoder = DecoderStep().eval()
    inputs = {
        "features": torch.randn(1, FRAMES, WIDTH),
        "token": torch.tensor([[7]], dtype=torch.int64),
        "h": torch.randn(LAYERS, 1, HIDDEN),
        "c": torch.randn(LAYERS, 1, HIDDEN),
        "encoder_frame": torch.randn(1, 1, ENCODER_DIM),
    }
    return encoder, decoder, inputs


def export(folder):
    encoder, decoder, x = build()
    decoder_inputs = (x["token"], x["h"], x["c"], x["encoder_frame"])
    with torch.inference_mode():
        torch.onnx.export(encoder, (x["features"],), os.path.join(folder, "encoder.onnx"), opset_version=17,
                          input_names=["features"], output_names=["encoded"])
        torch.onnx.export(decoder, decoder_inputs, os.path.join(folder, "decoder_step.onnx"), opset_version=17,
                          input_names=["token", "h", "c", "encoder_frame"], output_names=["logits", "h_out", "c_out"])
        for name in ("features", "h", "c", "encoder_frame"):
            x[name].numpy().tofile(os.path.join(folder, name + ".f32"))
        encoder(x["features"]).numpy().tofile(os.path.join(folder, "encoded.f32"))
        decoder(*decoder_inputs)[0].numpy().tofile(os.path.join(folder, "logits.f32"))


def time_pytorch(threads, runs):
    """Runs in a child process whose environment holds one thread setting; prints the medians as JSON."""
    torch.set_num_threads(threads)
    encoder, decoder, x = build()
    with torch.inference_mode():
        times = {
            "encoder_ms": median_ms(lambda: encoder(x["features"]), max(20, runs // 10), 5),
            "decoder_step_ms": median_ms(lambda: decoder(x["token"], x["h"], x["c"], x["encoder_frame"]), runs * 5, 50),
        }
    print(json.dumps(times))


def time_ours(program, folder, repetitions=5):
    output = subprocess.run([program, "--models=" + folder, f"--benchmark_repetitions={repetitions}", "--benchmark_format=json",
                             "--benchmark_report_aggregates_only=true"], check=True, capture_output=True, text=True).stdout
    times = {}
    for entry in json.loads(output)["benchmarks"]:
        if entry.get("aggregate_name", "median" if repetitions == 1 else "") != "median":
            continue
        scale = {"ms": 1.0, "us": 1e-3, "ns": 1e-6}[entry["time_unit"]]
        key = "encoder_ms" if entry["run_name"].startswith("encoder") else "decoder_step_ms"
        times[key] = entry["real_time"] * scale
        times["threads"] = int(entry.get("threads", 0))
        if entry.get("max_abs_diff", 0) > 1e-3:
            raise SystemExit(f"our runtime disagrees with PyTorch on {key}: max_abs_diff {entry['max_abs_diff']}")
    return times


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("output")
    parser.add_argument("--threads", type=int, help="PyTorch's threads (default: as many as our runtime uses)")
    parser.add_argument("--runs", type=int, default=200)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--ours", help="path of RuntimeBench, to time our runtime as well")
    parser.add_argument("--time-pytorch", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.time_pytorch:
        time_pytorch(args.threads, args.runs)
        return
    os.makedirs(args.output, exist_ok=True)
    export(args.output)
    if args.threads is None:
        args.threads = time_ours(args.ours, args.output, 1)["threads"] if args.ours else os.cpu_count()

    rounds = []
    for _ in range(args.rounds):
        pytorch = {}
        for setting in PYTORCH_SETTINGS:
            environment = dict(os.environ, **setting)
            output = subprocess.run([sys.executable, __file__, args.output, "--time-pytorch", "--threads", str(args.threads),
                                     "--runs", str(args.runs)], env=environment, check=True, capture_output=True, text=True).stdout
            measured = json.loads(output.strip().splitlines()[-1])
            label = " ".join(f"{k}={v}" for k, v in setting.items()) or "default"
            for key, value in measured.items():
                if key not in pytorch or value < pytorch[key][0]:
                    pytorch[key] = (value, label)
        ours = time_ours(args.ours, args.output) if args.ours else {}
        rounds.append((pytorch, ours))

    report = {"threads": args.threads, "rounds": args.rounds}
    for key in ("encoder_ms", "decoder_step_ms"):
        torch_times = [r[0][key][0] for r in rounds]
        entry = {"pytorch": statistics.median(torch_times), "pytorch_settings": [r[0][key][1] for r in rounds]}
        if args.ours:
            our_times = [r[1][key] for r in rounds]
            entry["ours"] = statistics.median(our_times)
            entry["ratio_ours_to_pytorch"] = statistics.median(o / t for o, t in zip(our_times, torch_times))
        report[key[:-3]] = entry
    with open(os.path.join(args.output, "times.json"), "w") as out:
        json.dump(report, out, indent=2)
    print(json.dumps(report, indent=2))


if __name__ == "__main__":
    main()
