#!/usr/bin/python3
"""Encoding throughput of our SentencePiece encoder against spm_encode, on one model and one text.

  compare_tokenizer.py --build build [--bytes 1000000] [--rounds 5]

Makes about --bytes of real multilingual text (bench/Tokenizers/make_corpus.py), trains a 4000-piece unigram
model on it with spm_train (no normalisation, as the engine's tokenizer applies none), then times
PocketTtsTokenizerBench (Google Benchmark, whole corpus per iteration) and spm_encode over the same lines.
spm_encode's time is its wall time minus that of encoding one line, so process start-up and model loading
do not count against it. Prints MB/s for both and their ratio (ours / spm_encode)."""
import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def timed(command, stdin_path):
    with open(stdin_path, "rb") as stdin:
        start = time.perf_counter()
        subprocess.run(command, stdin=stdin, stdout=subprocess.DEVNULL, check=True)
        return time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--bytes", type=int, default=1000000)
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args()

    work = tempfile.mkdtemp(prefix="pocket-tokenizer-bench-")
    corpus = os.path.join(work, "corpus.txt")
    with open(corpus, "wb") as out:
        subprocess.run(["/usr/bin/python3", os.path.join(HERE, "..", "Tokenizers", "make_corpus.py"), "bench",
                        str(args.bytes)], stdout=out, check=True)
    subprocess.run(["spm_train", "--input=" + corpus, "--model_prefix=" + os.path.join(work, "tokenizer"),
                    "--vocab_size=4000", "--model_type=unigram", "--character_coverage=1.0",
                    "--normalization_rule_name=identity", "--remove_extra_whitespaces=false",
                    "--input_sentence_size=200000", "--minloglevel=2"], check=True)
    one_line = os.path.join(work, "one.txt")
    with open(corpus, encoding="utf-8") as src, open(one_line, "w", encoding="utf-8") as dst:
        dst.write(src.readline())
    size = os.path.getsize(corpus)

    bench = os.path.join(args.build, "bench", "PocketTTS", "PocketTtsTokenizerBench")
    result = subprocess.run([bench, "--inputs=" + work, "--benchmark_format=json",
                             "--benchmark_repetitions=%d" % args.rounds], capture_output=True, text=True, check=True)
    runs = [b for b in json.loads(result.stdout)["benchmarks"] if b.get("run_type") == "iteration"]
    ours = statistics.median(b["bytes_per_second"] for b in runs) / 1e6

    spm = ["spm_encode", "--model=" + os.path.join(work, "tokenizer.model"), "--output_format=id"]
    theirs_times = []
    for _ in range(args.rounds):
        theirs_times.append(timed(spm, corpus) - timed(spm, one_line))
    theirs = size / statistics.median(theirs_times) / 1e6
    print("corpus: %d bytes, %d lines" % (size, sum(1 for _ in open(corpus, encoding="utf-8"))))
    print("ours:       %.2f MB/s (median of %d)" % (ours, len(runs)))
    print("spm_encode: %.2f MB/s (median of %d, start-up subtracted)" % (theirs, args.rounds))
    print("ratio ours/spm_encode throughput: %.2f" % (ours / theirs))
    return 0


if __name__ == "__main__":
    sys.exit(main())
