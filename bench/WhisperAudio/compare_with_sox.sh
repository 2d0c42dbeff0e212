#!/usr/bin/env bash
# Loads the same 10-minute 44.1 kHz stereo WAV as 16 kHz mono floats with the pipeline's loader and with sox,
# each as a whole process under /usr/bin/time, and streams a 2-hour file through the incremental loader.
# Usage: bench/WhisperAudio/compare_with_sox.sh <build folder>
set -euo pipefail
build="${1:?build folder}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# Tones that come and go (a tremolo), so that the chunker finds pauses.
sox -n -r 44100 -c 2 -b 16 "$work/ten-minutes.wav" synth 600 sine 440 sine 660 tremolo 0.4 100
sox -n -r 44100 -c 2 "$work/two-hours.flac" synth 7200 sine 440 sine 660 tremolo 0.4 100

echo "loader:"
/usr/bin/time -f "  %e s wall, %M KiB peak" "$build/bench/WhisperAudio/whisper_load_audio" "$work/ten-minutes.wav" >"$work/ours.f32"
echo "sox:"
/usr/bin/time -f "  %e s wall, %M KiB peak" sox "$work/ten-minutes.wav" -r 16000 -c 1 -t f32 - >"$work/sox.f32"
ls -l "$work/ours.f32" "$work/sox.f32" | awk '{print "  " $5 " bytes " $9}'

echo "incremental loading of two hours, 2 slots:"
"$build/bench/WhisperAudio/whisper_incremental_memory" "$work/two-hours.flac" 2
