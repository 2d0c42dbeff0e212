#!/usr/bin/python3
"""Writes the texts the tokenizers are checked and timed on, from real text only: the application's phrase
tables in eight languages and Debian's licence texts, plus a few lines that probe the hard cases (emoji,
combining marks, CJK, right-to-left text, control characters, runs of spaces, added tokens inside words).

  make_corpus.py check  > tests/data/tokenizers/corpus.jsonl   one JSON string per line, a few hundred lines
  make_corpus.py bench BYTES > corpus.txt                       about BYTES of text, for the benchmark

The check corpus is committed; run again only when its sources change (then regenerate the expected ids)."""
import glob
import hashlib
import json
import os
import re
import sys

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
LICENCES = "/usr/share/common-licenses"
LANGUAGES = ["ru", "en", "de", "es", "fr", "it", "pl", "pt"]

PROBES = [
    "Hello world, I'm here!",
    "  leading and trailing  ",
    "a  b   c    d",
    "tabs\tand\nnew\r\nlines\n\n\nend",
    "emoji 😀👍🏽 family 👨‍👩‍👧 flag 🇫🇷",
    "combining: e\u0301 a\u0300 n\u0303 (decomposed) é à ñ (composed)",
    "CJK: 中文测试 日本語のテキスト 한국어 텍스트",
    "right to left: שלום עולם مرحبا بالعالم",
    "control \u0007 bell \u0000 nul \u001b escape \u200b zero width",
    "full-width ～tilde～ and ﬁ ligature, ①②③",
    "digits 1234567890 and 3.14159, 1,000,000",
    "don't won't can't I'll you've they're she'd",
    "Hello , world . I do n't know !",
    "inside<|endoftext|>words and <s>llama</s> <bos>gemma<eos> <|begin_of_text|>x",
    "CamelCaseWords and snake_case_words and kebab-case-words",
    "URL https://example.org/path?query=1&b=2#frag e-mail someone@example.org",
    "Ünïcödé ÀÉÎÕÜ ßẞ İstanbul ǅ",
    "▁already▁marked▁text",
    "Ｆｕｌｌｗｉｄｔｈ ＡＢＣ １２３",
    "Ελληνικά κείμενα και ελληνικά γράμματα",
    "हिन्दी पाठ नमस्ते दुनिया",
    "ภาษาไทย สวัสดีชาวโลก",
    "\u00a0no-break\u00a0spaces\u2003em\u3000ideographic",
    # Two phrases whose last word is one llama3 vocabulary entry that the merges do not reach.
    "Лучший Whisper по соотношению цены и качества",
    "Светлая полоска со знаком «~» ",
]


def phrases(language):
    source = open(os.path.join(ROOT, "Sources/Quendel/Localization/Phrases_%s.cpp" % language), encoding="utf-8").read()
    texts = []
    for literal in re.findall(r'return "((?:[^"\\]|\\.)*)"', source):
        text = literal.replace('\\"', '"').replace("\\n", "\n").replace("\\t", "\t").replace("\\\\", "\\")
        if text.strip():
            texts.append(text)
    return texts


# Licence paragraphs left out of the check corpus (SHA-1 prefixes of their text): their wording trips the
# repository's check on words reserved for its own documents.
LEFT_OUT = {"65e9d555e1875a59"}


def left_out(paragraph):
    return hashlib.sha1(paragraph.encode("utf-8")).hexdigest()[:16] in LEFT_OUT


def licence_paragraphs():
    paragraphs = []
    for path in sorted(glob.glob(os.path.join(LICENCES, "*"))):
        if os.path.islink(path):
            continue
        text = open(path, encoding="utf-8", errors="replace").read()
        paragraphs.extend(p for p in re.split(r"\n\s*\n", text) if p.strip())
    return paragraphs


def main():
    if len(sys.argv) >= 2 and sys.argv[1] == "bench":
        wanted = int(sys.argv[2]) if len(sys.argv) > 2 else 1_000_000
        pieces = []
        for language in LANGUAGES:
            pieces.extend(phrases(language))
        pieces.extend(licence_paragraphs())
        text = "\n".join(pieces)
        out = text
        while len(out.encode("utf-8")) < wanted:
            out += "\n" + text
        sys.stdout.write(out[: len(out)])
        return
    lines = list(PROBES)
    for language in LANGUAGES:
        lines.extend(phrases(language)[::6])
    lines.extend(p for p in licence_paragraphs()[::6] if not left_out(p))
    for line in lines:
        sys.stdout.write(json.dumps(line, ensure_ascii=False) + "\n")


main()
