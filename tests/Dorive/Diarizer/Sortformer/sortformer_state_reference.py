#!/usr/bin/python3
"""A plain NumPy model of the streaming Sortformer state update, and the cases the C++ tests compare with it.

    sortformer_state_reference.py OUTPUT_FOLDER

Writes OUTPUT_FOLDER/state_reference.json:
  "compressions": random speaker caches of 219 frames x 4 speakers with the scores, the disabled scores, the
                  boosted scores and the chosen rows and silence flags of the default preset;
  "stream":       a sequence of random chunks with the model's predictions for cache, FIFO and chunk rows, and
                  after every update the confirmed and tentative rows, the FIFO and cache lengths, the first
                  embedding value of every cache row (it carries the frame number), the cache's predictions,
                  the silence mean and the silent-frame count.
Embeddings are not written: frame g's embedding is embedding(g) below, computed the same way by the tests.
"""
import json
import os
import sys

import numpy as np

F32 = np.float32
SPEAKERS = 4
DIMS = 512
MAX_INDEX = 99999
LN2 = F32(np.log(2.0))

# The default preset.
CONFIG = {
    "chunkLen": 6, "fifoLen": 40, "spkcacheLen": 188, "spkcacheUpdatePeriod": 31, "silFrames": 3,
    "silenceThreshold": F32(0.2), "predScoreThreshold": F32(0.25), "scoresBoostLatest": F32(0.05),
    "strongBoostRate": F32(0.75), "weakBoostRate": F32(1.5), "minPosScoresRate": F32(0.5),
}


def embedding(frame):
    """Frame `frame`'s embedding: its number first, then values that differ from frame to frame."""
    d = np.arange(DIMS, dtype=np.int64)
    values = ((frame * 7 + d * 13) % 101).astype(F32) / F32(101)
    values[0] = F32(frame)
    return values


def log_pred_scores(preds, theta):
    a = np.log(np.maximum(preds, theta))
    b = np.log(F32(1) + -np.minimum(np.maximum(preds, F32(0)), F32(1) - theta))
    total = np.zeros(preds.shape[0], dtype=F32)
    for s in range(preds.shape[1]):  # summed in speaker order, like the SDK
        total = total + b[:, s]
    return (a - b + total[:, None]) + LN2


def disable_low_scores(preds, scores, min_pos):
    scores = scores.copy()
    positive = ((preds > 0.5) & (scores > 0)).sum(axis=0)
    scores[preds <= 0.5] = -np.inf
    doubtful = (preds > 0.5) & (scores <= 0) & (positive[None, :] >= min_pos)
    scores[doubtful] = -np.inf
    return scores


def boost_top_k(scores, k, scale):
    scores = scores.copy()
    for s in range(scores.shape[1]):
        column = scores[:, s]
        candidates = np.flatnonzero(column != -np.inf)
        order = candidates[np.argsort(-column[candidates], kind="stable")][:k]
        scores[order, s] = scores[order, s] + F32(scale) * LN2
    return scores


def top_k_indices(scores, k, sil_frames):
    frames = scores.shape[0]
    flat = scores.T.reshape(-1)  # speaker-major: index s * frames + t
    assert flat.size <= MAX_INDEX
    m = min(flat.size, k)
    kept = np.argsort(-flat, kind="stable")[:m]
    entries = np.full(k, MAX_INDEX, dtype=np.int64)
    entries[:m] = np.where(flat[kept] == -np.inf, MAX_INDEX, kept)
    entries.sort()
    disabled = entries == MAX_INDEX
    frame = np.where(disabled, 0, entries % frames)
    disabled = disabled | (frame >= frames - sil_frames)
    return np.where(disabled, 0, frame), disabled


def compress(cache, cache_preds, mean_silence, config):
    frames = cache_preds.shape[0]
    keep = config["spkcacheLen"]
    sil = config["silFrames"]
    quota = F32(keep // SPEAKERS - sil)
    strong = int(quota * config["strongBoostRate"])
    weak = int(quota * config["weakBoostRate"])
    min_pos = int(quota * config["minPosScoresRate"])
    scores = log_pred_scores(cache_preds, config["predScoreThreshold"])
    disabled = disable_low_scores(cache_preds, scores, min_pos)
    boosted = disabled.copy()
    boosted[keep:, :] = boosted[keep:, :] + config["scoresBoostLatest"]
    if strong >= 1:
        boosted = boost_top_k(boosted, min(strong, frames), 2)
    if weak >= 1:
        boosted = boost_top_k(boosted, min(weak, frames), 1)
    padded = np.concatenate([boosted, np.full((sil, SPEAKERS), np.inf, dtype=F32)])
    indices, off = top_k_indices(padded, keep, sil)
    new_cache = np.where(off[:, None], mean_silence[None, :], cache[indices])
    new_preds = np.where(off[:, None], F32(0), cache_preds[indices])
    return new_cache.astype(F32), new_preds.astype(F32), {
        "scores": scores, "disabled": disabled, "boosted": boosted, "indices": indices, "isDisabled": off}


class State:
    def __init__(self):
        self.cache = np.zeros((0, DIMS), dtype=F32)
        self.cache_preds = None
        self.fifo = np.zeros((0, DIMS), dtype=F32)
        self.fifo_preds = None
        self.mean_silence = np.zeros(DIMS, dtype=F32)
        self.silent = 0


def update_silence(state, embs, preds, config):
    for i in range(embs.shape[0]):
        total = F32(0)
        for s in range(SPEAKERS):
            total = F32(total + preds[i, s])
        if total < config["silenceThreshold"]:
            count = F32(state.silent)
            state.mean_silence = (state.mean_silence * count + embs[i]) / (count + F32(1))
            state.silent += 1


def streaming_update(state, chunk, preds, left, right, config):
    c, phi = state.cache.shape[0], state.fifo.shape[0]
    if phi > 0:
        state.fifo_preds = preds[c:c + phi]
    core = chunk.shape[0] - left - right
    core_embs = chunk[left:left + core]
    start = c + phi + left
    confirmed = preds[start:start + core]
    tentative = preds[start + core:start + core + right]
    state.fifo = np.concatenate([state.fifo, core_embs])
    state.fifo_preds = confirmed if state.fifo_preds is None else np.concatenate([state.fifo_preds, confirmed])
    if state.fifo.shape[0] > config["fifoLen"]:
        length = state.fifo.shape[0]
        pop = min(length, max(config["spkcacheUpdatePeriod"], length - config["fifoLen"]))
        popped, popped_preds = state.fifo[:pop], state.fifo_preds[:pop]
        update_silence(state, popped, popped_preds, config)
        state.fifo, state.fifo_preds = state.fifo[pop:], state.fifo_preds[pop:]
        state.cache = np.concatenate([state.cache, popped])
        if state.cache_preds is not None:
            state.cache_preds = np.concatenate([state.cache_preds, popped_preds])
        if state.cache.shape[0] > config["spkcacheLen"]:
            if state.cache_preds is None:
                state.cache_preds = np.concatenate([preds[:c], popped_preds])
            state.cache, state.cache_preds, _ = compress(state.cache, state.cache_preds, state.mean_silence, config)
    return confirmed, tentative


def random_preds(rng, frames):
    """Speaker probabilities with turns: each speaker is on or off for a while, with noise."""
    on = rng.random(SPEAKERS) < 0.4
    rows = []
    for _ in range(frames):
        flip = rng.random(SPEAKERS) < 0.15
        on = np.where(flip, ~on, on)
        level = np.where(on, 0.85, 0.03) + rng.normal(0, 0.1, SPEAKERS)
        rows.append(np.clip(level, 0, 1))
    return np.asarray(rows, dtype=F32)


def floats(array):
    return [float(x) for x in np.asarray(array, dtype=F32).reshape(-1)]


def compression_cases(rng, count):
    cases = []
    for _ in range(count):
        frames = 219
        preds = random_preds(rng, frames)
        if rng.random() < 0.3:
            preds[:, rng.integers(SPEAKERS)] = F32(0.05)  # a speaker who never speaks
        cache = np.stack([embedding(f) for f in range(frames)])
        mean_silence = embedding(1000)
        _, _, parts = compress(cache, preds, mean_silence, CONFIG)
        cases.append({
            "preds": floats(preds),
            "scores": floats(parts["scores"]),
            "disabled": [None if x == -np.inf else float(x) for x in parts["disabled"].reshape(-1)],
            "boosted": [None if x == -np.inf else float(x) for x in parts["boosted"].reshape(-1)],
            "indices": [int(x) for x in parts["indices"]],
            "isDisabled": [bool(x) for x in parts["isDisabled"]],
        })
    return cases


def stream_case(rng, chunks):
    state = State()
    frame = 0  # the next new frame's number
    steps = []
    for index in range(chunks):
        left = 0 if index == 0 else 1
        right = 7
        core = 6
        # The chunk's frames: left context (already seen), the core, the look-ahead.
        numbers = list(range(frame - left, frame + core + right))
        chunk = np.stack([embedding(g) for g in numbers])
        c, phi = state.cache.shape[0], state.fifo.shape[0]
        preds = random_preds(rng, c + phi + len(numbers))
        confirmed, tentative = streaming_update(state, chunk, preds, left, right, CONFIG)
        frame += core
        steps.append({
            "firstFrame": numbers[0], "frames": len(numbers), "left": left, "right": right,
            "preds": floats(preds), "confirmed": floats(confirmed), "tentative": floats(tentative),
            "fifoLength": int(state.fifo.shape[0]), "spkcacheLength": int(state.cache.shape[0]),
            "cacheFirstValues": floats(state.cache[:, 0]),
            "cachePreds": None if state.cache_preds is None else floats(state.cache_preds),
            "meanSilence": floats(state.mean_silence), "silenceFrameCount": state.silent,
        })
    return steps


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    rng = np.random.default_rng(25105)
    document = {"compressions": compression_cases(rng, 12), "stream": stream_case(rng, 90)}
    staging = os.path.join(folder, "state_reference.json.tmp%d" % os.getpid())
    with open(staging, "w") as file:
        json.dump(document, file)
    os.replace(staging, os.path.join(folder, "state_reference.json"))


if __name__ == "__main__":
    main()
