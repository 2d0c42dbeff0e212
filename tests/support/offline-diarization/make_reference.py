#!/usr/bin/python3
"""Reference values for the offline clustering tests, computed with NumPy and SciPy.

    make_reference.py OUTPUT_FOLDER

Writes OUTPUT_FOLDER/reference.json with:
  linkage      unit vectors clustered in nested pairs (so centroid linkage has no inversion), SciPy's centroid
               linkage of them and its flat clusters (criterion "distance") at several thresholds; and random
               unit vectors with SciPy's merge tree alone
  vbx          small VBx problems (features, psi, initial labels, settings) with the gamma, pi and ELBO values of
               a NumPy implementation of the variational-Bayes equations
  kmeans       the seeded generator's raw and bounded draws and shuffles in Python integers, and whole k-means
               runs (single and with restarts) in plain Python floats
  assignment   score matrices of one chunk each with SciPy's maximum-total assignment (linear_sum_assignment)
"""
import json
import math
import os
import sys

import numpy as np
from scipy.cluster.hierarchy import fcluster, linkage
from scipy.optimize import linear_sum_assignment

MASK = (1 << 64) - 1
MULTIPLIER = 6364136223846793005
INCREMENT = 1442695040888963407
LARGEST = 1.7976931348623157e308


# ---- linkage ---------------------------------------------------------------------------------------------------

def hierarchical_unit_vectors(rng, levels, dimension, ratio, base):
    """2^levels unit vectors clustered in nested pairs whose spread grows by `ratio` per level, so every merge of
    centroid linkage lies higher than the ones before it (no inversion)."""
    count = 2 ** levels
    points = np.zeros((count, dimension))
    points[:, 0] = 1.0
    for level in range(levels):
        size = 2 ** (level + 1)
        for start in range(0, count, size):
            direction = rng.normal(size=dimension)
            direction /= np.linalg.norm(direction)
            step = base * ratio ** level * rng.uniform(0.8, 1.2) / 2
            points[start:start + size // 2] += step * direction
            points[start + size // 2:start + size] -= step * direction
    points += base * 0.05 * rng.normal(size=points.shape)
    points = points[rng.permutation(count)]
    return points / np.linalg.norm(points, axis=1, keepdims=True)


def tree_rows(tree):
    return [[int(min(r[0], r[1])), int(max(r[0], r[1])), float(r[2]), int(r[3])] for r in tree]


def linkage_cases():
    cases = []
    rng = np.random.default_rng(2024)
    for levels, dimension, ratio, base in [(4, 8, 3.0, 0.01), (6, 32, 3.0, 0.005), (7, 64, 2.5, 0.002)]:
        while True:
            points = hierarchical_unit_vectors(rng, levels, dimension, ratio, base)
            tree = linkage(points, method="centroid")
            if np.all(np.diff(tree[:, 2]) > 1e-9):  # merge heights rise: no inversion, no near tie
                break
        heights = tree[:, 2]
        middles = [(heights[i] + heights[i + 1]) / 2 for i in (len(heights) // 4, len(heights) // 2, len(heights) - 3)]
        thresholds = [0.0] + [float(m) for m in middles] + [2.0]
        cases.append({
            "points": points.tolist(),
            "tree": tree_rows(tree),
            "thresholds": thresholds,
            "flat": [fcluster(tree, t, criterion="distance").tolist() for t in thresholds],
        })
    # Random unit vectors: centroid linkage inverts often here, the merge tree is still SciPy's.
    points = rng.normal(size=(40, 16))
    points /= np.linalg.norm(points, axis=1, keepdims=True)
    cases.append({"points": points.tolist(), "tree": tree_rows(linkage(points, method="centroid")),
                  "thresholds": [], "flat": []})
    return cases


# ---- VBx -------------------------------------------------------------------------------------------------------

def vbx_core(features, phi, gamma, speakers, max_iterations, epsilon, fa, fb, init_smoothing):
    frames, dimension = features.shape
    gamma = gamma.copy()
    if init_smoothing >= 0:
        for t in range(frames):
            row = gamma[t] * init_smoothing
            row = np.exp(row - row.max())
            total = row.sum()
            gamma[t] = row / total if (total > 0 and math.isfinite(total)) else 1.0 / speakers
    for t in range(frames):
        total = gamma[t].sum()
        gamma[t] = gamma[t] / total if (total > 0 and math.isfinite(total)) else 1.0 / speakers
    pi = np.full(speakers, 1.0 / speakers)
    phi = np.maximum(phi, 1e-12)
    rho = features * np.sqrt(phi)
    g = -0.5 * ((features ** 2).sum(axis=1) + dimension * 1.8378770664093453)
    ratio = fa / fb
    previous = -LARGEST
    elbos = []
    for i in range(max_iterations):
        n = gamma.sum(axis=0)
        denominator = 1.0 + ratio * n[:, None] * phi[None, :]
        inv_l = np.where(denominator <= 1e-12, 1e12, 1.0 / denominator)
        alpha = ratio * inv_l * (gamma.T @ rho)
        q = ((alpha ** 2 + inv_l) * phi).sum(axis=1)
        log_p = fa * (rho @ alpha.T - 0.5 * q[None, :] + g[:, None])
        log_pi = np.log(np.maximum(pi, 1e-8))
        evidence = 0.0
        for t in range(frames):
            z = log_p[t] + log_pi
            m = z.max()
            e = np.exp(z - m)
            s = e.sum()
            if s > 0 and math.isfinite(s):
                gamma[t] = e / s
                evidence += m + math.log(s)
            else:
                gamma[t] = 1.0 / speakers
                evidence += m
        pi = gamma.sum(axis=0)
        total = pi.sum()
        pi = pi / total if (total > 0 and math.isfinite(total)) else np.full(speakers, 1.0 / speakers)
        elbo = evidence + (fb / 2.0) * (np.log(inv_l).sum() - inv_l.sum() - (alpha ** 2).sum() + dimension * speakers)
        elbos.append(float(elbo))
        if (i > 0 and abs(elbo - previous) < epsilon) or i + 1 == max_iterations:
            break
        previous = elbo
    return gamma, pi, elbos


def vbx_refine(features, labels, psi, max_iterations, epsilon, fa, fb):
    frames, dimension = features.shape
    phi = psi if len(psi) == dimension else np.ones(dimension)
    speakers = max(1, len(set(labels)))
    gamma = np.zeros((frames, speakers))
    if labels:
        for j, label in enumerate(labels):
            gamma[j, min(max(label, 0), speakers - 1)] = 1.0
    else:
        gamma[:, :] = 1.0 / speakers
    return vbx_core(features, phi, gamma, speakers, max_iterations, epsilon, fa, fb, 7.0)


def vbx_cases():
    rng = np.random.default_rng(7)
    cases = []
    rows = [
        # frames, dimension, true speakers, initial labels rule, psi length, iterations, tolerance, Fa, Fb
        ("three speakers", 45, 6, 3, "true", 6, 20, 1e-4, 0.07, 0.8),
        ("merged start", 36, 5, 2, "one", 5, 20, 1e-4, 0.3, 0.8),
        ("split start", 30, 4, 2, "four", 4, 20, 1e-4, 0.07, 0.8),
        ("psi fallback", 24, 8, 2, "true", 7, 20, 1e-4, 0.07, 0.8),
        ("no iterations", 20, 4, 2, "true", 4, 0, 1e-4, 0.07, 0.8),
        ("one iteration", 20, 4, 2, "true", 4, 1, 1e-4, 0.07, 0.8),
        ("gappy labels", 16, 4, 2, "gappy", 4, 20, 1e-4, 0.07, 0.8),
    ]
    for name, frames, dimension, speakers, rule, psi_length, iterations, tolerance, fa, fb in rows:
        centres = 3.0 * rng.normal(size=(speakers, dimension))
        truth = [t % speakers for t in range(frames)]
        features = centres[truth] + rng.normal(size=(frames, dimension))
        labels = {
            "true": truth,
            "one": [0] * frames,
            "four": [t % 4 for t in range(frames)],
            "gappy": [0 if label == 0 else 5 for label in truth],
        }[rule]
        psi = rng.uniform(0.5, 8.0, size=psi_length)
        gamma, pi, elbos = vbx_refine(features, labels, psi, iterations, tolerance, fa, fb)
        cases.append({
            "name": name, "features": features.tolist(), "labels": labels, "psi": psi.tolist(),
            "maxIterations": iterations, "tolerance": tolerance, "Fa": fa, "Fb": fb,
            "gamma": gamma.tolist(), "pi": pi.tolist(), "elbos": elbos,
        })
    return cases


# ---- k-means ---------------------------------------------------------------------------------------------------

class Generator:
    def __init__(self, seed):
        self.state = seed & MASK

    def next(self):
        self.state = (self.state * MULTIPLIER + INCREMENT) & MASK
        return self.state

    def bounded(self, upper):
        product = self.next() * upper
        low = product & MASK
        if low < upper:
            threshold = ((1 << 64) - upper) % upper
            while low < threshold:
                product = self.next() * upper
                low = product & MASK
        return product >> 64

    def shuffle(self, items):
        n = len(items)
        if n < 2:
            return
        for i in range(n - 1):
            r = self.bounded(n - i)
            items[i], items[i + r] = items[i + r], items[i]


def normalise(vectors):
    out = []
    for v in vectors:
        norm = math.sqrt(sum(x * x for x in v))
        out.append([x * (1.0 / norm) for x in v] if norm > 1e-10 else list(v))
    return out


def squared_distance(a, b):
    if len(a) != len(b):
        return LARGEST
    total = 0.0
    for x, y in zip(a, b):
        d = x - y
        total += d * d
    return total


def assign(points, centroids):
    labels = []
    for p in points:
        best, index = LARGEST, 0
        for c, centre in enumerate(centroids):
            d = squared_distance(p, centre)
            if d < best:
                best, index = d, c
        labels.append(index)
    return labels


def update(points, labels, k, dimension, generator):
    sums = [[0.0] * dimension for _ in range(k)]
    counts = [0] * k
    for p, c in zip(points, labels):
        counts[c] += 1
        for j in range(dimension):
            sums[c][j] += p[j]
    centroids = []
    for c in range(k):
        if counts[c] > 0:
            scale = 1.0 / counts[c]
            centroids.append([x * scale for x in sums[c]])
        else:
            centroids.append(list(points[generator.bounded(len(points))]) if points else [0.0] * dimension)
    return centroids


def kmeans(embeddings, clusters, max_iterations, seed):
    n = len(embeddings)
    if n == 0:
        return [], []
    dimension = len(embeddings[0])
    k = min(n, clusters)
    if dimension == 0 or k <= 0:
        return [0] * n, []
    if clusters >= n:
        return list(range(n)), [list(e) for e in embeddings]
    generator = Generator(seed)
    points = normalise(embeddings)
    order = list(range(n))
    generator.shuffle(order)
    centroids = [list(points[i]) for i in order[:k]]
    previous = [0] * n
    if max_iterations == 0:
        return previous, centroids
    iteration = 1
    while True:
        current = assign(points, centroids)
        if current == previous:
            return current, centroids
        centroids = update(points, current, k, dimension, generator)
        if iteration == max_iterations:
            return current, centroids
        previous = current
        iteration += 1


def kmeans_restarts(embeddings, clusters, max_iterations, restarts, base_seed):
    if clusters >= len(embeddings) or restarts < 2:
        return kmeans(embeddings, clusters, max_iterations, base_seed)
    points = normalise(embeddings)
    best, best_inertia = None, LARGEST
    for r in range(restarts):
        labels, centroids = kmeans(embeddings, clusters, max_iterations, (base_seed + r) & MASK)
        inertia = 0.0
        for p, c in zip(points, labels):
            if 0 <= c < len(centroids):
                inertia += squared_distance(p, centroids[c])
        if inertia < best_inertia:
            best, best_inertia = (labels, centroids), inertia
    return best if best is not None else kmeans(embeddings, clusters, max_iterations, base_seed)


def kmeans_reference():
    draws = []
    for seed in [0, 1, 12345, MASK]:
        g = Generator(seed)
        draws.append({"seed": str(seed), "values": [str(g.next()) for _ in range(5)]})
    bounded = []
    for seed, upper in [(0, 1), (3, 2), (99, 7), (5, 1000003), (11, (1 << 63) + 12345), (17, MASK)]:
        g = Generator(seed)
        bounded.append({"seed": str(seed), "upper": str(upper), "values": [str(g.bounded(upper)) for _ in range(8)],
                        "state": str(g.state)})
    shuffles = []
    for seed, n in [(42, 10), (0, 2), (7, 25)]:
        g = Generator(seed)
        items = list(range(n))
        g.shuffle(items)
        shuffles.append({"seed": str(seed), "count": n, "order": items})

    rng = np.random.default_rng(99)
    runs = []
    centres = rng.normal(size=(3, 5))
    blobs = (centres[[i % 3 for i in range(25)]] + 0.3 * rng.normal(size=(25, 5))).tolist()
    scattered = rng.normal(size=(30, 4)).tolist()
    duplicates = [[1.0, 0.0, 0.0]] * 4 + [[0.0, 1.0, 0.0], [0.0, 0.0, 1.0], [0.6, 0.8, 0.0]]
    for name, data, k, iterations, seed in [
        ("blobs", blobs, 3, 100, 7),
        ("scattered", scattered, 4, 100, 3),
        ("scattered one iteration", scattered, 4, 1, 3),
        ("duplicates", duplicates, 3, 100, 1),
    ]:
        labels, centroids = kmeans(data, k, iterations, seed)
        runs.append({"name": name, "embeddings": data, "clusters": k, "maxIterations": iterations,
                     "seed": seed, "labels": labels, "centroids": centroids})
    restarts = []
    for name, data, k, base in [("scattered", scattered, 4, 0), ("blobs", blobs, 2, 5)]:
        labels, centroids = kmeans_restarts(data, k, 100, 10, base)
        restarts.append({"name": name, "embeddings": data, "clusters": k, "baseSeed": base, "labels": labels,
                         "centroids": centroids})
    # An empty cluster after the first assignment: the refill draw comes from the same generator.
    refill = None
    for seed in range(200):
        g = Generator(seed)
        points = normalise(duplicates)
        order = list(range(len(points)))
        g.shuffle(order)
        first = assign(points, [points[i] for i in order[:3]])
        if len(set(first)) < 3 and first != [0] * len(points):
            labels, centroids = kmeans(duplicates, 3, 1, seed)
            refill = {"seed": seed, "labels": labels, "centroids": centroids}
            break
    return {"draws": draws, "bounded": bounded, "shuffles": shuffles, "runs": runs, "restarts": restarts,
            "refill": refill, "duplicates": duplicates}


# ---- assignment ------------------------------------------------------------------------------------------------

def assignment_cases():
    rng = np.random.default_rng(5)
    cases = []
    for rows, columns in [(1, 3), (2, 2), (2, 5), (3, 3), (3, 2), (3, 6)]:
        for _ in range(4):
            scores = rng.uniform(-1.0, 1.0, size=(rows, columns))
            r, c = linear_sum_assignment(scores, maximize=True)
            cases.append({"scores": scores.tolist(), "total": float(scores[r, c].sum()), "assigned": len(r)})
    return cases


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    document = {
        "linkage": linkage_cases(),
        "vbx": vbx_cases(),
        "kmeans": kmeans_reference(),
        "assignment": assignment_cases(),
    }
    # Renamed into place, so a test reading the folder never sees half a document.
    staging = os.path.join(folder, "reference.json.%d" % os.getpid())
    with open(staging, "w") as out:
        json.dump(document, out)
    os.replace(staging, os.path.join(folder, "reference.json"))


if __name__ == "__main__":
    main()
