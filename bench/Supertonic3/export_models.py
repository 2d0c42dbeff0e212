#!/usr/bin/python3
"""Writes a Supertonic3 vector estimator and vocoder of realistic size with random weights (fixed seed) as ONNX,
with their inputs and PyTorch's outputs, for Supertonic3Bench and ONNX Runtime to time on the same graphs.

  bench/Supertonic3/export_models.py OUTPUT_FOLDER

The chunk: 70 characters of text, 128 identifiers, about 4.5 s of speech at 44.1 kHz: a latent of L = 65 steps
of 3072 samples (144 channels = 24 latent channels x 6 compressed frames), padded to the 128 bucket for the
estimator as the engine does.

Vector estimator (one flow-matching step, 26.0 M weights): noisy_latent [1, 144, 128], text_emb [1, 256, 128],
style_ttl [1, 50, 256], latent_mask [1, 1, 128], text_mask [1, 1, 128], current_step [1], total_step [1] ->
denoised_latent [1, 144, 128]. A 1x1 convolution 144 -> 512, the step time (a 64-wide sinusoid through two
linear layers) and the style (mean of style_ttl, 256 -> 512) added, then 8 blocks of width 512: a ConvNeXt block
(depthwise convolution of kernel 5, layer normalisation, 512 -> 2048 -> 512 with GELU) and, in every block, 4-head
attention from the latent frames to the 128 text positions (text_emb projected 256 -> 512, masked by text_mask);
a 1x1 convolution 512 -> 144 gives the velocity, and the output is noisy + velocity / total_step on valid frames.

Vocoder (16.2 M weights): latent [1, 144, 65] unfolded to 24 channels x 390 frames, a convolution 24 -> 512 of
kernel 7, 10 ConvNeXt blocks (depthwise kernel 7, 512 -> 1536 -> 512), layer normalisation and a linear head of
512 samples per frame: wav [1, 199680] (4.53 s).

Files: vector_estimator.onnx, vocoder.onnx, their inputs (raw little-endian float32 .bin), estimator_inputs.json
and vocoder_inputs.json (the input descriptions ONNX Runtime's runner reads) and the expected outputs
estimator_expected.bin and vocoder_expected.bin.
"""

import json
import math
import os
import sys

import numpy
import torch
from torch import nn

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "OnnxRuntime", "peer"))
import graph_export  # noqa: E402

CHANNELS = 144
LATENT = 24
COMPRESS = 6
WIDTH = 512
TEXT = 128
TEXT_DIM = 256
PADDED = 128
FRAMES = 65
SAMPLES_PER_FRAME = 512


class ConvNeXt(nn.Module):
    def __init__(self, width, kernel, hidden):
        super().__init__()
        self.depthwise = nn.Conv1d(width, width, kernel, padding=kernel // 2, groups=width)
        self.norm = nn.LayerNorm(width)
        self.up = nn.Linear(width, hidden)
        self.down = nn.Linear(hidden, width)

    def forward(self, x):
        y = self.depthwise(x).transpose(1, 2)
        y = self.down(nn.functional.gelu(self.up(self.norm(y))))
        return x + y.transpose(1, 2)


class TextAttention(nn.Module):
    def __init__(self):
        super().__init__()
        self.norm = nn.LayerNorm(WIDTH)
        self.attention = nn.MultiheadAttention(WIDTH, 4, batch_first=True)

    def forward(self, x, text, text_bias):
        query = self.norm(x.transpose(1, 2))
        attended, _ = self.attention(query, text, text, attn_mask=text_bias, need_weights=False)
        return x + attended.transpose(1, 2)


class VectorEstimator(nn.Module):
    def __init__(self):
        super().__init__()
        self.inp = nn.Conv1d(CHANNELS, WIDTH, 1)
        self.time = nn.Sequential(nn.Linear(64, WIDTH), nn.SiLU(), nn.Linear(WIDTH, WIDTH))
        self.style = nn.Linear(TEXT_DIM, WIDTH)
        self.text = nn.Linear(TEXT_DIM, WIDTH)
        self.blocks = nn.ModuleList(ConvNeXt(WIDTH, 5, 4 * WIDTH) for _ in range(8))
        self.attentions = nn.ModuleList(TextAttention() for _ in range(8))
        self.out = nn.Conv1d(WIDTH, CHANNELS, 1)
        self.register_buffer("frequencies", torch.exp(-math.log(10000.0) * torch.arange(32) / 32))

    def forward(self, noisy_latent, text_emb, style_ttl, latent_mask, text_mask, current_step, total_step):
        t = (current_step / total_step).reshape(1, 1) * self.frequencies.reshape(1, 32) * 1000.0
        time = self.time(torch.cat([torch.sin(t), torch.cos(t)], dim=1))
        x = self.inp(noisy_latent) + (time + self.style(style_ttl.mean(dim=1))).unsqueeze(2)
        text = self.text(text_emb.transpose(1, 2))
        # Text positions past the text are not attended to.
        text_bias = ((1.0 - text_mask) * -1e4).reshape(1, 1, TEXT).expand(4, PADDED, TEXT)
        for block, attention in zip(self.blocks, self.attentions):
            x = attention(block(x) * latent_mask, text, text_bias)
        velocity = self.out(x) * latent_mask
        return noisy_latent + velocity / total_step


class Vocoder(nn.Module):
    def __init__(self):
        super().__init__()
        self.inp = nn.Conv1d(LATENT, WIDTH, 7, padding=3)
        self.blocks = nn.ModuleList(ConvNeXt(WIDTH, 7, 3 * WIDTH) for _ in range(10))
        self.norm = nn.LayerNorm(WIDTH)
        self.head = nn.Linear(WIDTH, SAMPLES_PER_FRAME)

    def forward(self, latent):
        frames = latent.shape[2] * COMPRESS
        x = latent.reshape(1, LATENT, COMPRESS, -1).permute(0, 1, 3, 2).reshape(1, LATENT, frames)
        x = self.inp(x)
        for block in self.blocks:
            x = block(x)
        wav = self.head(self.norm(x.transpose(1, 2)))
        return torch.tanh(wav.reshape(1, -1))


def export(folder, name, model, inputs, output):
    with torch.no_grad():
        expected = model(*inputs.values())
    torch.onnx.export(model, tuple(inputs.values()), os.path.join(folder, name + ".onnx"), input_names=list(inputs),
                      output_names=[output], opset_version=17)
    description = {}
    for key, value in inputs.items():
        value.numpy().astype(numpy.float32).tofile(os.path.join(folder, key + ".bin"))
        description[key] = {"type": "float32", "shape": list(value.shape), "file": key + ".bin"}
    return expected, description


def main():
    folder = graph_export.output_folder(__doc__)
    torch.manual_seed(38)
    estimator = VectorEstimator().eval()
    vocoder = Vocoder().eval()
    graph_export.small_normal_weights(estimator)
    graph_export.small_normal_weights(vocoder)
    latent_mask = torch.zeros(1, 1, PADDED)
    latent_mask[:, :, :FRAMES] = 1
    text_mask = torch.zeros(1, 1, TEXT)
    text_mask[:, :, :79] = 1
    estimator_inputs = {
        "noisy_latent": torch.randn(1, CHANNELS, PADDED) * latent_mask,
        "text_emb": torch.randn(1, TEXT_DIM, TEXT),
        "style_ttl": torch.randn(1, 50, TEXT_DIM) * 0.1,
        "latent_mask": latent_mask,
        "text_mask": text_mask,
        "current_step": torch.tensor([3.0]),
        "total_step": torch.tensor([8.0]),
    }
    expected, description = export(folder, "vector_estimator", estimator, estimator_inputs, "denoised_latent")
    expected.numpy().astype(numpy.float32).tofile(os.path.join(folder, "estimator_expected.bin"))
    with open(os.path.join(folder, "estimator_inputs.json"), "w") as out:
        json.dump(description, out)

    vocoder_inputs = {"latent": torch.randn(1, CHANNELS, FRAMES)}
    wav, description = export(folder, "vocoder", vocoder, vocoder_inputs, "wav")
    assert wav.shape == (1, FRAMES * COMPRESS * SAMPLES_PER_FRAME), wav.shape
    wav.numpy().astype(numpy.float32).tofile(os.path.join(folder, "vocoder_expected.bin"))
    with open(os.path.join(folder, "vocoder_inputs.json"), "w") as out:
        json.dump(description, out)
    for name, model in (("vector_estimator", estimator), ("vocoder", vocoder)):
        print(name, sum(p.numel() for p in model.parameters()), "weights")


if __name__ == "__main__":
    main()
