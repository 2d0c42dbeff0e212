#!/usr/bin/python3
"""Writes a StyleTTS2 upsampling decoder (the LibriTTS HiFi-GAN generator behind decoder_pre) with random
weights (fixed seed) as ONNX, with its inputs and PyTorch's output, for StyleTTS2Bench and ONNX Runtime to time
on the same graph.

  bench/StyleTTS2/export_decoder.py OUTPUT_FOLDER

Sizes (5 s of 24 kHz audio): inputs x_pre [1, 512, 400] (twice the 200 acoustic frames), ref [1, 128] (the
acoustic style) and har_source [1, 1, 120000] (the harmonic source at the audio rate). Four upsampling stages,
rates 10, 5, 3, 2 with transposed convolutions of kernels 20, 10, 6, 4, channels 512 -> 256 -> 128 -> 64 -> 32.
Each stage adds the harmonic source brought to its rate (a strided convolution, then one style-conditioned
residual block of kernel 7, 11 at the last stage) and averages three style-conditioned residual blocks of
kernels 3, 7 and 11, each with dilations 1, 3, 5: per dilation, adaptive instance normalisation from the style
(a 128 -> 2C linear layer), a snake activation, the dilated convolution, again normalisation, snake and a
convolution, added to the input. Then leaky ReLU, a 7-tap convolution 32 -> 1 and tanh: [1, 1, 120000].

Files: decoder_upsample.onnx, x_pre.bin, ref.bin, har_source.bin and decoder_expected.bin (raw little-endian
float32), and decoder_inputs.json (the input description ONNX Runtime's runner reads).
"""

import json
import os
import sys

import numpy
import torch
from torch import nn

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "OnnxRuntime", "peer"))
import graph_export  # noqa: E402

FRAMES = 400
SAMPLES = 120000
STYLE = 128
RATES = (10, 5, 3, 2)
KERNELS = (20, 10, 6, 4)
BLOCK_KERNELS = (3, 7, 11)
DILATIONS = (1, 3, 5)
CHANNELS = 512


class AdaIN(nn.Module):
    def __init__(self, channels):
        super().__init__()
        self.norm = nn.InstanceNorm1d(channels, affine=False)
        self.fc = nn.Linear(STYLE, channels * 2)

    def forward(self, x, s):
        gamma, beta = torch.chunk(self.fc(s).unsqueeze(2), 2, dim=1)
        return (1 + gamma) * self.norm(x) + beta


class AdaINResBlock(nn.Module):
    def __init__(self, channels, kernel):
        super().__init__()
        self.convs1 = nn.ModuleList(nn.Conv1d(channels, channels, kernel, dilation=d, padding=d * (kernel - 1) // 2)
                                    for d in DILATIONS)
        self.convs2 = nn.ModuleList(nn.Conv1d(channels, channels, kernel, padding=(kernel - 1) // 2) for _ in DILATIONS)
        self.norms1 = nn.ModuleList(AdaIN(channels) for _ in DILATIONS)
        self.norms2 = nn.ModuleList(AdaIN(channels) for _ in DILATIONS)
        self.alpha1 = nn.ParameterList(nn.Parameter(torch.rand(1, channels, 1) + 0.5) for _ in DILATIONS)
        self.alpha2 = nn.ParameterList(nn.Parameter(torch.rand(1, channels, 1) + 0.5) for _ in DILATIONS)

    def forward(self, x, s):
        for c1, c2, n1, n2, a1, a2 in zip(self.convs1, self.convs2, self.norms1, self.norms2, self.alpha1, self.alpha2):
            xt = n1(x, s)
            xt = xt + (1 / a1) * torch.sin(a1 * xt) ** 2
            xt = c1(xt)
            xt = n2(xt, s)
            xt = xt + (1 / a2) * torch.sin(a2 * xt) ** 2
            xt = c2(xt)
            x = xt + x
        return x


class Generator(nn.Module):
    def __init__(self):
        super().__init__()
        self.ups = nn.ModuleList()
        self.noise_convs = nn.ModuleList()
        self.noise_res = nn.ModuleList()
        self.resblocks = nn.ModuleList()
        for i, (rate, kernel) in enumerate(zip(RATES, KERNELS)):
            channels = CHANNELS // 2 ** (i + 1)
            self.ups.append(nn.ConvTranspose1d(CHANNELS // 2 ** i, channels, kernel, rate,
                                               padding=rate // 2 + rate % 2, output_padding=rate % 2))
            if i + 1 < len(RATES):
                stride = int(numpy.prod(RATES[i + 1:]))
                self.noise_convs.append(nn.Conv1d(1, channels, stride * 2, stride=stride, padding=(stride + 1) // 2))
                self.noise_res.append(AdaINResBlock(channels, 7))
            else:
                self.noise_convs.append(nn.Conv1d(1, channels, 1))
                self.noise_res.append(AdaINResBlock(channels, 11))
            for block_kernel in BLOCK_KERNELS:
                self.resblocks.append(AdaINResBlock(channels, block_kernel))
        self.conv_post = nn.Conv1d(CHANNELS // 2 ** len(RATES), 1, 7, padding=3)

    def forward(self, x_pre, ref, har_source):
        x = x_pre
        for i, up in enumerate(self.ups):
            x = nn.functional.leaky_relu(x, 0.1)
            source = self.noise_res[i](self.noise_convs[i](har_source), ref)
            x = up(x) + source
            blocks = self.resblocks[i * len(BLOCK_KERNELS):(i + 1) * len(BLOCK_KERNELS)]
            x = sum(block(x, ref) for block in blocks) / len(BLOCK_KERNELS)
        x = nn.functional.leaky_relu(x)
        return torch.tanh(self.conv_post(x))


def main():
    folder = graph_export.output_folder(__doc__)
    torch.manual_seed(37)
    model = Generator().eval()
    # Convolution weights at the scale of a trained generator keep the activations in range.
    with torch.no_grad():
        for module in model.modules():
            if isinstance(module, (nn.Conv1d, nn.ConvTranspose1d)):
                module.weight.normal_(0.0, 0.01)
    inputs = {
        "x_pre": torch.randn(1, CHANNELS, FRAMES),
        "ref": torch.randn(1, STYLE) * 0.1,
        "har_source": torch.sin(torch.arange(SAMPLES, dtype=torch.float32) * 0.057).reshape(1, 1, SAMPLES) * 0.1,
    }
    with torch.no_grad():
        audio = model(*inputs.values())
    assert audio.shape == (1, 1, SAMPLES), audio.shape
    torch.onnx.export(model, tuple(inputs.values()), os.path.join(folder, "decoder_upsample.onnx"),
                      input_names=list(inputs), output_names=["audio"], opset_version=17)
    description = {}
    for name, value in inputs.items():
        value.numpy().astype(numpy.float32).tofile(os.path.join(folder, name + ".bin"))
        description[name] = {"type": "float32", "shape": list(value.shape), "file": name + ".bin"}
    audio.numpy().astype(numpy.float32).tofile(os.path.join(folder, "decoder_expected.bin"))
    with open(os.path.join(folder, "decoder_inputs.json"), "w") as out:
        json.dump(description, out)


if __name__ == "__main__":
    main()
