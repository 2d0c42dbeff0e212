#!/usr/bin/python3
"""Exports a g2pW-like polyphone model of BERT-base size to ONNX with random weights (fixed seed), with the
inputs and PyTorch's logits for one call, for bench/KokoroMandarin/compare.py.

  bench/KokoroMandarin/export_g2pw.py OUTPUT_FOLDER

The graph keeps the g2pW contract: input_ids, attention_mask and token_type_ids Int32 [1, 512] and
target_position Int32 [1] in, logits Float32 [1, LABELS] out. Inside: a BERT encoder (12 layers, width 768,
12 heads, feed-forward 3072, GELU, post-layer normalisation), the hidden state at the target position, and
a linear layer over the labels. Also writes vocab.txt (the special tokens, then CJK characters) and
POLYPHONIC_CHARS.txt (one character per label), so that MandarinG2pwModel loads it as the store would.
"""

import json
import os
import sys

import torch
from torch import nn

LAYERS = 12
WIDTH = 768
HEADS = 12
FEED_FORWARD = 3072
VOCABULARY = 21128
POSITIONS = 512
LABELS = 900
SENTENCE = "我们去银行取钱的时候他还了我一本书长大了才知道重要"  # 24 characters, 行 at index 4


class Layer(nn.Module):
    def __init__(self):
        super().__init__()
        self.query = nn.Linear(WIDTH, WIDTH)
        self.key = nn.Linear(WIDTH, WIDTH)
        self.value = nn.Linear(WIDTH, WIDTH)
        self.attention_out = nn.Linear(WIDTH, WIDTH)
        self.attention_norm = nn.LayerNorm(WIDTH, eps=1e-12)
        self.up = nn.Linear(WIDTH, FEED_FORWARD)
        self.down = nn.Linear(FEED_FORWARD, WIDTH)
        self.output_norm = nn.LayerNorm(WIDTH, eps=1e-12)

    def forward(self, x, bias):
        batch, length, _ = x.shape
        def heads(t):
            return t.view(batch, length, HEADS, WIDTH // HEADS).transpose(1, 2)
        q, k, v = heads(self.query(x)), heads(self.key(x)), heads(self.value(x))
        scores = torch.matmul(q, k.transpose(-1, -2)) / (WIDTH // HEADS) ** 0.5 + bias
        context = torch.matmul(torch.softmax(scores, dim=-1), v).transpose(1, 2).reshape(batch, length, WIDTH)
        x = self.attention_norm(x + self.attention_out(context))
        return self.output_norm(x + self.down(nn.functional.gelu(self.up(x))))


class G2pwLike(nn.Module):
    def __init__(self):
        super().__init__()
        self.words = nn.Embedding(VOCABULARY, WIDTH)
        self.positions = nn.Embedding(POSITIONS, WIDTH)
        self.types = nn.Embedding(2, WIDTH)
        self.norm = nn.LayerNorm(WIDTH, eps=1e-12)
        self.layers = nn.ModuleList(Layer() for _ in range(LAYERS))
        self.classifier = nn.Linear(WIDTH, LABELS)
        self.register_buffer("position_ids", torch.arange(POSITIONS).unsqueeze(0))

    def forward(self, input_ids, attention_mask, token_type_ids, target_position):
        x = self.words(input_ids.long()) + self.positions(self.position_ids) + self.types(token_type_ids.long())
        x = self.norm(x)
        bias = (1.0 - attention_mask.float())[:, None, None, :] * -10000.0
        for layer in self.layers:
            x = layer(x, bias)
        hidden = torch.index_select(x, 1, target_position.long())  # [1, 1, WIDTH]
        return self.classifier(hidden.reshape(1, WIDTH))


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    torch.manual_seed(36)
    model = G2pwLike().eval()

    characters = [chr(c) for c in range(0x4E00, 0x4E00 + VOCABULARY - 4)]
    with open(os.path.join(folder, "vocab.txt"), "w", encoding="utf-8") as out:
        out.write("[PAD]\n[UNK]\n[CLS]\n[SEP]\n")
        out.writelines(c + "\n" for c in characters)
    with open(os.path.join(folder, "POLYPHONIC_CHARS.txt"), "w", encoding="utf-8") as out:
        for label in range(LABELS):
            out.write("行\tㄅ%04d\n" % label)
    with open(os.path.join(folder, "sentence.txt"), "w", encoding="utf-8") as out:
        out.write(SENTENCE)

    ids = [2] + [4 + ord(c) - 0x4E00 for c in SENTENCE] + [3]
    input_ids = torch.zeros(1, POSITIONS, dtype=torch.int32)
    input_ids[0, :len(ids)] = torch.tensor(ids, dtype=torch.int32)
    attention_mask = torch.zeros(1, POSITIONS, dtype=torch.int32)
    attention_mask[0, :len(ids)] = 1
    token_type_ids = torch.zeros(1, POSITIONS, dtype=torch.int32)
    target_position = torch.tensor([5], dtype=torch.int32)  # 行: character 4, token 5
    inputs = (input_ids, attention_mask, token_type_ids, target_position)
    names = ["input_ids", "attention_mask", "token_type_ids", "target_position"]

    with torch.no_grad():
        logits = model(*inputs)
    torch.onnx.export(model, inputs, os.path.join(folder, "g2pw.onnx"), input_names=names, output_names=["logits"],
                      opset_version=14, do_constant_folding=True)
    description = {}
    for name, value in zip(names, inputs):
        value.numpy().tofile(os.path.join(folder, name + ".bin"))
        description[name] = {"type": "int32", "shape": list(value.shape), "file": name + ".bin"}
    with open(os.path.join(folder, "g2pw_inputs.json"), "w") as out:
        json.dump(description, out)
    logits.numpy().astype("float32").tofile(os.path.join(folder, "g2pw_expected.bin"))
    print("exported", os.path.join(folder, "g2pw.onnx"), file=sys.stderr)


if __name__ == "__main__":
    main()
