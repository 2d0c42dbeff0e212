#!/usr/bin/python3
"""Trains a small Unigram vocabulary on real text with Debian's sentencepiece (spm_train) and writes it as tokenizer
files: tokenizer.json (Precompiled normalizer with the trained character map, then Strip and Replace of
space runs as sentencepiece removes extra white space, Metaspace, a template that ends
with </s>) and a tokenizer_config.json naming T5Tokenizer (the tests write the XLMRobertaTokenizer form).

  make_unigram.py TEXT_FILE OUT_FOLDER MODEL_PREFIX   writes OUT_FOLDER/tokenizer*.json and MODEL_PREFIX.model"""
import base64
import json
import os
import struct
import subprocess
import sys


def varint(data, at):
    value = shift = 0
    while True:
        byte = data[at]
        at += 1
        value |= (byte & 0x7F) << shift
        shift += 7
        if byte < 0x80:
            return value, at


def fields(data):
    """(number, wire type, value) of each field of one protobuf message."""
    at = 0
    while at < len(data):
        key, at = varint(data, at)
        number, wire = key >> 3, key & 7
        if wire == 0:
            value, at = varint(data, at)
        elif wire == 1:
            value, at = data[at:at + 8], at + 8
        elif wire == 2:
            length, at = varint(data, at)
            value, at = data[at:at + length], at + length
        elif wire == 5:
            value, at = data[at:at + 4], at + 4
        else:
            raise ValueError("unsupported wire type %d" % wire)
        yield number, wire, value


def read_model(path):
    """The pieces (text, score, type) and the precompiled character map of a sentencepiece model file."""
    pieces, charsmap = [], b""
    for number, _, value in fields(open(path, "rb").read()):
        if number == 1:
            piece, score, kind = "", 0.0, 1
            for n, _, v in fields(value):
                if n == 1:
                    piece = v.decode("utf-8")
                elif n == 2:
                    score = struct.unpack("<f", v)[0]
                elif n == 3:
                    kind = v
            pieces.append((piece, score, kind))
        elif number == 3:
            for n, _, v in fields(value):
                if n == 2:
                    charsmap = v
    return pieces, charsmap


def main():
    text_file, out, prefix = sys.argv[1], sys.argv[2], sys.argv[3]
    os.makedirs(out, exist_ok=True)
    subprocess.run(["spm_train", "--input=" + text_file, "--model_prefix=" + prefix, "--vocab_size=3000",
                    "--model_type=unigram", "--character_coverage=0.9995", "--unk_id=2", "--bos_id=-1", "--eos_id=1",
                    "--pad_id=0", "--minloglevel=2"], check=True)
    os.remove(prefix + ".vocab")
    pieces, charsmap = read_model(prefix + ".model")
    ids = {piece: index for index, (piece, _, _) in enumerate(pieces)}
    special = [(ids[p], p) for p in ("<pad>", "</s>", "<unk>")]
    metaspace = {"type": "Metaspace", "replacement": "\u2581", "add_prefix_space": True, "prepend_scheme": "always",
                 "split": True}
    definition = {
        "version": "1.0",
        "truncation": None,
        "padding": None,
        "added_tokens": [{"id": i, "content": p, "single_word": False, "lstrip": False, "rstrip": False,
                          "normalized": False, "special": True} for i, p in special],
        "normalizer": {"type": "Sequence", "normalizers": [
            {"type": "Precompiled", "precompiled_charsmap": base64.b64encode(charsmap).decode("ascii")},
            {"type": "Strip", "strip_left": True, "strip_right": True},
            {"type": "Replace", "pattern": {"Regex": " {2,}"}, "content": " "}]},
        "pre_tokenizer": metaspace,
        "post_processor": {"type": "TemplateProcessing",
                           "single": [{"Sequence": {"id": "A", "type_id": 0}}, {"SpecialToken": {"id": "</s>", "type_id": 0}}],
                           "pair": [{"Sequence": {"id": "A", "type_id": 0}}, {"SpecialToken": {"id": "</s>", "type_id": 0}},
                                    {"Sequence": {"id": "B", "type_id": 0}}, {"SpecialToken": {"id": "</s>", "type_id": 0}}],
                           "special_tokens": {"</s>": {"id": "</s>", "ids": [ids["</s>"]], "tokens": ["</s>"]}}},
        "decoder": metaspace,
        "model": {"type": "Unigram", "unk_id": ids["<unk>"], "vocab": [[p, s] for p, s, _ in pieces], "byte_fallback": False},
    }
    with open(os.path.join(out, "tokenizer.json"), "w", encoding="utf-8") as f:
        json.dump(definition, f, ensure_ascii=False, indent=1)
        f.write("\n")
    with open(os.path.join(out, "tokenizer_config.json"), "w", encoding="utf-8") as f:
        json.dump({"tokenizer_class": "T5Tokenizer", "eos_token": "</s>", "unk_token": "<unk>", "pad_token": "<pad>",
                   "clean_up_tokenization_spaces": False}, f, indent=2)
        f.write("\n")
    sys.stderr.write("Unigram: %d pieces\n" % len(pieces))


main()
