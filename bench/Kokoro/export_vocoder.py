#!/usr/bin/python3
"""Writes a Kokoro-vocoder-like stage with random weights (fixed seed) as ONNX, with one input and PyTorch's
output, for KokoroBench and ONNX Runtime to time on the same graph.

  bench/Kokoro/export_vocoder.py OUTPUT_FOLDER

Sizes: input features [1, 256, 400] (5 s at 80 frames per second); a 7-tap convolution 256 -> 256; a
transposed convolution 256 -> 128 upsampling x10, a residual block of 128 channels (three pairs of 3-tap
convolutions, dilations 1, 3 and 5, leaky ReLU 0.1); a transposed convolution 128 -> 64 upsampling x6, a
residual block of 64 channels; a 7-tap convolution 64 -> 22 (the spectrum a real vocoder hands to its inverse
STFT); a 15-tap transposed convolution 22 -> 1 upsampling x5 standing in for the inverse STFT; tanh. The output
is [1, 1, 120000]: 5 s of 24 kHz audio.

Files: vocoder.onnx, vocoder_input.bin and vocoder_expected.bin (raw little-endian float32), and
vocoder_inputs.json (the input description ONNX Runtime's runner reads).
"""

import json
import os
import sys

import numpy
import torch
from torch import nn

FEATURES = 256
FRAMES = 400
SAMPLES = 120000


class ResidualBlock(nn.Module):
    def __init__(self, channels):
        super().__init__()
        self.first = nn.ModuleList(nn.Conv1d(channels, channels, 3, dilation=d, padding=d) for d in (1, 3, 5))
        self.second = nn.ModuleList(nn.Conv1d(channels, channels, 3, padding=1) for _ in range(3))

    def forward(self, x):
        for first, second in zip(self.first, self.second):
            y = second(nn.functional.leaky_relu(first(nn.functional.leaky_relu(x, 0.1)), 0.1))
            x = x + y
        return x


class Vocoder(nn.Module):
    def __init__(self):
        super().__init__()
        self.pre = nn.Conv1d(FEATURES, 256, 7, padding=3)
        self.up1 = nn.ConvTranspose1d(256, 128, 20, stride=10, padding=5)
        self.block1 = ResidualBlock(128)
        self.up2 = nn.ConvTranspose1d(128, 64, 12, stride=6, padding=3)
        self.block2 = ResidualBlock(64)
        self.post = nn.Conv1d(64, 22, 7, padding=3)
        self.synthesis = nn.ConvTranspose1d(22, 1, 15, stride=5, padding=5)

    def forward(self, features):
        x = self.pre(features)
        x = self.block1(self.up1(nn.functional.leaky_relu(x, 0.1)))
        x = self.block2(self.up2(nn.functional.leaky_relu(x, 0.1)))
        x = self.post(nn.functional.leaky_relu(x, 0.1))
        return torch.tanh(self.synthesis(x))


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    torch.manual_seed(35)
    model = Vocoder().eval()
    features = torch.randn(1, FEATURES, FRAMES)
    with torch.no_grad():
        audio = model(features)
    assert audio.shape == (1, 1, SAMPLES), audio.shape
    torch.onnx.export(model, (features,), os.path.join(folder, "vocoder.onnx"), input_names=["features"],
                      output_names=["audio"], opset_version=17)
    features.numpy().astype(numpy.float32).tofile(os.path.join(folder, "vocoder_input.bin"))
    audio.numpy().astype(numpy.float32).tofile(os.path.join(folder, "vocoder_expected.bin"))
    with open(os.path.join(folder, "vocoder_inputs.json"), "w") as out:
        json.dump({"features": {"type": "float32", "shape": [1, FEATURES, FRAMES], "file": "vocoder_input.bin"}}, out)


if __name__ == "__main__":
    main()
