#!/usr/bin/python3
"""Writes an Inflect synthesizer of realistic size for the 1024-frame bucket with random weights (fixed seed) as
ONNX, with its inputs and PyTorch's output, for InflectBench and ONNX Runtime to time on the same graph.

  bench/Inflect/export_synthesizer.py OUTPUT_FOLDER

The engine's contract for the micro variant: z_p [1, 192, 1024], y_mask [1, 1, 1024] -> audio [1, 1, 262144]
(256 samples per frame, 10.9 s at 24 kHz). The input holds T = 900 spoken frames (9.6 s), the rest masked.

The network follows a single-pass VITS-style decoder (10.4 M weights): a reverse normalising flow of four
mean-only coupling layers (half of the 192 channels shifted by a WaveNet of 4 layers, hidden 192, kernel 5,
on the other half; the halves swapped between layers), then a HiFi-GAN-style generator: a 7-tap convolution
192 -> 256, four transposed convolutions upsampling x8, x8, x2, x2 (256 -> 128 -> 64 -> 32 -> 16 channels), each
followed by three residual blocks of kernels 3, 7 and 11 (dilations 1, 3, 5, leaky ReLU 0.1) averaged, and a
7-tap convolution 16 -> 1 with tanh.

Files: synthesizer.onnx, its inputs (raw little-endian float32 .bin), synthesizer_inputs.json (the input
descriptions ONNX Runtime's runner reads) and the expected output synthesizer_expected.bin.
"""

import os
import sys

import torch
from torch import nn

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "OnnxRuntime", "peer"))
import graph_export  # noqa: E402

CHANNELS = 192
BUCKET = 1024
SPOKEN = 900
HOP = 256


class WaveNet(nn.Module):
    def __init__(self, channels, layers, kernel):
        super().__init__()
        self.inputs = nn.ModuleList(nn.Conv1d(channels, 2 * channels, kernel, padding=kernel // 2) for _ in range(layers))
        self.residuals = nn.ModuleList(nn.Conv1d(channels, channels, 1) for _ in range(layers))

    def forward(self, x, mask):
        out = torch.zeros_like(x)
        for conv, residual in zip(self.inputs, self.residuals):
            a, b = conv(x).chunk(2, dim=1)
            y = residual(torch.tanh(a) * torch.sigmoid(b))
            x = (x + y) * mask
            out = out + y
        return out * mask


class Coupling(nn.Module):
    def __init__(self):
        super().__init__()
        half = CHANNELS // 2
        self.pre = nn.Conv1d(half, CHANNELS, 1)
        self.net = WaveNet(CHANNELS, 4, 5)
        self.post = nn.Conv1d(CHANNELS, half, 1)

    def reverse(self, x, mask):
        x0, x1 = x.chunk(2, dim=1)
        shift = self.post(self.net(self.pre(x0) * mask, mask)) * mask
        return torch.cat([x0, (x1 - shift) * mask], dim=1)


class ResBlock(nn.Module):
    def __init__(self, channels, kernel):
        super().__init__()
        self.dilated = nn.ModuleList(nn.Conv1d(channels, channels, kernel, dilation=d, padding=d * (kernel - 1) // 2)
                                     for d in (1, 3, 5))
        self.plain = nn.ModuleList(nn.Conv1d(channels, channels, kernel, padding=(kernel - 1) // 2) for _ in range(3))

    def forward(self, x):
        for first, second in zip(self.dilated, self.plain):
            x = x + second(nn.functional.leaky_relu(first(nn.functional.leaky_relu(x, 0.1)), 0.1))
        return x


class Synthesizer(nn.Module):
    def __init__(self):
        super().__init__()
        self.flows = nn.ModuleList(Coupling() for _ in range(4))
        self.pre = nn.Conv1d(CHANNELS, 256, 7, padding=3)
        widths = (256, 128, 64, 32, 16)
        self.ups = nn.ModuleList(nn.ConvTranspose1d(widths[i], widths[i + 1], k, stride=r, padding=(k - r) // 2)
                                 for i, (r, k) in enumerate(((8, 16), (8, 16), (2, 4), (2, 4))))
        self.blocks = nn.ModuleList(nn.ModuleList(ResBlock(widths[i + 1], k) for k in (3, 7, 11)) for i in range(4))
        self.post = nn.Conv1d(16, 1, 7, padding=3)

    def forward(self, z_p, y_mask):
        z = z_p
        for flow in reversed(self.flows):
            z = flow.reverse(torch.flip(z, [1]), y_mask)
        x = self.pre(z * y_mask)
        for up, blocks in zip(self.ups, self.blocks):
            x = up(nn.functional.leaky_relu(x, 0.1))
            x = sum(block(x) for block in blocks) / 3.0
        return torch.tanh(self.post(nn.functional.leaky_relu(x, 0.01)))


def main():
    folder = graph_export.output_folder(__doc__)
    torch.manual_seed(143)
    model = graph_export.small_normal_weights(Synthesizer().eval())
    y_mask = torch.zeros(1, 1, BUCKET)
    y_mask[:, :, :SPOKEN] = 1
    inputs = {"z_p": torch.randn(1, CHANNELS, BUCKET) * 0.667 * y_mask, "y_mask": y_mask}
    expected = graph_export.write(folder, "synthesizer", model, inputs, ["audio"])
    assert expected.shape == (1, 1, BUCKET * HOP), expected.shape
    print("synthesizer", sum(p.numel() for p in model.parameters()), "weights")


if __name__ == "__main__":
    main()
