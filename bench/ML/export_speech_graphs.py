#!/usr/bin/python3
"""Exports the speech graphs our runtime is measured on at real model sizes, with random weights (fixed
seed), as ONNX files with their inputs:

  bench/ML/export_speech_graphs.py OUTPUT_FOLDER [--only NAME ...]

  fastconformer_encoder   Parakeet-0.6B sized: 8x depthwise-striding subsampling of 128-bin mel, 24 blocks of
                          width 1024, 8 heads, feed-forward 4096, convolution kernel 9; inputs for 60 s and 15 s
  transducer_step         a transducer decoder step and joint: embedding, 2-layer LSTM of 640, joint 1024+640 -> 8193
  whisper_decoder_step    Whisper-base sized text decoder step: 6 layers of width 512, 8 heads, a self-attention
                          key-value cache of 224 positions, cross-attention over 1500 frames, vocabulary 51865
  whisper_encoder         Whisper-base sized audio encoder: 2 convolutions, 6 layers of width 512, 3000 mel frames

Each graph gets OUTPUT_FOLDER/NAME/model.onnx (weights over 2 GB go to external data files beside it) and one
inputs file per input set (inputs.json, or inputs_60s.json and inputs_15s.json), in the format both
RunOnnxGraph and bench/OnnxRuntime/peer/run_onnx.js read. OUTPUT_FOLDER/graphs.json lists the runs and the
multiply-add count of each (for the achieved GFLOP/s). A graph whose folder already holds model.onnx is kept.
"""

import argparse
import json
import os

import numpy
import torch
from torch import nn


def attention(q, k, v, heads, mask=None):
    """Multi-head attention on (batch, time, width) queries and (batch, heads, time, head width) keys and values."""
    batch, frames, width = q.shape
    q = q.reshape(batch, frames, heads, width // heads).transpose(1, 2)
    scores = torch.matmul(q, k.transpose(-2, -1)) * (width // heads) ** -0.5
    if mask is not None:
        scores = scores + mask
    context = torch.matmul(torch.softmax(scores, dim=-1), v)
    return context.transpose(1, 2).reshape(batch, frames, width)


def split_heads(x, heads):
    batch, frames, width = x.shape
    return x.reshape(batch, frames, heads, width // heads).transpose(1, 2)


# --- FastConformer encoder -------------------------------------------------------------------------------

class Subsampling(nn.Module):
    """8x depthwise-striding subsampling: three stride-2 convolutions over (time, frequency), then a projection."""

    def __init__(self, bins, channels, width):
        super().__init__()
        self.layers = nn.Sequential(
            nn.Conv2d(1, channels, 3, stride=2, padding=1), nn.ReLU(),
            nn.Conv2d(channels, channels, 3, stride=2, padding=1, groups=channels), nn.Conv2d(channels, channels, 1), nn.ReLU(),
            nn.Conv2d(channels, channels, 3, stride=2, padding=1, groups=channels), nn.Conv2d(channels, channels, 1), nn.ReLU())
        self.projection = nn.Linear(channels * ((bins + 7) // 8), width)

    def forward(self, mel):  # (batch, bins, frames)
        x = self.layers(mel.transpose(1, 2).unsqueeze(1))  # (batch, channels, frames / 8, bins / 8)
        batch, channels, frames, bins = x.shape
        return self.projection(x.transpose(1, 2).reshape(batch, frames, channels * bins))


class FeedForward(nn.Module):
    def __init__(self, width, hidden):
        super().__init__()
        self.norm = nn.LayerNorm(width)
        self.up = nn.Linear(width, hidden)
        self.down = nn.Linear(hidden, width)

    def forward(self, x):
        return self.down(nn.functional.silu(self.up(self.norm(x))))


class SelfAttention(nn.Module):
    def __init__(self, width, heads):
        super().__init__()
        self.heads = heads
        self.norm = nn.LayerNorm(width)
        self.q = nn.Linear(width, width)
        self.k = nn.Linear(width, width)
        self.v = nn.Linear(width, width)
        self.out = nn.Linear(width, width)

    def forward(self, x):
        y = self.norm(x)
        return self.out(attention(self.q(y), split_heads(self.k(y), self.heads), split_heads(self.v(y), self.heads), self.heads))


class ConvolutionModule(nn.Module):
    def __init__(self, width, kernel):
        super().__init__()
        self.norm = nn.LayerNorm(width)
        self.pointwise1 = nn.Conv1d(width, 2 * width, 1)
        self.depthwise = nn.Conv1d(width, width, kernel, padding=kernel // 2, groups=width)
        self.batch_norm = nn.BatchNorm1d(width)
        self.pointwise2 = nn.Conv1d(width, width, 1)

    def forward(self, x):
        y = self.norm(x).transpose(1, 2)
        y = nn.functional.glu(self.pointwise1(y), dim=1)
        y = nn.functional.silu(self.batch_norm(self.depthwise(y)))
        return self.pointwise2(y).transpose(1, 2)


class ConformerBlock(nn.Module):
    def __init__(self, width, heads, hidden, kernel):
        super().__init__()
        self.ff1 = FeedForward(width, hidden)
        self.attention = SelfAttention(width, heads)
        self.conv = ConvolutionModule(width, kernel)
        self.ff2 = FeedForward(width, hidden)
        self.norm = nn.LayerNorm(width)

    def forward(self, x):
        x = x + 0.5 * self.ff1(x)
        x = x + self.attention(x)
        x = x + self.conv(x)
        x = x + 0.5 * self.ff2(x)
        return self.norm(x)


class FastConformerEncoder(nn.Module):
    BINS, CHANNELS, WIDTH, HEADS, HIDDEN, KERNEL, BLOCKS = 128, 256, 1024, 8, 4096, 9, 24

    def __init__(self):
        super().__init__()
        self.subsampling = Subsampling(self.BINS, self.CHANNELS, self.WIDTH)
        self.blocks = nn.ModuleList([ConformerBlock(self.WIDTH, self.HEADS, self.HIDDEN, self.KERNEL) for _ in range(self.BLOCKS)])

    def forward(self, mel):
        x = self.subsampling(mel)
        for block in self.blocks:
            x = block(x)
        return x

    @classmethod
    def multiply_adds(cls, mel_frames):
        t1, t2, t3 = (mel_frames + 1) // 2, (mel_frames + 3) // 4, (mel_frames + 7) // 8
        f1, f2, f3 = cls.BINS // 2, cls.BINS // 4, cls.BINS // 8
        c, d = cls.CHANNELS, cls.WIDTH
        subsampling = t1 * f1 * c * 9 + t2 * f2 * c * (9 + c) + t3 * f3 * c * (9 + c) + t3 * c * f3 * d
        block = t3 * (2 * 2 * d * cls.HIDDEN + 4 * d * d + 2 * d * d + d * cls.KERNEL + d * d) + 2 * t3 * t3 * d
        return subsampling + cls.BLOCKS * block


# --- Transducer decoder step and joint ---------------------------------------------------------------------

class TransducerStep(nn.Module):
    VOCABULARY, HIDDEN, LAYERS, ENCODER = 8193, 640, 2, 1024

    def __init__(self):
        super().__init__()
        self.embedding = nn.Embedding(self.VOCABULARY, self.HIDDEN)
        self.lstm = nn.LSTM(self.HIDDEN, self.HIDDEN, num_layers=self.LAYERS)
        self.encoder_projection = nn.Linear(self.ENCODER, self.HIDDEN)
        self.prediction_projection = nn.Linear(self.HIDDEN, self.HIDDEN)
        self.output = nn.Linear(self.HIDDEN, self.VOCABULARY)

    def forward(self, token, h, c, encoder_frame):
        prediction, (h_out, c_out) = self.lstm(self.embedding(token).transpose(0, 1), (h, c))
        joint = torch.relu(self.encoder_projection(encoder_frame) + self.prediction_projection(prediction.transpose(0, 1)))
        return self.output(joint), h_out, c_out


# --- Whisper-base sized encoder and decoder step -------------------------------------------------------

WHISPER_WIDTH, WHISPER_HEADS, WHISPER_LAYERS, WHISPER_HIDDEN = 512, 8, 6, 2048
WHISPER_VOCABULARY, WHISPER_CONTEXT, WHISPER_FRAMES, WHISPER_BINS = 51865, 448, 1500, 80
WHISPER_CACHE = 224


class WhisperEncoderLayer(nn.Module):
    def __init__(self):
        super().__init__()
        self.attention_norm = nn.LayerNorm(WHISPER_WIDTH)
        self.attention = SelfAttention(WHISPER_WIDTH, WHISPER_HEADS)
        self.attention.norm = nn.Identity()
        self.mlp_norm = nn.LayerNorm(WHISPER_WIDTH)
        self.mlp = nn.Sequential(nn.Linear(WHISPER_WIDTH, WHISPER_HIDDEN), nn.GELU(), nn.Linear(WHISPER_HIDDEN, WHISPER_WIDTH))

    def forward(self, x):
        x = x + self.attention(self.attention_norm(x))
        return x + self.mlp(self.mlp_norm(x))


class WhisperEncoder(nn.Module):
    def __init__(self):
        super().__init__()
        self.conv1 = nn.Conv1d(WHISPER_BINS, WHISPER_WIDTH, 3, padding=1)
        self.conv2 = nn.Conv1d(WHISPER_WIDTH, WHISPER_WIDTH, 3, stride=2, padding=1)
        self.positions = nn.Parameter(torch.randn(WHISPER_FRAMES, WHISPER_WIDTH) * 0.02)
        self.layers = nn.ModuleList([WhisperEncoderLayer() for _ in range(WHISPER_LAYERS)])
        self.norm = nn.LayerNorm(WHISPER_WIDTH)

    def forward(self, mel):
        x = nn.functional.gelu(self.conv1(mel))
        x = nn.functional.gelu(self.conv2(x)).transpose(1, 2) + self.positions
        for layer in self.layers:
            x = layer(x)
        return self.norm(x)

    @staticmethod
    def multiply_adds():
        t, d = WHISPER_FRAMES, WHISPER_WIDTH
        convolutions = 2 * t * WHISPER_BINS * d * 3 + t * d * d * 3
        layer = t * (4 * d * d + 2 * d * WHISPER_HIDDEN) + 2 * t * t * d
        return convolutions + WHISPER_LAYERS * layer


class WhisperDecoderLayer(nn.Module):
    def __init__(self):
        super().__init__()
        d = WHISPER_WIDTH
        self.self_norm = nn.LayerNorm(d)
        self.q, self.k, self.v, self.out = nn.Linear(d, d), nn.Linear(d, d, bias=False), nn.Linear(d, d), nn.Linear(d, d)
        self.cross_norm = nn.LayerNorm(d)
        self.cross_q, self.cross_out = nn.Linear(d, d), nn.Linear(d, d)
        self.mlp_norm = nn.LayerNorm(d)
        self.mlp = nn.Sequential(nn.Linear(d, WHISPER_HIDDEN), nn.GELU(), nn.Linear(WHISPER_HIDDEN, d))

    def forward(self, x, past_key, past_value, cross_key, cross_value):
        y = self.self_norm(x)
        key = torch.cat([past_key, split_heads(self.k(y), WHISPER_HEADS)], dim=2)
        value = torch.cat([past_value, split_heads(self.v(y), WHISPER_HEADS)], dim=2)
        x = x + self.out(attention(self.q(y), key, value, WHISPER_HEADS))
        x = x + self.cross_out(attention(self.cross_q(self.cross_norm(x)), cross_key, cross_value, WHISPER_HEADS))
        return x + self.mlp(self.mlp_norm(x)), key, value


class WhisperDecoderStep(nn.Module):
    """One token through the decoder: the self-attention cache grows by one position, the cross-attention keys
    and values (computed once per utterance from the encoder output) are inputs."""

    def __init__(self):
        super().__init__()
        self.embedding = nn.Embedding(WHISPER_VOCABULARY, WHISPER_WIDTH)
        self.positions = nn.Parameter(torch.randn(WHISPER_CONTEXT, WHISPER_WIDTH) * 0.02)
        self.layers = nn.ModuleList([WhisperDecoderLayer() for _ in range(WHISPER_LAYERS)])
        self.norm = nn.LayerNorm(WHISPER_WIDTH)

    def forward(self, token, offset, past_keys, past_values, cross_keys, cross_values):
        x = self.embedding(token) + torch.index_select(self.positions, 0, offset)
        keys, values = [], []
        for i, layer in enumerate(self.layers):
            x, key, value = layer(x, past_keys[i], past_values[i], cross_keys[i], cross_values[i])
            keys.append(key)
            values.append(value)
        logits = torch.matmul(self.norm(x), self.embedding.weight.t())
        return logits, torch.stack(keys), torch.stack(values)


# --- Export ------------------------------------------------------------------------------------------------

def save_inputs(folder, file_name, inputs):
    description = {}
    for name, value in inputs.items():
        array = value.numpy()
        kind = {numpy.dtype("float32"): "float32", numpy.dtype("int64"): "int64"}[array.dtype]
        array.tofile(os.path.join(folder, name + "_" + file_name.replace(".json", "") + ".bin"))
        description[name] = {"type": kind, "shape": list(array.shape), "file": name + "_" + file_name.replace(".json", "") + ".bin"}
    with open(os.path.join(folder, file_name), "w") as out:
        json.dump(description, out, indent=1)


def export_graph(folder, module, inputs, input_names, output_names, dynamic_axes=None):
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, "model.onnx")
    large = sum(p.numel() for p in module.parameters()) * 4 > (1 << 31) - (1 << 28)
    with torch.inference_mode():
        torch.onnx.export(module, tuple(inputs), path, opset_version=17, input_names=input_names, output_names=output_names,
                          dynamic_axes=dynamic_axes, do_constant_folding=True)
    if large and not any(name != "model.onnx" for name in os.listdir(folder)):
        raise SystemExit("expected external data files for " + path)


def randomise_batch_norms(module):
    for child in module.modules():  # running statistics as a trained model would have them
        if isinstance(child, (nn.BatchNorm1d, nn.BatchNorm2d)):
            child.running_mean.uniform_(-0.1, 0.1)
            child.running_var.uniform_(0.5, 1.5)


def build_fastconformer(folder):
    encoder = FastConformerEncoder().eval()
    randomise_batch_norms(encoder)
    mel = {seconds: torch.randn(1, FastConformerEncoder.BINS, seconds * 100) for seconds in (60, 15)}
    if not os.path.exists(os.path.join(folder, "model.onnx")):
        export_graph(folder, encoder, [mel[15]], ["mel"], ["encoded"], {"mel": {2: "frames"}, "encoded": {1: "encoded_frames"}})
    runs = []
    for seconds, value in mel.items():
        save_inputs(folder, f"inputs_{seconds}s.json", {"mel": value})
        runs.append({"name": f"fastconformer_encoder_{seconds}s", "inputs": f"inputs_{seconds}s.json",
                     "multiply_adds": FastConformerEncoder.multiply_adds(seconds * 100)})
    return runs


def build_transducer(folder):
    step = TransducerStep().eval()
    inputs = {"token": torch.tensor([[7]], dtype=torch.int64), "h": torch.randn(2, 1, 640), "c": torch.randn(2, 1, 640),
              "encoder_frame": torch.randn(1, 1, 1024)}
    if not os.path.exists(os.path.join(folder, "model.onnx")):
        export_graph(folder, step, inputs.values(), list(inputs), ["logits", "h_out", "c_out"])
    save_inputs(folder, "inputs.json", inputs)
    return [{"name": "transducer_step", "inputs": "inputs.json"}]


def build_whisper_decoder(folder):
    step = WhisperDecoderStep().eval()
    shape = (WHISPER_LAYERS, 1, WHISPER_HEADS)
    head = WHISPER_WIDTH // WHISPER_HEADS
    inputs = {"token": torch.tensor([[50257]], dtype=torch.int64), "offset": torch.tensor([WHISPER_CACHE], dtype=torch.int64),
              "past_keys": torch.randn(*shape, WHISPER_CACHE, head), "past_values": torch.randn(*shape, WHISPER_CACHE, head),
              "cross_keys": torch.randn(*shape, WHISPER_FRAMES, head), "cross_values": torch.randn(*shape, WHISPER_FRAMES, head)}
    if not os.path.exists(os.path.join(folder, "model.onnx")):
        export_graph(folder, step, inputs.values(), list(inputs), ["logits", "present_keys", "present_values"],
                     {"past_keys": {3: "cached"}, "past_values": {3: "cached"}, "present_keys": {3: "cached_plus_one"},
                      "present_values": {3: "cached_plus_one"}})
    save_inputs(folder, "inputs.json", inputs)
    return [{"name": "whisper_decoder_step", "inputs": "inputs.json"}]


def build_whisper_encoder(folder):
    encoder = WhisperEncoder().eval()
    inputs = {"mel": torch.randn(1, WHISPER_BINS, 2 * WHISPER_FRAMES)}
    if not os.path.exists(os.path.join(folder, "model.onnx")):
        export_graph(folder, encoder, inputs.values(), ["mel"], ["encoded"])
    save_inputs(folder, "inputs.json", inputs)
    return [{"name": "whisper_encoder", "inputs": "inputs.json", "multiply_adds": WhisperEncoder.multiply_adds()}]


GRAPHS = {
    "fastconformer_encoder": build_fastconformer,
    "transducer_step": build_transducer,
    "whisper_decoder_step": build_whisper_decoder,
    "whisper_encoder": build_whisper_encoder,
}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("output")
    parser.add_argument("--only", nargs="*", choices=list(GRAPHS))
    args = parser.parse_args()
    listing = os.path.join(args.output, "graphs.json")
    graphs = {}
    if os.path.exists(listing):
        with open(listing) as existing:
            graphs = json.load(existing)
    for name, build in GRAPHS.items():
        if args.only and name not in args.only:
            continue
        torch.manual_seed(1)
        folder = os.path.join(args.output, name)
        os.makedirs(folder, exist_ok=True)
        runs = build(folder)
        for run in runs:
            run["model"] = os.path.join(name, "model.onnx")
            run["inputs"] = os.path.join(name, run["inputs"])
        graphs[name] = runs
        print("exported", name)
        with open(listing, "w") as out:
            json.dump(graphs, out, indent=1)


if __name__ == "__main__":
    main()
