"""Writes a graph the way bench/Support/ExportedGraph.hpp and graph_compare.py read it: <name>.onnx, each input as
a raw little-endian float32 file described by <name>_inputs.json, and PyTorch's first output as
<name>_expected.bin. Used by the export scripts of the benchmarks; apart from graph_compare.py so that the compare
scripts never import torch."""

import json
import os
import sys

import numpy
import torch


def output_folder(usage):
    """The folder named on the command line, created when missing; exits with `usage` without one."""
    if len(sys.argv) != 2:
        sys.exit(usage)
    os.makedirs(sys.argv[1], exist_ok=True)
    return sys.argv[1]


def small_normal_weights(model, std=0.02):
    """Random weights at about a trained model's scale, so the activations stay in range: every weight of rank
    above one from N(0, std), biases and norms as built."""
    with torch.no_grad():
        for parameter in model.parameters():
            if parameter.dim() > 1:
                parameter.normal_(0.0, std)
    return model


def write(folder, name, model, inputs, output_names, file_of=lambda key: key + ".bin", indent=None):
    """inputs: input name -> float32 tensor, in the model's argument order. Returns the model's outputs."""
    with torch.no_grad():
        outputs = model(*inputs.values())
    torch.onnx.export(model, tuple(inputs.values()), os.path.join(folder, name + ".onnx"), input_names=list(inputs),
                      output_names=output_names, opset_version=17)
    description = {}
    for key, value in inputs.items():
        value.numpy().astype(numpy.float32).tofile(os.path.join(folder, file_of(key)))
        description[key] = {"type": "float32", "shape": list(value.shape), "file": file_of(key)}
    with open(os.path.join(folder, name + "_inputs.json"), "w") as out:
        json.dump(description, out, indent=indent)
    first = outputs[0] if isinstance(outputs, tuple) else outputs
    first.numpy().astype(numpy.float32).tofile(os.path.join(folder, name + "_expected.bin"))
    return outputs
