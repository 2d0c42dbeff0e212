#!/usr/bin/python3
"""Writes the three-speaker conversation used by the diarization and voice-activity tests, and reference values.

    make_conversation.py OUTPUT_FOLDER

Three espeak-ng voices speak a scripted meeting of about a minute (pauses between turns, one overlap). Each
voice is band-limited by sox to a band of its own, so that small fixed filter banks can tell the speakers apart,
and the tracks are mixed at 16 kHz. Written into the folder:
  conversation.wav           the mix, 16 kHz mono 16-bit
  track_<speaker>.wav        each speaker's isolated track, same length
  reference.json             {"segments": [{"speaker", "start", "end"}...], "duration"}: each track's speech from
                             its own frame energy
  hungarian_cases.json       random cost matrices with SciPy's optimal total cost
  der_cases.json             random annotation pairs with the DER parts of a NumPy frame implementation
"""
import json
import os
import subprocess
import sys
import tempfile
import wave

import numpy as np
from scipy.optimize import linear_sum_assignment

RATE = 16000
VOICES = {
    # speaker: (espeak-ng voice, pitch, words per minute, band in Hz)
    "A": ("en-us+m3", 35, 150, (150, 650)),
    "B": ("en+f3", 60, 160, (1000, 1900)),
    "C": ("en-gb-scotland+m1", 50, 155, (2600, 4600)),
}
# (speaker, gap in seconds after the previous turn's end, text). A negative gap starts the turn before the
# previous one ends: the one overlap of the conversation.
SCRIPT = [
    ("A", 0.6, "Good morning everyone, thank you for joining the weekly planning meeting."),
    ("B", 1.2, "Thanks. I finished the report on the storage system and sent it round yesterday."),
    ("C", 1.3, "I read it last night. The numbers on the backup window look much better now."),
    ("A", 1.2, "Good. Can we move the migration to the second week of next month?"),
    ("B", 1.4, "That should work, as long as the test servers are ready by then."),
    ("C", -1.6, "They will be, I ordered them on Monday."),
    ("A", 1.3, "Perfect. Then the only open question is the budget for the training."),
    ("C", 1.2, "I can prepare two options with different costs before Friday."),
    ("B", 1.5, "Please include the travel costs for the second team as well."),
    ("C", 1.3, "And I will book the large room, since the small one is taken on Thursday."),
    ("B", 1.2, "Great, then I will send the agenda around on Wednesday morning."),
    ("A", 1.2, "Thank you all. Let us meet again next week at the same time."),
]


def run(command):
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def read_wav(path):
    with wave.open(path, "rb") as file:
        assert file.getsampwidth() == 2 and file.getnchannels() == 1 and file.getframerate() == RATE
        return np.frombuffer(file.readframes(file.getnframes()), dtype="<i2").astype(np.float64) / 32768.0


def write_wav(path, samples):
    data = np.clip(np.round(samples * 32767.0), -32768, 32767).astype("<i2")
    with wave.open(path, "wb") as file:
        file.setnchannels(1)
        file.setsampwidth(2)
        file.setframerate(RATE)
        file.writeframes(data.tobytes())


def utterance(speaker, text, folder, index):
    voice, pitch, speed, (low, high) = VOICES[speaker]
    raw = os.path.join(folder, f"raw{index}.wav")
    shaped = os.path.join(folder, f"utt{index}.wav")
    run(["espeak-ng", "-v", voice, "-p", str(pitch), "-s", str(speed), "-w", raw, text])
    run(["sox", raw, "-r", str(RATE), "-c", "1", "-b", "16", shaped, "sinc", f"{low}-{high}", "gain", "-n", "-6"])
    samples = read_wav(shaped)
    # espeak-ng pads each utterance with silence: trim it so the gaps of the script are the pauses.
    loud = np.flatnonzero(np.abs(samples) > 1e-3)
    return samples[loud[0]:loud[-1] + 1] if loud.size else samples


def reference_segments(track, speaker):
    """Speech of one isolated track: 10 ms frames above -40 dB of the track's loudest frame, gaps below 0.6 s
    bridged, stretches below 0.25 s dropped."""
    frame = RATE // 100
    frames = len(track) // frame
    energy = (track[: frames * frame].reshape(frames, frame) ** 2).mean(axis=1)
    active = energy > energy.max() * 1e-4
    segments = []
    start = None
    last = None
    for index in np.flatnonzero(active):
        if start is None:
            start = last = index
        elif index - last > 60:
            segments.append((start, last + 1))
            start = index
        last = index
    if start is not None:
        segments.append((start, last + 1))
    return [{"speaker": speaker, "start": a / 100.0, "end": b / 100.0} for a, b in segments if b - a >= 25]


def numpy_der(ref, hyp, step, collar):
    """The frame DER of the SDK written plainly in NumPy, with SciPy's assignment for the speaker mapping."""
    ref_labels = list(dict.fromkeys(s["speaker"] for s in ref))
    hyp_labels = list(dict.fromkeys(s["speaker"] for s in hyp))
    max_end = max([0.0] + [s["end"] for s in ref + hyp])
    frames = int(np.ceil(max_end / step)) + 1

    def activity(segments, labels):
        matrix = np.zeros((frames, max(len(labels), 1)), dtype=bool)
        for s in segments:
            if s["start"] < s["end"]:
                a = max(0, int(np.ceil(s["start"] / step - 0.5)))
                b = min(frames, int(np.ceil(s["end"] / step - 0.5)))
                if a < b:
                    matrix[a:b, labels.index(s["speaker"])] = True
        return matrix[:, : len(labels)]

    r, h = activity(ref, ref_labels), activity(hyp, hyp_labels)
    overlap = h.T.astype(np.int64) @ r.astype(np.int64)
    rows, cols = linear_sum_assignment(-overlap) if overlap.size else ([], [])
    mapping = {int(i): int(j) for i, j in zip(rows, cols) if overlap[i, j] > 0}
    scored = np.ones(frames, dtype=bool)
    if collar > 0:
        for s in ref:
            if s["start"] < s["end"]:
                for t in (s["start"], s["end"]):
                    a = max(0, int(np.floor((t - collar / 2) / step)))
                    b = min(frames, int(np.ceil((t + collar / 2) / step)))
                    scored[a:b] = False
    n_ref = r[scored].sum(axis=1)
    n_hyp = h[scored].sum(axis=1)
    correct = np.zeros(scored.sum(), dtype=np.int64)
    for i, j in mapping.items():
        correct += (h[scored, i] & r[scored, j]).astype(np.int64)
    miss = np.maximum(0, n_ref - n_hyp).sum() * step
    false_alarm = np.maximum(0, n_hyp - n_ref).sum() * step
    confusion = (np.minimum(n_ref, n_hyp) - correct).sum() * step
    total = n_ref.sum() * step
    der = (confusion + false_alarm + miss) / total if total > 0 else 0.0
    return {"der": der, "confusion": confusion, "falseAlarm": false_alarm, "miss": miss, "totalRefSpeech": total}


def random_annotation(rng, speakers, length):
    segments = []
    for _ in range(rng.integers(3, 12)):
        start = float(np.round(rng.uniform(0, length), 3))
        segments.append({"speaker": f"s{rng.integers(speakers)}", "start": start,
                         "end": float(np.round(start + rng.uniform(0.1, 6), 3))})
    return segments


def reference_cases(folder):
    rng = np.random.default_rng(20261212)
    hungarian = []
    for _ in range(40):
        n = int(rng.integers(1, 9))
        costs = rng.integers(-50, 200, size=(n, n))
        rows, cols = linear_sum_assignment(costs)
        hungarian.append({"n": n, "costs": costs.flatten().tolist(), "total": int(costs[rows, cols].sum())})
    with open(os.path.join(folder, "hungarian_cases.json"), "w") as file:
        json.dump(hungarian, file)
    der = []
    for index in range(30):
        ref = random_annotation(rng, 3, 40)
        hyp = random_annotation(rng, 4, 40)
        step, collar = (0.01, 0.0) if index % 2 == 0 else (0.02, 0.5)
        der.append({"ref": ref, "hyp": hyp, "frameStep": step, "collar": collar,
                    "expected": numpy_der(ref, hyp, step, collar)})
    with open(os.path.join(folder, "der_cases.json"), "w") as file:
        json.dump(der, file)


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    with tempfile.TemporaryDirectory() as work:
        placed = []
        cursor = 0.0
        for index, (speaker, gap, text) in enumerate(SCRIPT):
            samples = utterance(speaker, text, work, index)
            start = max(0.0, cursor + gap)
            placed.append((speaker, int(round(start * RATE)), samples))
            cursor = max(cursor, start + len(samples) / RATE)
        length = int(round((cursor + 1.0) * RATE))
        tracks = {speaker: np.zeros(length) for speaker in VOICES}
        for speaker, offset, samples in placed:
            tracks[speaker][offset:offset + len(samples)] += samples
        mix = sum(tracks.values())
        peak = np.abs(mix).max()
        scale = 0.9 / peak if peak > 0.9 else 1.0
        write_wav(os.path.join(folder, "conversation.wav"), mix * scale)
        segments = []
        for speaker, track in tracks.items():
            write_wav(os.path.join(folder, f"track_{speaker}.wav"), track * scale)
            segments += reference_segments(track, speaker)
        segments.sort(key=lambda s: (s["start"], s["speaker"]))
        with open(os.path.join(folder, "reference.json"), "w") as file:
            json.dump({"segments": segments, "duration": length / RATE,
                       "bands": {s: list(v[3]) for s, v in VOICES.items()}}, file, indent=1)
    reference_cases(folder)


if __name__ == "__main__":
    main()
