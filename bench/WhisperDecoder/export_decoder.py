#!/usr/bin/python3
"""Exports a Whisper-shaped text decoder step (width 512, 6 layers, 8 heads, vocabulary 51,865, 224 cache
positions, 1,500 encoder frames) with the exact interface of the pipeline's "TextDecoder" model, and the
inputs of one step with PyTorch's outputs as references.

  bench/WhisperDecoder/export_decoder.py OUTPUT_FOLDER

Inputs: input_ids, cache_length Int32 [1]; key_cache, value_cache Float16 [1, 3072, 1, 224] (the six
layers' keys stacked); kv_cache_update_mask Int32 [1, 224]; encoder_output_embeds Float16 [1, 512, 1, 1500];
decoder_key_padding_mask Float16 [1, 224]. Outputs: logits Float16 [1, 1, 51865]; key_cache_updates,
value_cache_updates Float16 [1, 3072, 1, 1]; alignment_heads_weights Float16 [1, 1500]. The cross-attention
keys and values are computed from encoder_output_embeds on every call, as the interface implies (no
cross-attention cache is passed in): about 9.4 GFLOP per step. Weights are random (fixed seed).

Writes OUTPUT_FOLDER/decoder_step.onnx (opset 17), OUTPUT_FOLDER/inputs.json with one raw file per input
(the form bench/OnnxRuntime/peer/run_onnx.js reads), and logits.f32 (PyTorch's logits, widened).
"""

import json
import math
import os
import sys

import torch
from torch import nn

WIDTH = 512
LAYERS = 6
HEADS = 8
VOCABULARY = 51865
POSITIONS = 224
FRAMES = 1500
HEAD = WIDTH // HEADS
EMBED = LAYERS * WIDTH
STEP = 12  # the cache position of the step that is exported


class Layer(nn.Module):
    def __init__(self):
        super().__init__()
        self.ln1, self.ln2, self.ln3 = nn.LayerNorm(WIDTH), nn.LayerNorm(WIDTH), nn.LayerNorm(WIDTH)
        self.q, self.k, self.v, self.o = (nn.Linear(WIDTH, WIDTH) for _ in range(4))
        self.cq, self.ck, self.cv, self.co = (nn.Linear(WIDTH, WIDTH) for _ in range(4))
        self.up, self.down = nn.Linear(WIDTH, 4 * WIDTH), nn.Linear(4 * WIDTH, WIDTH)


class DecoderStep(nn.Module):
    def __init__(self):
        super().__init__()
        self.tokens = nn.Embedding(VOCABULARY, WIDTH)
        self.positions = nn.Embedding(POSITIONS, WIDTH)
        self.layers = nn.ModuleList(Layer() for _ in range(LAYERS))
        self.ln = nn.LayerNorm(WIDTH)

    def forward(self, input_ids, cache_length, key_cache, value_cache, kv_cache_update_mask, encoder_output_embeds,
                decoder_key_padding_mask):
        x = self.tokens(input_ids.long()) + self.positions(cache_length.long())  # [1, W]
        encoder = encoder_output_embeds.float().reshape(WIDTH, FRAMES).transpose(0, 1)  # [F, W]
        keys_cached = key_cache.float().reshape(LAYERS, WIDTH, POSITIONS)
        values_cached = value_cache.float().reshape(LAYERS, WIDTH, POSITIONS)
        update = kv_cache_update_mask.float()  # [1, P]: one-hot at the current position
        padding = decoder_key_padding_mask.float()  # [1, P]
        scale = 1.0 / math.sqrt(HEAD)
        key_updates, value_updates, alignment = [], [], None
        for index, layer in enumerate(self.layers):
            h = layer.ln1(x)
            q, k, v = layer.q(h), layer.k(h), layer.v(h)
            keys = keys_cached[index] * (1 - update) + k.transpose(0, 1) * update  # [W, P]
            values = values_cached[index] * (1 - update) + v.transpose(0, 1) * update
            scores = torch.matmul(q.reshape(HEADS, 1, HEAD), keys.reshape(HEADS, HEAD, POSITIONS)) * scale + padding
            weights = torch.softmax(scores, dim=-1)  # [H, 1, P]
            context = torch.matmul(values.reshape(HEADS, HEAD, POSITIONS), weights.transpose(1, 2)).reshape(1, WIDTH)
            x = x + layer.o(context)

            h = layer.ln2(x)
            cq = layer.cq(h).reshape(HEADS, 1, HEAD)
            ck = layer.ck(encoder).reshape(FRAMES, HEADS, HEAD).permute(1, 2, 0)  # [H, D, F]
            cv = layer.cv(encoder).reshape(FRAMES, HEADS, HEAD).permute(1, 0, 2)  # [H, F, D]
            cross = torch.softmax(torch.matmul(cq, ck) * scale, dim=-1)  # [H, 1, F]
            x = x + layer.co(torch.matmul(cross, cv).reshape(1, WIDTH))
            if index >= LAYERS // 2:  # the alignment heads: the upper half's cross-attention, averaged
                mean = cross.mean(dim=0)
                alignment = mean if alignment is None else alignment + mean

            x = x + layer.down(nn.functional.gelu(layer.up(layer.ln3(x))))
            key_updates.append(k)
            value_updates.append(v)
        logits = torch.matmul(self.ln(x), self.tokens.weight.transpose(0, 1))
        return (logits.reshape(1, 1, VOCABULARY).half(), torch.cat(key_updates, dim=1).reshape(1, EMBED, 1, 1).half(),
                torch.cat(value_updates, dim=1).reshape(1, EMBED, 1, 1).half(),
                (alignment / (LAYERS - LAYERS // 2)).reshape(1, FRAMES).half())


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    torch.manual_seed(7)
    model = DecoderStep().eval()
    update = torch.zeros(1, POSITIONS, dtype=torch.int32)
    update[0, STEP] = 1
    padding = torch.full((1, POSITIONS), -10000.0)
    padding[0, :STEP + 1] = 0
    inputs = {
        "input_ids": torch.tensor([440], dtype=torch.int32),
        "cache_length": torch.tensor([STEP], dtype=torch.int32),
        "key_cache": (torch.randn(1, EMBED, 1, POSITIONS) * 0.5).half(),
        "value_cache": (torch.randn(1, EMBED, 1, POSITIONS) * 0.5).half(),
        "kv_cache_update_mask": update,
        "encoder_output_embeds": torch.randn(1, WIDTH, 1, FRAMES).half(),
        "decoder_key_padding_mask": padding.half(),
    }
    names = list(inputs)
    outputs = ["logits", "key_cache_updates", "value_cache_updates", "alignment_heads_weights"]
    with torch.no_grad():
        reference = model(*inputs.values())
        torch.onnx.export(model, tuple(inputs.values()), os.path.join(folder, "decoder_step.onnx"), input_names=names,
                          output_names=outputs, opset_version=17)
    description = {}
    for name, value in inputs.items():
        kind = {torch.int32: "int32", torch.float16: "float16"}[value.dtype]
        file = name + ".bin"
        value.numpy().tofile(os.path.join(folder, file))
        description[name] = {"type": kind, "shape": list(value.shape), "file": file}
    with open(os.path.join(folder, "inputs.json"), "w") as out:
        json.dump(description, out, indent=1)
    reference[0].float().numpy().tofile(os.path.join(folder, "logits.f32"))
    reference[3].float().numpy().tofile(os.path.join(folder, "alignment.f32"))


if __name__ == "__main__":
    main()
