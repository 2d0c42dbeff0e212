#!/usr/bin/python3
"""Writes a LuxTts flow-matching decoder of realistic size with random weights (fixed seed) as ONNX, with one
solver step's inputs and PyTorch's output, for LuxTtsBench and ONNX Runtime to time on the same graph.

  bench/LuxTts/export_fm_decoder.py OUTPUT_FOLDER

The engine's fixed shape: t [1], x, text_condition, speech_condition [1, 1024, 100], guidance_scale [1],
padding_mask [1, 1024] -> v [1, 1024, 100]. The input here is a 3 s prompt (281 frames) and 422 generated
frames, C = 703 valid frames of 1024 (the rest masked), as in a typical request.

The network follows the shape of a Zipformer flow-matching decoder (47.3 M weights): the three conditions
concatenated (300 features) and projected to 512, plus an embedding of the step time and of the guidance scale
(64-wide sinusoids through two linear layers); then five stacks of 2, 2, 4, 4 and 4 layers that run at 1, 1/2,
1/4, 1/2 and 1 of the frame rate (frames averaged in pairs on the way down, repeated on the way up, each stack
added back to its input). A layer of width 512: 8-head self-attention over the frames (masked frames are not
attended to), a depthwise convolution of kernel 31 with a pointwise 512 -> 512, and a feed-forward 512 -> 1536
-> 512 with SiLU, each behind a layer normalisation and added back. A linear 512 -> 100 gives v.

Files: fm_decoder.onnx, its inputs (raw little-endian float32 .bin), fm_decoder_inputs.json (the input
descriptions ONNX Runtime's runner reads) and the expected output fm_decoder_expected.bin.
"""

import math
import os
import sys

import torch
from torch import nn

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "OnnxRuntime", "peer"))
import graph_export  # noqa: E402

FRAMES = 1024
FEATURES = 100
WIDTH = 512
HEADS = 8
HIDDEN = 1536
STACKS = ((2, 1), (2, 2), (4, 4), (4, 2), (4, 1))  # (layers, downsampling factor)
VALID = 703
PROMPT = 281


class Layer(nn.Module):
    def __init__(self):
        super().__init__()
        self.attention_norm = nn.LayerNorm(WIDTH)
        self.attention = nn.MultiheadAttention(WIDTH, HEADS, batch_first=True)
        self.conv_norm = nn.LayerNorm(WIDTH)
        self.depthwise = nn.Conv1d(WIDTH, WIDTH, 31, padding=15, groups=WIDTH)
        self.pointwise = nn.Conv1d(WIDTH, WIDTH, 1)
        self.feed_norm = nn.LayerNorm(WIDTH)
        self.up = nn.Linear(WIDTH, HIDDEN)
        self.down = nn.Linear(HIDDEN, WIDTH)

    def forward(self, x, bias):
        query = self.attention_norm(x)
        attended, _ = self.attention(query, query, query, attn_mask=bias, need_weights=False)
        x = x + attended
        y = self.conv_norm(x).transpose(1, 2)
        x = x + self.pointwise(nn.functional.silu(self.depthwise(y))).transpose(1, 2)
        return x + self.down(nn.functional.silu(self.up(self.feed_norm(x))))


class FmDecoder(nn.Module):
    def __init__(self):
        super().__init__()
        self.inp = nn.Linear(3 * FEATURES, WIDTH)
        self.time = nn.Sequential(nn.Linear(64, WIDTH), nn.SiLU(), nn.Linear(WIDTH, WIDTH))
        self.guidance = nn.Sequential(nn.Linear(64, WIDTH), nn.SiLU(), nn.Linear(WIDTH, WIDTH))
        self.stacks = nn.ModuleList(nn.ModuleList(Layer() for _ in range(layers)) for layers, _ in STACKS)
        self.out = nn.Linear(WIDTH, FEATURES)
        self.register_buffer("frequencies", torch.exp(-math.log(10000.0) * torch.arange(32) / 32))

    def embed(self, value, mlp):
        angle = value.reshape(1, 1) * self.frequencies.reshape(1, 32) * 1000.0
        return mlp(torch.cat([torch.sin(angle), torch.cos(angle)], dim=1))

    def forward(self, t, x, text_condition, speech_condition, guidance_scale, padding_mask):
        h = self.inp(torch.cat([x, text_condition, speech_condition], dim=2))
        h = h + (self.embed(t, self.time) + self.embed(guidance_scale, self.guidance)).unsqueeze(1)
        for (layers, factor), stack in zip(STACKS, self.stacks):
            frames = FRAMES // factor
            # Padded frames are never attended to; a pooled frame is masked when both of its halves are.
            mask = padding_mask.reshape(1, frames, factor).amin(dim=2)
            bias = (mask * -1e4).reshape(1, 1, frames).expand(HEADS, frames, frames)
            y = h.reshape(1, frames, factor, WIDTH).mean(dim=2)
            for layer in stack:
                y = layer(y, bias)
            h = h + y.unsqueeze(2).expand(1, frames, factor, WIDTH).reshape(1, FRAMES, WIDTH)
        return self.out(h) * (1.0 - padding_mask).unsqueeze(2)


def main():
    folder = graph_export.output_folder(__doc__)
    torch.manual_seed(40)
    model = graph_export.small_normal_weights(FmDecoder().eval())
    valid = torch.zeros(1, FRAMES, 1)
    valid[:, :VALID] = 1
    prompt = torch.zeros(1, FRAMES, 1)
    prompt[:, :PROMPT] = 1
    padding_mask = 1.0 - valid.reshape(1, FRAMES)
    inputs = {
        "t": torch.tensor([1.0 / 7.0]),
        "x": torch.randn(1, FRAMES, FEATURES) * valid,
        "text_condition": torch.randn(1, FRAMES, FEATURES) * 0.5 * valid,
        "speech_condition": (torch.randn(1, FRAMES, FEATURES) * 0.3 - 0.8) * prompt,
        "guidance_scale": torch.tensor([3.0]),
        "padding_mask": padding_mask,
    }
    graph_export.write(folder, "fm_decoder", model, inputs, ["v"])
    print("fm_decoder", sum(p.numel() for p in model.parameters()), "weights")


if __name__ == "__main__":
    main()
