#!/usr/bin/python3
"""Writes the three graphs one PocketTTS frame runs through, at the size of a 6-layer language pack, with
random weights (fixed seed) as ONNX, with their inputs and PyTorch's outputs, for PocketTtsFrameBench and
ONNX Runtime to time on the same graphs.

  bench/PocketTTS/export_frame.py OUTPUT_FOLDER

Sizes:
- flowlm_step: 6 transformer layers 1024 wide (16 heads of 64, feed-forward 4096, GELU, pre-norm), a
  512-position key/value cache per layer [2, 1, 512, 16, 64] written at the layer's position and attended
  up to it, input projection 32 -> 1024 (NaN input replaced by bos_emb [32]), end-of-speech head 1024 -> 1.
  Inputs sequence [1, 1, 32], bos_emb [32], cache0..5, position0..5 [1] (100 positions filled); outputs the
  transformer output [1, 1, 1024], the logit [1, 1, 1], the six caches and positions.
- flow_decoder_fused: conditioning 1024 -> 512, latent 32 -> 512, 6 adaptive-norm residual MLP blocks of
  width 512 (shift, scale and gate from the conditioning), output 512 -> 32 added to the noise. Inputs
  transformer_out [1, 1024], latent_init [1, 32]; output latent_final [1, 32].
- mimi_decoder: latent 32 -> 512, transposed convolution x2 (two 25 Hz steps), 8 streaming transformer
  layers 512 wide (8 heads, feed-forward 2048) over a 250-step key/value context, then a SEANet-style decoder:
  causal convolution 512 -> 512 (kernel 7), four stages of ELU + transposed convolution (rates 8, 6, 5, 4,
  kernel 2 x rate, channels 512 -> 256 -> 128 -> 64 -> 32) each with a residual block (kernel 3 then 1), and a
  causal convolution 32 -> 1 (kernel 7): one 80 ms frame of 1920 samples. Every causal convolution carries its
  last samples as streaming state, every transformer layer its keys and values.

Files: flowlm_step.onnx, flow_decoder_fused.onnx, mimi_decoder.onnx; per graph <graph>_inputs.json (the
input description ONNX Runtime's runner reads, raw little-endian float32 files beside it) and
<graph>_expected.bin (PyTorch's main output).
"""

import os
import sys

import numpy
import torch
from torch import nn

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "OnnxRuntime", "peer"))
import graph_export  # noqa: E402

LATENT = 32
WIDTH = 1024
HEADS = 16
FEED_FORWARD = 4096
LAYERS = 6
CACHE = 512
FILLED = 100

FLOW_WIDTH = 512
FLOW_BLOCKS = 6

MIMI_WIDTH = 512
MIMI_HEADS = 8
MIMI_LAYERS = 8
MIMI_FEED_FORWARD = 2048
MIMI_CONTEXT = 250
RATES = (8, 6, 5, 4)
CHANNELS = (512, 256, 128, 64, 32)


class FlowLayer(nn.Module):
    def __init__(self):
        super().__init__()
        self.norm1 = nn.LayerNorm(WIDTH)
        self.qkv = nn.Linear(WIDTH, 3 * WIDTH, bias=False)
        self.out = nn.Linear(WIDTH, WIDTH, bias=False)
        self.norm2 = nn.LayerNorm(WIDTH)
        self.up = nn.Linear(WIDTH, FEED_FORWARD)
        self.down = nn.Linear(FEED_FORWARD, WIDTH)
        self.register_buffer("slots", torch.arange(CACHE, dtype=torch.float32))

    def forward(self, h, cache, position):
        head = WIDTH // HEADS
        qkv = self.qkv(self.norm1(h)).view(3, HEADS, head)
        slot = (self.slots == position).float().view(1, CACHE, 1, 1)
        keys = cache[0] * (1 - slot) + qkv[1].view(1, 1, HEADS, head) * slot
        values = cache[1] * (1 - slot) + qkv[2].view(1, 1, HEADS, head) * slot
        scores = torch.matmul(qkv[0].view(HEADS, 1, head), keys[0].permute(1, 2, 0)) / head ** 0.5
        scores = scores - (self.slots > position).float().view(1, 1, CACHE) * 1e9
        attended = torch.matmul(torch.softmax(scores, dim=-1), values[0].permute(1, 0, 2))
        h = h + self.out(attended.reshape(1, 1, WIDTH))
        h = h + self.down(nn.functional.gelu(self.up(self.norm2(h))))
        return h, torch.stack([keys, values])


class FlowLMStep(nn.Module):
    def __init__(self):
        super().__init__()
        self.input = nn.Linear(LATENT, WIDTH)
        self.layers = nn.ModuleList(FlowLayer() for _ in range(LAYERS))
        self.norm = nn.LayerNorm(WIDTH)
        self.eos = nn.Linear(WIDTH, 1)

    def forward(self, sequence, bos_emb, *state):
        caches, positions = state[:LAYERS], state[LAYERS:]
        x = torch.where(torch.isnan(sequence), bos_emb.view(1, 1, LATENT), sequence)
        h = self.input(x)
        new_caches = []
        for layer, cache, position in zip(self.layers, caches, positions):
            h, cache = layer(h, cache, position)
            new_caches.append(cache)
        h = self.norm(h)
        return (h, self.eos(h), *new_caches, *(p + 1 for p in positions))


class FlowBlock(nn.Module):
    def __init__(self):
        super().__init__()
        self.norm = nn.LayerNorm(FLOW_WIDTH)
        self.modulation = nn.Linear(FLOW_WIDTH, 3 * FLOW_WIDTH)
        self.fc1 = nn.Linear(FLOW_WIDTH, FLOW_WIDTH)
        self.fc2 = nn.Linear(FLOW_WIDTH, FLOW_WIDTH)

    def forward(self, x, c):
        shift, scale, gate = self.modulation(nn.functional.silu(c)).chunk(3, dim=-1)
        y = self.norm(x) * (1 + scale) + shift
        return x + gate * self.fc2(nn.functional.silu(self.fc1(y)))


class FlowDecoder(nn.Module):
    def __init__(self):
        super().__init__()
        self.condition = nn.Linear(WIDTH, FLOW_WIDTH)
        self.input = nn.Linear(LATENT, FLOW_WIDTH)
        self.blocks = nn.ModuleList(FlowBlock() for _ in range(FLOW_BLOCKS))
        self.norm = nn.LayerNorm(FLOW_WIDTH)
        self.output = nn.Linear(FLOW_WIDTH, LATENT)

    def forward(self, transformer_out, latent_init):
        c = self.condition(transformer_out)
        x = self.input(latent_init)
        for block in self.blocks:
            x = block(x, c)
        return latent_init + self.output(self.norm(x))


class MimiLayer(nn.Module):
    def __init__(self):
        super().__init__()
        self.norm1 = nn.LayerNorm(MIMI_WIDTH)
        self.qkv = nn.Linear(MIMI_WIDTH, 3 * MIMI_WIDTH, bias=False)
        self.out = nn.Linear(MIMI_WIDTH, MIMI_WIDTH, bias=False)
        self.norm2 = nn.LayerNorm(MIMI_WIDTH)
        self.up = nn.Linear(MIMI_WIDTH, MIMI_FEED_FORWARD)
        self.down = nn.Linear(MIMI_FEED_FORWARD, MIMI_WIDTH)

    def forward(self, t, keys, values):
        head = MIMI_WIDTH // MIMI_HEADS
        steps = t.shape[1]
        qkv = self.qkv(self.norm1(t)).view(steps, 3, MIMI_HEADS, head).permute(1, 2, 0, 3)
        keys = torch.cat([keys[:, :, steps:], qkv[1].unsqueeze(0)], dim=2)
        values = torch.cat([values[:, :, steps:], qkv[2].unsqueeze(0)], dim=2)
        scores = torch.matmul(qkv[0], keys[0].transpose(1, 2)) / head ** 0.5
        attended = torch.matmul(torch.softmax(scores, dim=-1), values[0])
        t = t + self.out(attended.permute(1, 0, 2).reshape(1, steps, MIMI_WIDTH))
        t = t + self.down(nn.functional.gelu(self.up(self.norm2(t))))
        return t, keys, values


class CausalConv(nn.Module):
    """A convolution over the carried last (kernel - 1) samples and the new ones."""

    def __init__(self, inputs, outputs, kernel):
        super().__init__()
        self.kernel = kernel
        self.conv = nn.Conv1d(inputs, outputs, kernel)

    def forward(self, x, previous):
        joined = torch.cat([previous, x], dim=2)
        return self.conv(joined), joined[:, :, joined.shape[2] - (self.kernel - 1):]


class Stage(nn.Module):
    def __init__(self, inputs, outputs, rate):
        super().__init__()
        self.rate = rate
        self.up = nn.ConvTranspose1d(inputs, outputs, 2 * rate, stride=rate)
        self.residual1 = CausalConv(outputs, outputs // 2, 3)
        self.residual2 = nn.Conv1d(outputs // 2, outputs, 1)

    def forward(self, x, previous):
        length = x.shape[2] * self.rate
        x = self.up(nn.functional.elu(x))[:, :, :length]
        y, previous = self.residual1(nn.functional.elu(x), previous)
        return x + self.residual2(nn.functional.elu(y)), previous


class MimiDecoder(nn.Module):
    def __init__(self):
        super().__init__()
        self.project = nn.Linear(LATENT, MIMI_WIDTH)
        self.upsample = nn.ConvTranspose1d(MIMI_WIDTH, MIMI_WIDTH, 2, stride=2)
        self.layers = nn.ModuleList(MimiLayer() for _ in range(MIMI_LAYERS))
        self.first = CausalConv(MIMI_WIDTH, CHANNELS[0], 7)
        self.stages = nn.ModuleList(Stage(CHANNELS[i], CHANNELS[i + 1], rate) for i, rate in enumerate(RATES))
        self.last = CausalConv(CHANNELS[-1], 1, 7)

    def forward(self, latent, *state):
        keys, values = state[:MIMI_LAYERS], state[MIMI_LAYERS:2 * MIMI_LAYERS]
        convs = state[2 * MIMI_LAYERS:]
        x = self.upsample(self.project(latent).view(1, MIMI_WIDTH, 1))
        t = x.transpose(1, 2)
        new_keys, new_values, new_convs = [], [], []
        for layer, k, v in zip(self.layers, keys, values):
            t, k, v = layer(t, k, v)
            new_keys.append(k)
            new_values.append(v)
        x, previous = self.first(t.transpose(1, 2), convs[0])
        new_convs.append(previous)
        for stage, carried in zip(self.stages, convs[1:]):
            x, previous = stage(x, carried)
            new_convs.append(previous)
        audio, previous = self.last(nn.functional.elu(x), convs[-1])
        new_convs.append(previous)
        return (torch.tanh(audio), *new_keys, *new_values, *new_convs)


def export(folder, name, module, inputs, output_names):
    """inputs are drawn as numpy arrays; each graph's input files carry its name, as several graphs share the
    folder."""
    graph_export.write(folder, name, module, {key: torch.from_numpy(value) for key, value in inputs.items()},
                       output_names, file_of=lambda key: f"{name}_{key}.bin", indent=1)


def main():
    folder = graph_export.output_folder(__doc__)
    torch.manual_seed(29)
    random = numpy.random.default_rng(29)

    def normal(*shape, scale=1.0):
        return (random.standard_normal(shape) * scale).astype(numpy.float32)

    step_inputs = {"sequence": normal(1, 1, LATENT), "bos_emb": normal(LATENT)}
    for i in range(LAYERS):
        cache = numpy.zeros((2, 1, CACHE, HEADS, WIDTH // HEADS), numpy.float32)
        cache[:, :, :FILLED] = normal(2, 1, FILLED, HEADS, WIDTH // HEADS, scale=0.5)
        step_inputs[f"cache{i}"] = cache
    for i in range(LAYERS):
        step_inputs[f"position{i}"] = numpy.array([FILLED], numpy.float32)
    export(folder, "flowlm_step", FlowLMStep().eval(), step_inputs,
           ["transformer_out", "eos_logit"] + [f"new_cache{i}" for i in range(LAYERS)] +
           [f"new_position{i}" for i in range(LAYERS)])

    export(folder, "flow_decoder_fused", FlowDecoder().eval(),
           {"transformer_out": normal(1, WIDTH), "latent_init": normal(1, LATENT, scale=0.7)}, ["latent_final"])

    head = MIMI_WIDTH // MIMI_HEADS
    mimi_inputs = {"latent": normal(1, LATENT)}
    for kind in ("k", "v"):
        for i in range(MIMI_LAYERS):
            mimi_inputs[f"attn{i}_{kind}"] = normal(1, MIMI_HEADS, MIMI_CONTEXT, head, scale=0.5)
    conv_channels = [MIMI_WIDTH] + list(CHANNELS[1:]) + [CHANNELS[-1]]
    conv_kernels = [7] + [3] * len(RATES) + [7]
    for i, (channels, kernel) in enumerate(zip(conv_channels, conv_kernels)):
        mimi_inputs[f"conv{i}_prev"] = normal(1, channels, kernel - 1, scale=0.1)
    export(folder, "mimi_decoder", MimiDecoder().eval(), mimi_inputs,
           ["audio"] + [f"new_attn{i}_{kind}" for kind in ("k", "v") for i in range(MIMI_LAYERS)] +
           [f"new_conv{i}_prev" for i in range(len(conv_channels))])


if __name__ == "__main__":
    main()
