#!/usr/bin/python3
"""Times SciPy's centroid linkage and a NumPy VBx refinement on the inputs the C++ benchmark wrote.

    clustering_peer.py linkage POINTS.f64 N D ROUNDS
    clustering_peer.py vbx FEATURES.f64 PSI.f64 LABELS.i64 T D S ITERATIONS ROUNDS

Inputs are raw little-endian arrays. Prints one JSON line: {"median_ms", ...}; for linkage also "peak_kib" (the
process's peak resident size) and "added_kib" (how far the first linkage raised it above the resident size before
it), and the last merge height; for vbx the last ELBO.
"""
import json
import resource
import sys
import time

import numpy as np
from scipy.cluster.hierarchy import linkage


def resident_kib():
    with open("/proc/self/statm") as file:
        return int(file.read().split()[1]) * resource.getpagesize() // 1024


def peak_kib():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss


def timed(rounds, body):
    times, result = [], None
    for _ in range(rounds):
        start = time.perf_counter()
        result = body()
        times.append((time.perf_counter() - start) * 1000.0)
    times.sort()
    return times[len(times) // 2], result


def run_linkage(path, n, d, rounds):
    points = np.fromfile(path, dtype="<f8").reshape(n, d)
    before = resident_kib()
    tree = linkage(points, method="centroid")
    added = peak_kib() - before
    median, tree = timed(rounds, lambda: linkage(points, method="centroid"))
    print(json.dumps({"median_ms": median, "peak_kib": peak_kib(), "added_kib": added, "last_height": float(tree[-1, 2])}))


def vbx(features, psi, labels, speakers, iterations, fa=0.07, fb=0.8, smoothing=7.0):
    """The variational-Bayes iterations over frames without transitions, vectorised over frames."""
    frames, dimension = features.shape
    gamma = np.zeros((frames, speakers))
    gamma[np.arange(frames), labels] = 1.0
    gamma = np.exp(smoothing * gamma - (smoothing * gamma).max(axis=1, keepdims=True))
    gamma /= gamma.sum(axis=1, keepdims=True)
    pi = np.full(speakers, 1.0 / speakers)
    phi = np.maximum(psi, 1e-12)
    rho = features * np.sqrt(phi)
    g = -0.5 * ((features ** 2).sum(axis=1) + dimension * 1.8378770664093453)
    ratio = fa / fb
    elbo = None
    for _ in range(iterations):
        n = gamma.sum(axis=0)
        inv_l = 1.0 / (1.0 + ratio * n[:, None] * phi[None, :])
        alpha = ratio * inv_l * (gamma.T @ rho)
        q = ((alpha ** 2 + inv_l) * phi).sum(axis=1)
        z = fa * (rho @ alpha.T - 0.5 * q[None, :] + g[:, None]) + np.log(np.maximum(pi, 1e-8))[None, :]
        m = z.max(axis=1, keepdims=True)
        e = np.exp(z - m)
        s = e.sum(axis=1, keepdims=True)
        gamma = e / s
        evidence = float((m + np.log(s)).sum())
        pi = gamma.sum(axis=0)
        pi /= pi.sum()
        elbo = evidence + (fb / 2.0) * (np.log(inv_l).sum() - inv_l.sum() - (alpha ** 2).sum() + dimension * speakers)
    return gamma, pi, elbo


def run_vbx(features_path, psi_path, labels_path, t, d, s, iterations, rounds):
    features = np.fromfile(features_path, dtype="<f8").reshape(t, d)
    psi = np.fromfile(psi_path, dtype="<f8")
    labels = np.fromfile(labels_path, dtype="<i8")
    median, (_, _, elbo) = timed(rounds, lambda: vbx(features, psi, labels, s, iterations))
    print(json.dumps({"median_ms": median, "elbo": elbo}))


def main():
    if sys.argv[1] == "linkage":
        run_linkage(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5]))
    else:
        run_vbx(sys.argv[2], sys.argv[3], sys.argv[4], *(int(v) for v in sys.argv[5:10]))


if __name__ == "__main__":
    main()
