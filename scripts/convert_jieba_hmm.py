#!/usr/bin/python3
"""Converts python3-jieba's HMM tables into the Mandarin segmenter's three table files, and optionally
writes a Han corpus with jieba's own HMM-only cut of it.

  scripts/convert_jieba_hmm.py OUTPUT_FOLDER [--corpus-lines N] [--corpus-bytes N] [--seed S]

Writes OUTPUT_FOLDER/jieba_hmm_start.bin (4 floats), jieba_hmm_trans.bin (16 floats, row-major from x to)
and jieba_hmm_emit.bin (20-byte records: code point, then the scores under begin, middle, end and single),
little-endian 32-bit floats in the state order begin, middle, end, single. jieba's scores are doubles; they
are narrowed to 32 bits (its -3.14e100 "impossible" becomes minus infinity). A character that jieba knows
under some states only gets -3.14e38 under the others, the score the segmenter gives unknown characters.

With --corpus-lines or --corpus-bytes it also writes corpus.txt (lines of Han characters only, words drawn
from jieba's dictionary by frequency with a fixed seed) and jieba_cut.txt (per line, the words of jieba's
HMM-only cut, jieba.finalseg.cut, separated by spaces). With --converted-tables jieba cuts with the
converted tables put in place of its own, so that the two segmenters see exactly the same numbers.
"""

import argparse
import itertools
import logging
import math
import os
import random
import re
import struct
import sys

import jieba
import jieba.finalseg as finalseg

STATES = "BMES"  # begin, middle, end, single: the segmenter's state order
MISSING_EMISSION = -3.14e38
HAN = re.compile("^[\u4e00-\u9fd5]+$")


def narrow(value):
    """The value as the nearest 32-bit float (read back as a Python float)."""
    if math.isinf(value) or abs(value) > 3.4028234663852886e38:
        return math.copysign(math.inf, value)
    return struct.unpack("<f", struct.pack("<f", value))[0]


def converted_tables():
    start = [narrow(finalseg.start_P.get(s, -math.inf)) for s in STATES]
    trans = [[narrow(finalseg.trans_P.get(a, {}).get(b, -math.inf)) for b in STATES] for a in STATES]
    characters = set()
    for s in STATES:
        characters.update(finalseg.emit_P[s].keys())
    emit = {}
    for character in characters:
        emit[character] = [narrow(finalseg.emit_P[s].get(character, MISSING_EMISSION)) for s in STATES]
    return start, trans, emit


def write_tables(folder, start, trans, emit):
    with open(os.path.join(folder, "jieba_hmm_start.bin"), "wb") as out:
        out.write(struct.pack("<4f", *start))
    with open(os.path.join(folder, "jieba_hmm_trans.bin"), "wb") as out:
        for row in trans:
            out.write(struct.pack("<4f", *row))
    with open(os.path.join(folder, "jieba_hmm_emit.bin"), "wb") as out:
        for character in sorted(emit, key=ord):
            out.write(struct.pack("<I4f", ord(character), *emit[character]))


def use_tables(start, trans, emit):
    """Puts the converted tables in place of jieba's own."""
    finalseg.start_P = dict(zip(STATES, start))
    finalseg.trans_P = {a: {b: trans[i][j] for j, b in enumerate(STATES) if not math.isinf(trans[i][j])}
                        for i, a in enumerate(STATES)}
    finalseg.emit_P = {s: {c: scores[i] for c, scores in emit.items()} for i, s in enumerate(STATES)}


def corpus(seed, lines, total_bytes):
    """Lines of 4-40 Han characters made of dictionary words drawn by frequency."""
    jieba.setLogLevel(logging.WARNING)
    jieba.dt.check_initialized()
    words = sorted(w for w, f in jieba.dt.FREQ.items() if f > 0 and HAN.match(w))
    cumulative = list(itertools.accumulate(jieba.dt.FREQ[w] for w in words))
    generator = random.Random(seed)
    result = []
    size = 0
    while (lines and len(result) < lines) or (total_bytes and size < total_bytes):
        length = generator.randint(4, 40)
        line = ""
        while len(line) < length:
            line += generator.choices(words, cum_weights=cumulative)[0]
        result.append(line)
        size += len(line.encode("utf-8")) + 1
    return result


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("output")
    parser.add_argument("--corpus-lines", type=int, default=0)
    parser.add_argument("--corpus-bytes", type=int, default=0)
    parser.add_argument("--seed", type=int, default=36)
    parser.add_argument("--converted-tables", action="store_true")
    arguments = parser.parse_args()
    os.makedirs(arguments.output, exist_ok=True)
    jieba.dt.tmp_dir = arguments.output

    start, trans, emit = converted_tables()
    write_tables(arguments.output, start, trans, emit)
    if arguments.corpus_lines or arguments.corpus_bytes:
        lines = corpus(arguments.seed, arguments.corpus_lines, arguments.corpus_bytes)
        if arguments.converted_tables:
            use_tables(start, trans, emit)
        with open(os.path.join(arguments.output, "corpus.txt"), "w", encoding="utf-8") as out:
            out.writelines(line + "\n" for line in lines)
        with open(os.path.join(arguments.output, "jieba_cut.txt"), "w", encoding="utf-8") as out:
            out.writelines(" ".join(finalseg.cut(line)) + "\n" for line in lines)
    print("converted %d emission characters into %s" % (len(emit), arguments.output), file=sys.stderr)


if __name__ == "__main__":
    main()
