#!/usr/bin/python3
"""Writes the English front end's benchmark input: 50 kB of English prose and a lexicon that holds every word
of it, spelled by espeak-ng, so that the front end runs on lexicon hits only.

  bench/Kokoro/prepare_front_end.py OUTPUT_FOLDER

The prose is Debian's copies of the GNU licences (base-files), with tokens holding digits removed so that
no number needs spelling and every word is in the lexicon. Files: corpus.txt and us_lexicon_cache.json
({"lower": {word: [phoneme characters]}, "caseSensitive": {}}).
"""

import concurrent.futures
import json
import os
import re
import subprocess
import sys

SOURCES = ["/usr/share/common-licenses/GPL-3", "/usr/share/common-licenses/GPL-2", "/usr/share/common-licenses/LGPL-3"]
SIZE = 50_000


def corpus():
    text = "\n".join(open(path, encoding="utf-8").read() for path in SOURCES)
    text = re.sub(r"\S*\d\S*", "", text)
    text = text.encode("ascii", "ignore").decode("ascii")
    cut = text[:SIZE]
    return cut[: cut.rfind("\n") + 1]


def spelled(word):
    output = subprocess.run(["espeak-ng", "-q", "-x", "--ipa", word], capture_output=True, text=True, check=True)
    return [c for c in output.stdout if not c.isspace()]


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    text = corpus()
    with open(os.path.join(folder, "corpus.txt"), "w", encoding="utf-8") as out:
        out.write(text)
    words = set()
    for token in re.findall(r"[A-Za-z][A-Za-z'\-]*", text):
        token = token.strip("'-").lower()
        if token:
            words.add(token)
            words.update(piece for piece in token.split("-") if piece)
    words = sorted(words)
    with concurrent.futures.ThreadPoolExecutor(max_workers=3) as pool:
        lexicon = dict(zip(words, pool.map(spelled, words)))
    with open(os.path.join(folder, "us_lexicon_cache.json"), "w", encoding="utf-8") as out:
        json.dump({"lower": lexicon, "caseSensitive": {}}, out, ensure_ascii=False)
    print(f"{len(text)} bytes of text, {len(lexicon)} words")


if __name__ == "__main__":
    main()
