#!/bin/sh
# Writes a 2,000,000-bigram ARPA file and loads it five times each with our reader and libsphinxbase's
# ngram_model_read, printing wall time and peak memory of every run (GNU time). Usage:
#   bench/CustomVocabulary/compare_arpa_load.sh build/bench/CustomVocabulary/ArpaLoad [work folder]
set -eu
loader=$1
work=${2:-$(mktemp -d)}
file="$work/bigrams.arpa"
[ -f "$file" ] || "$loader" write "$file" 2000000
for run in 1 2 3 4 5; do
  for reader in ours sphinx; do
    /usr/bin/time -f "$reader run $run: %e s wall, %M KiB peak" "$loader" "$reader" "$file" >/dev/null 2>"$work/$reader.err" || true
    tail -n 1 "$work/$reader.err"
  done
done
