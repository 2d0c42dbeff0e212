#!/usr/bin/python3
"""Exports the speech graphs our runtime is measured on at real model sizes, with random weights (fixed
seed), as ONNX files with their inputs:

  bench/ML/export_speech_graphs.py OUTPUT_FOLDER [--only NAME ...]

  fastconformer_encoder   Parakeet-0.6B sized: 8x depthwise-striding subsampling of 128-bin mel, 24 blocks of
                          width 1024, 8 heads, feed-forward 4096, convolution kernel 9; inputs for 60 s and 15 s
  transducer_step         a transducer decoder step and joint: embedding, 2-layer LSTM of 640, joint 1024+640 -> 8193
  whisper_decoder_step    Whisper-base sized text decoder step: 6 layers of width 512, 8 heads, a self-attention
                          key-value cache of 224 positions, cross-attention over 1500 frames, vocabulary 51865
  whisper_encoder         Whisper-base sized audio encoder: 2 convolutions, 6 layers of width 512, 3000 mel frames
  stft_frontend           a power spectrum by convolution over 15 s of 16 kHz audio: two convolutions of one input
                          channel and 257 filters (Hann-windowed cosine and sine rows), kernel 512, stride 160
  cnn_embedding           a wake-word / speaker sized CNN over 64 mel bins x 100 frames: four 3x3 convolutions
                          (1 -> 16 -> 32 -> 64 -> 64) with LeakyRelu, 2x2 max pooling after the first three,
                          global average pooling and a 128-wide projection

and the speech-synthesis graphs, each written by its engine's own benchmark exporter (bench/<Engine>/export_*.py,
at the sizes the engine runs: see each exporter):

  styletts2_decoder       StyleTTS2's upsampling decoder, 5 s: transposed convolutions x10, x5, x3, x2 and
                          style-conditioned residual blocks of long-signal 1-D convolutions (kernels 3, 7, 11)
  inflect_synthesizer     Inflect's synthesizer for the 1024-frame bucket: a reverse flow, then a HiFi-GAN-style
                          generator to 262144 samples
  luxtts_decoder_step     one solver step of LuxTts's flow-matching decoder: 16 attention layers of width 512
                          over 1024 frames
  kokoro_vocoder          a Kokoro-vocoder-like stage, 5 s
  supertonic3_estimator   one flow-matching step of Supertonic3's vector estimator; supertonic3_vocoder its vocoder
  pockettts_flowlm_step,  the three graphs one PocketTTS frame runs through: the language model's step over its
  pockettts_flow_decoder, key/value cache, the flow decoder and the streaming audio decoder
  pockettts_mimi_decoder

The FastConformer (2.3 GB of weights), the STFT front end and the CNN are written node by node with python3-onnx,
their weights streamed into model.onnx.data beside the graph; the others are traced through python3-torch.

Each speech graph gets OUTPUT_FOLDER/NAME/model.onnx and one
inputs file per input set (inputs.json, or inputs_60s.json and inputs_15s.json), in the format both
RunOnnxGraph and bench/OnnxRuntime/peer/run_onnx.js read; a synthesis group's folder holds its exporter's files.
OUTPUT_FOLDER/graphs.json lists the runs and the multiply-add count of each (for the achieved GFLOP/s). A graph
whose folder already holds its model is kept.
"""

import argparse
import json
import os
import subprocess

import numpy
import torch
from torch import nn


def attention(q, k, v, heads, mask=None):
    """Multi-head attention on (batch, time, width) queries and (batch, heads, time, head width) keys and values."""
    batch, frames, width = q.shape
    q = q.reshape(batch, frames, heads, width // heads).transpose(1, 2)
    scores = torch.matmul(q, k.transpose(-2, -1)) * (width // heads) ** -0.5
    if mask is not None:
        scores = scores + mask
    context = torch.matmul(torch.softmax(scores, dim=-1), v)
    return context.transpose(1, 2).reshape(batch, frames, width)


def split_heads(x, heads):
    batch, frames, width = x.shape
    return x.reshape(batch, frames, heads, width // heads).transpose(1, 2)


class SelfAttention(nn.Module):
    def __init__(self, width, heads):
        super().__init__()
        self.heads = heads
        self.norm = nn.LayerNorm(width)
        self.q = nn.Linear(width, width)
        self.k = nn.Linear(width, width)
        self.v = nn.Linear(width, width)
        self.out = nn.Linear(width, width)

    def forward(self, x):
        y = self.norm(x)
        return self.out(attention(self.q(y), split_heads(self.k(y), self.heads), split_heads(self.v(y), self.heads), self.heads))


# --- Transducer decoder step and joint ---------------------------------------------------------------------

class TransducerStep(nn.Module):
    VOCABULARY, HIDDEN, LAYERS, ENCODER = 8193, 640, 2, 1024

    def __init__(self):
        super().__init__()
        self.embedding = nn.Embedding(self.VOCABULARY, self.HIDDEN)
        self.lstm = nn.LSTM(self.HIDDEN, self.HIDDEN, num_layers=self.LAYERS)
        self.encoder_projection = nn.Linear(self.ENCODER, self.HIDDEN)
        self.prediction_projection = nn.Linear(self.HIDDEN, self.HIDDEN)
        self.output = nn.Linear(self.HIDDEN, self.VOCABULARY)

    def forward(self, token, h, c, encoder_frame):
        prediction, (h_out, c_out) = self.lstm(self.embedding(token).transpose(0, 1), (h, c))
        joint = torch.relu(self.encoder_projection(encoder_frame) + self.prediction_projection(prediction.transpose(0, 1)))
        return self.output(joint), h_out, c_out


# --- Whisper-base sized encoder and decoder step -------------------------------------------------------

WHISPER_WIDTH, WHISPER_HEADS, WHISPER_LAYERS, WHISPER_HIDDEN = 512, 8, 6, 2048
WHISPER_VOCABULARY, WHISPER_CONTEXT, WHISPER_FRAMES, WHISPER_BINS = 51865, 448, 1500, 80
WHISPER_CACHE = 224


class WhisperEncoderLayer(nn.Module):
    def __init__(self):
        super().__init__()
        self.attention_norm = nn.LayerNorm(WHISPER_WIDTH)
        self.attention = SelfAttention(WHISPER_WIDTH, WHISPER_HEADS)
        self.attention.norm = nn.Identity()
        self.mlp_norm = nn.LayerNorm(WHISPER_WIDTH)
        self.mlp = nn.Sequential(nn.Linear(WHISPER_WIDTH, WHISPER_HIDDEN), nn.GELU(), nn.Linear(WHISPER_HIDDEN, WHISPER_WIDTH))

    def forward(self, x):
        x = x + self.attention(self.attention_norm(x))
        return x + self.mlp(self.mlp_norm(x))


class WhisperEncoder(nn.Module):
    def __init__(self):
        super().__init__()
        self.conv1 = nn.Conv1d(WHISPER_BINS, WHISPER_WIDTH, 3, padding=1)
        self.conv2 = nn.Conv1d(WHISPER_WIDTH, WHISPER_WIDTH, 3, stride=2, padding=1)
        self.positions = nn.Parameter(torch.randn(WHISPER_FRAMES, WHISPER_WIDTH) * 0.02)
        self.layers = nn.ModuleList([WhisperEncoderLayer() for _ in range(WHISPER_LAYERS)])
        self.norm = nn.LayerNorm(WHISPER_WIDTH)

    def forward(self, mel):
        x = nn.functional.gelu(self.conv1(mel))
        x = nn.functional.gelu(self.conv2(x)).transpose(1, 2) + self.positions
        for layer in self.layers:
            x = layer(x)
        return self.norm(x)

    @staticmethod
    def multiply_adds():
        t, d = WHISPER_FRAMES, WHISPER_WIDTH
        convolutions = 2 * t * WHISPER_BINS * d * 3 + t * d * d * 3
        layer = t * (4 * d * d + 2 * d * WHISPER_HIDDEN) + 2 * t * t * d
        return convolutions + WHISPER_LAYERS * layer


class WhisperDecoderLayer(nn.Module):
    def __init__(self):
        super().__init__()
        d = WHISPER_WIDTH
        self.self_norm = nn.LayerNorm(d)
        self.q, self.k, self.v, self.out = nn.Linear(d, d), nn.Linear(d, d, bias=False), nn.Linear(d, d), nn.Linear(d, d)
        self.cross_norm = nn.LayerNorm(d)
        self.cross_q, self.cross_out = nn.Linear(d, d), nn.Linear(d, d)
        self.mlp_norm = nn.LayerNorm(d)
        self.mlp = nn.Sequential(nn.Linear(d, WHISPER_HIDDEN), nn.GELU(), nn.Linear(WHISPER_HIDDEN, d))

    def forward(self, x, past_key, past_value, cross_key, cross_value):
        y = self.self_norm(x)
        key = torch.cat([past_key, split_heads(self.k(y), WHISPER_HEADS)], dim=2)
        value = torch.cat([past_value, split_heads(self.v(y), WHISPER_HEADS)], dim=2)
        x = x + self.out(attention(self.q(y), key, value, WHISPER_HEADS))
        x = x + self.cross_out(attention(self.cross_q(self.cross_norm(x)), cross_key, cross_value, WHISPER_HEADS))
        return x + self.mlp(self.mlp_norm(x)), key, value


class WhisperDecoderStep(nn.Module):
    """One token through the decoder: the self-attention cache grows by one position, the cross-attention keys
    and values (computed once per utterance from the encoder output) are inputs."""

    def __init__(self):
        super().__init__()
        self.embedding = nn.Embedding(WHISPER_VOCABULARY, WHISPER_WIDTH)
        self.positions = nn.Parameter(torch.randn(WHISPER_CONTEXT, WHISPER_WIDTH) * 0.02)
        self.layers = nn.ModuleList([WhisperDecoderLayer() for _ in range(WHISPER_LAYERS)])
        self.norm = nn.LayerNorm(WHISPER_WIDTH)

    def forward(self, token, offset, past_keys, past_values, cross_keys, cross_values):
        x = self.embedding(token) + torch.index_select(self.positions, 0, offset)
        keys, values = [], []
        for i, layer in enumerate(self.layers):
            x, key, value = layer(x, past_keys[i], past_values[i], cross_keys[i], cross_values[i])
            keys.append(key)
            values.append(value)
        logits = torch.matmul(self.norm(x), self.embedding.weight.t())
        return logits, torch.stack(keys), torch.stack(values)


# --- Export ------------------------------------------------------------------------------------------------

def save_inputs(folder, file_name, inputs):
    description = {}
    for name, value in inputs.items():
        array = value.numpy() if isinstance(value, torch.Tensor) else value
        kind = {numpy.dtype("float32"): "float32", numpy.dtype("int64"): "int64"}[array.dtype]
        array.tofile(os.path.join(folder, name + "_" + file_name.replace(".json", "") + ".bin"))
        description[name] = {"type": kind, "shape": list(array.shape), "file": name + "_" + file_name.replace(".json", "") + ".bin"}
    with open(os.path.join(folder, file_name), "w") as out:
        json.dump(description, out, indent=1)


def export_graph(folder, module, inputs, input_names, output_names, dynamic_axes=None):
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, "model.onnx")
    with torch.inference_mode():
        torch.onnx.export(module, tuple(inputs), path, opset_version=17, input_names=input_names, output_names=output_names,
                          dynamic_axes=dynamic_axes, do_constant_folding=True)


class OnnxWriter:
    """Writes a graph node by node with onnx.helper; weights stream into one external data file as they are
    drawn, so a model of several gigabytes never sits in memory twice (tracing it through torch took hours)."""

    ALIGNMENT = 4096

    def __init__(self, folder, seed):
        self.folder = folder
        self.data_name = "model.onnx.data"
        self.data = open(os.path.join(folder, self.data_name), "wb")
        self.random = numpy.random.default_rng(seed)
        self.nodes, self.initializers = [], []
        self.count = 0

    def name(self, prefix):
        self.count += 1
        return f"{prefix}_{self.count}"

    def constant(self, array, prefix="c"):
        import onnx
        from onnx import numpy_helper
        name = self.name(prefix)
        array = numpy.ascontiguousarray(array)
        if array.size < 1024:
            self.initializers.append(numpy_helper.from_array(array, name))
            return name
        offset = -self.data.tell() % self.ALIGNMENT
        self.data.write(b"\0" * offset)
        tensor = onnx.TensorProto(name=name, data_type=onnx.mapping.NP_TYPE_TO_TENSOR_TYPE[array.dtype],
                                  dims=list(array.shape), data_location=onnx.TensorProto.EXTERNAL)
        for key, value in (("location", self.data_name), ("offset", str(self.data.tell())), ("length", str(array.nbytes))):
            entry = tensor.external_data.add()
            entry.key, entry.value = key, value
        self.data.write(array.tobytes())
        self.initializers.append(tensor)
        return name

    def uniform(self, shape, fan_in):
        bound = fan_in ** -0.5  # torch's default initialisation of linear and convolution layers
        return self.constant(self.random.uniform(-bound, bound, size=shape).astype(numpy.float32), "w")

    def integers(self, values):
        return self.constant(numpy.array(values, dtype=numpy.int64), "shape")

    def node(self, op, inputs, outputs=1, **attributes):
        import onnx
        names = [self.name(op.lower()) for _ in range(outputs)]
        self.nodes.append(onnx.helper.make_node(op, inputs, names, **attributes))
        return names[0] if outputs == 1 else names

    def save(self, inputs, outputs):
        import onnx
        self.data.close()
        graph = onnx.helper.make_graph(self.nodes, "graph", inputs, outputs, self.initializers)
        model = onnx.helper.make_model(graph, opset_imports=[onnx.helper.make_opsetid("", 17)], producer_name="quendel-bench")
        path = os.path.join(self.folder, "model.onnx")
        onnx.save_model(model, path)
        onnx.checker.check_model(path, full_check=True)


class FastConformerEncoder:
    """FastConformer encoder written as ONNX directly: 8x depthwise-striding subsampling (three stride-2
    convolutions over time and frequency, then a projection), then blocks of half feed-forward, self-attention,
    convolution module (GLU, depthwise convolution with its batch norm folded in as an exporter does, SiLU) and
    half feed-forward."""

    BINS, CHANNELS, WIDTH, HEADS, HIDDEN, KERNEL, BLOCKS = 128, 256, 1024, 8, 4096, 9, 24

    def __init__(self, writer):
        self.w = writer
        self.d = FastConformerEncoder.WIDTH

    @classmethod
    def multiply_adds(cls, mel_frames):
        t1, t2, t3 = (mel_frames + 1) // 2, (mel_frames + 3) // 4, (mel_frames + 7) // 8
        f1, f2, f3 = cls.BINS // 2, cls.BINS // 4, cls.BINS // 8
        c, d = cls.CHANNELS, cls.WIDTH
        subsampling = t1 * f1 * c * 9 + t2 * f2 * c * (9 + c) + t3 * f3 * c * (9 + c) + t3 * c * f3 * d
        block = t3 * (2 * 2 * d * cls.HIDDEN + 4 * d * d + 2 * d * d + d * cls.KERNEL + d * d) + 2 * t3 * t3 * d
        return subsampling + cls.BLOCKS * block

    def linear(self, x, inputs, outputs):
        return self.w.node("Add", [self.w.node("MatMul", [x, self.w.uniform((inputs, outputs), inputs)]),
                                   self.w.uniform((outputs,), inputs)])

    def layer_norm(self, x):
        w = self.w
        return w.node("LayerNormalization", [x, w.constant(numpy.ones(self.d, numpy.float32)),
                                             w.constant(numpy.zeros(self.d, numpy.float32))], axis=-1, epsilon=1e-5)

    def conv(self, x, inputs, outputs, kernel, stride=1, groups=1, folded_norm=False):
        w = self.w
        fan_in = inputs // groups * (kernel[0] * (kernel[1] if len(kernel) > 1 else 1))
        bound = fan_in ** -0.5
        weight = w.random.uniform(-bound, bound, size=(outputs, inputs // groups, *kernel)).astype(numpy.float32)
        bias = w.random.uniform(-bound, bound, size=outputs).astype(numpy.float32)
        if folded_norm:
            mean = w.random.uniform(-0.1, 0.1, outputs).astype(numpy.float32)
            scale = (1 / numpy.sqrt(w.random.uniform(0.5, 1.5, outputs) + 1e-5)).astype(numpy.float32)
            weight *= scale.reshape(-1, *([1] * (weight.ndim - 1)))
            bias = (bias - mean) * scale
        pads = [k // 2 for k in kernel] * 2
        return w.node("Conv", [x, w.constant(weight, "w"), w.constant(bias, "b")], kernel_shape=list(kernel),
                      strides=[stride] * len(kernel), pads=pads, group=groups)

    def silu(self, x):
        return self.w.node("Mul", [x, self.w.node("Sigmoid", [x])])

    def half_feed_forward(self, x):
        w = self.w
        hidden = FastConformerEncoder.HIDDEN
        y = self.linear(self.silu(self.linear(self.layer_norm(x), self.d, hidden)), hidden, self.d)
        return w.node("Add", [x, w.node("Mul", [y, w.constant(numpy.array(0.5, numpy.float32))])])

    def self_attention(self, x):
        w = self.w
        heads = FastConformerEncoder.HEADS
        y = self.layer_norm(x)
        split = w.integers([1, -1, heads, self.d // heads])
        q, k, v = (w.node("Reshape", [self.linear(y, self.d, self.d), split]) for _ in range(3))
        scores = w.node("MatMul", [w.node("Transpose", [q], perm=[0, 2, 1, 3]), w.node("Transpose", [k], perm=[0, 2, 3, 1])])
        scores = w.node("Mul", [scores, w.constant(numpy.array((self.d // heads) ** -0.5, numpy.float32))])
        context = w.node("MatMul", [w.node("Softmax", [scores], axis=-1), w.node("Transpose", [v], perm=[0, 2, 1, 3])])
        context = w.node("Reshape", [w.node("Transpose", [context], perm=[0, 2, 1, 3]), w.integers([1, -1, self.d])])
        return w.node("Add", [x, self.linear(context, self.d, self.d)])

    def convolution_module(self, x):
        w = self.w
        y = w.node("Transpose", [self.layer_norm(x)], perm=[0, 2, 1])
        a, b = w.node("Split", [self.conv(y, self.d, 2 * self.d, (1,)), w.integers([self.d, self.d])], outputs=2, axis=1)
        y = w.node("Mul", [a, w.node("Sigmoid", [b])])
        y = self.silu(self.conv(y, self.d, self.d, (FastConformerEncoder.KERNEL,), groups=self.d, folded_norm=True))
        y = w.node("Transpose", [self.conv(y, self.d, self.d, (1,))], perm=[0, 2, 1])
        return w.node("Add", [x, y])

    def build(self):
        import onnx
        w, e = self.w, self
        x = w.node("Unsqueeze", [w.node("Transpose", ["mel"], perm=[0, 2, 1]), w.integers([1])])
        x = w.node("Relu", [self.conv(x, 1, e.CHANNELS, (3, 3), stride=2)])
        for _ in range(2):
            x = self.conv(x, e.CHANNELS, e.CHANNELS, (3, 3), stride=2, groups=e.CHANNELS)
            x = w.node("Relu", [self.conv(x, e.CHANNELS, e.CHANNELS, (1, 1))])
        x = w.node("Reshape", [w.node("Transpose", [x], perm=[0, 2, 1, 3]), w.integers([1, -1, e.CHANNELS * e.BINS // 8])])
        x = self.linear(x, e.CHANNELS * e.BINS // 8, self.d)
        for _ in range(e.BLOCKS):
            x = self.half_feed_forward(x)
            x = self.self_attention(x)
            x = self.convolution_module(x)
            x = self.layer_norm(self.half_feed_forward(x))
        x = w.node("Identity", [x])
        w.nodes[-1].output[0] = "encoded"
        w.save([onnx.helper.make_tensor_value_info("mel", onnx.TensorProto.FLOAT, [1, e.BINS, "frames"])],
               [onnx.helper.make_tensor_value_info("encoded", onnx.TensorProto.FLOAT, [1, "encoded_frames", self.d])])


def build_fastconformer(folder):
    if not os.path.exists(os.path.join(folder, "model.onnx")):
        FastConformerEncoder(OnnxWriter(folder, seed=1)).build()
    runs = []
    for seconds in (60, 15):
        mel = torch.randn(1, FastConformerEncoder.BINS, seconds * 100)
        save_inputs(folder, f"inputs_{seconds}s.json", {"mel": mel})
        runs.append({"name": f"fastconformer_encoder_{seconds}s", "inputs": f"inputs_{seconds}s.json",
                     "multiply_adds": FastConformerEncoder.multiply_adds(seconds * 100)})
    return runs


def build_transducer(folder):
    step = TransducerStep().eval()
    inputs = {"token": torch.tensor([[7]], dtype=torch.int64), "h": torch.randn(2, 1, 640), "c": torch.randn(2, 1, 640),
              "encoder_frame": torch.randn(1, 1, 1024)}
    if not os.path.exists(os.path.join(folder, "model.onnx")):
        export_graph(folder, step, inputs.values(), list(inputs), ["logits", "h_out", "c_out"])
    save_inputs(folder, "inputs.json", inputs)
    return [{"name": "transducer_step", "inputs": "inputs.json"}]


def build_whisper_decoder(folder):
    step = WhisperDecoderStep().eval()
    shape = (WHISPER_LAYERS, 1, WHISPER_HEADS)
    head = WHISPER_WIDTH // WHISPER_HEADS
    inputs = {"token": torch.tensor([[50257]], dtype=torch.int64), "offset": torch.tensor([WHISPER_CACHE], dtype=torch.int64),
              "past_keys": torch.randn(*shape, WHISPER_CACHE, head), "past_values": torch.randn(*shape, WHISPER_CACHE, head),
              "cross_keys": torch.randn(*shape, WHISPER_FRAMES, head), "cross_values": torch.randn(*shape, WHISPER_FRAMES, head)}
    if not os.path.exists(os.path.join(folder, "model.onnx")):
        export_graph(folder, step, inputs.values(), list(inputs), ["logits", "present_keys", "present_values"],
                     {"past_keys": {3: "cached"}, "past_values": {3: "cached"}, "present_keys": {3: "cached_plus_one"},
                      "present_values": {3: "cached_plus_one"}})
    save_inputs(folder, "inputs.json", inputs)
    return [{"name": "whisper_decoder_step", "inputs": "inputs.json"}]


def build_whisper_encoder(folder):
    encoder = WhisperEncoder().eval()
    inputs = {"mel": torch.randn(1, WHISPER_BINS, 2 * WHISPER_FRAMES)}
    if not os.path.exists(os.path.join(folder, "model.onnx")):
        export_graph(folder, encoder, inputs.values(), ["mel"], ["encoded"])
    save_inputs(folder, "inputs.json", inputs)
    return [{"name": "whisper_encoder", "inputs": "inputs.json", "multiply_adds": WhisperEncoder.multiply_adds()}]


STFT_RATE, STFT_SECONDS, STFT_WINDOW, STFT_HOP = 16000, 15, 512, 160


def build_stft_frontend(folder):
    """The spectrogram front end speech models export as convolutions: the real and imaginary parts of a centred
    512-point DFT under a Hann window, each a convolution of one input channel (zero padding of half a window at
    each end), then their squares summed."""
    if not os.path.exists(os.path.join(folder, "model.onnx")):
        import onnx
        w = OnnxWriter(folder, seed=2)
        bins = STFT_WINDOW // 2 + 1
        window = 0.5 - 0.5 * numpy.cos(2 * numpy.pi * numpy.arange(STFT_WINDOW) / STFT_WINDOW)
        phase = 2 * numpy.pi * numpy.outer(numpy.arange(bins), numpy.arange(STFT_WINDOW)) / STFT_WINDOW
        parts = []
        for basis in (numpy.cos(phase), -numpy.sin(phase)):
            weight = (basis * window).astype(numpy.float32).reshape(bins, 1, STFT_WINDOW)
            part = w.node("Conv", ["audio", w.constant(weight, "w")], kernel_shape=[STFT_WINDOW], strides=[STFT_HOP],
                          pads=[STFT_WINDOW // 2] * 2)
            parts.append(w.node("Mul", [part, part]))
        w.nodes.append(onnx.helper.make_node("Add", parts, ["power"]))
        w.save([onnx.helper.make_tensor_value_info("audio", onnx.TensorProto.FLOAT, [1, 1, "samples"])],
               [onnx.helper.make_tensor_value_info("power", onnx.TensorProto.FLOAT, [1, bins, "frames"])])
    audio = numpy.random.default_rng(3).uniform(-0.5, 0.5, size=(1, 1, STFT_RATE * STFT_SECONDS)).astype(numpy.float32)
    save_inputs(folder, f"inputs_{STFT_SECONDS}s.json", {"audio": audio})
    return [{"name": f"stft_frontend_{STFT_SECONDS}s", "inputs": f"inputs_{STFT_SECONDS}s.json"}]


CNN_BINS, CNN_FRAMES, CNN_CHANNELS, CNN_WIDTH = 64, 100, (16, 32, 64, 64), 128


def build_cnn_embedding(folder):
    """A small keyword-spotting / speaker CNN: 3x3 convolutions with LeakyRelu, 2x2 max pooling between them, global
    average pooling and a linear projection to the embedding."""
    if not os.path.exists(os.path.join(folder, "model.onnx")):
        import onnx
        w = OnnxWriter(folder, seed=4)
        x, inputs = "mel", 1
        for index, channels in enumerate(CNN_CHANNELS):
            x = w.node("Conv", [x, w.uniform((channels, inputs, 3, 3), inputs * 9), w.uniform((channels,), inputs * 9)],
                       kernel_shape=[3, 3], pads=[1, 1, 1, 1])
            x = w.node("LeakyRelu", [x], alpha=0.1)
            if index < len(CNN_CHANNELS) - 1:
                x = w.node("MaxPool", [x], kernel_shape=[2, 2], strides=[2, 2])
            inputs = channels
        x = w.node("Flatten", [w.node("GlobalAveragePool", [x])], axis=1)
        w.nodes.append(onnx.helper.make_node("Gemm", [x, w.uniform((inputs, CNN_WIDTH), inputs), w.uniform((CNN_WIDTH,), inputs)],
                                             ["embedding"]))
        w.save([onnx.helper.make_tensor_value_info("mel", onnx.TensorProto.FLOAT, [1, 1, CNN_BINS, CNN_FRAMES])],
               [onnx.helper.make_tensor_value_info("embedding", onnx.TensorProto.FLOAT, [1, CNN_WIDTH])])
    mel = numpy.random.default_rng(5).standard_normal((1, 1, CNN_BINS, CNN_FRAMES)).astype(numpy.float32)
    save_inputs(folder, "inputs.json", {"mel": mel})
    return [{"name": "cnn_embedding", "inputs": "inputs.json"}]


BENCH = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")

# The synthesis graphs: the exporter each engine's benchmark has, and per run its graph and inputs in the
# exporter's folder.
SYNTHESIS = {
    "styletts2_decoder": ("StyleTTS2/export_decoder.py", [("styletts2_decoder", "decoder_upsample.onnx", "decoder_inputs.json")]),
    "inflect_synthesizer": ("Inflect/export_synthesizer.py", [("inflect_synthesizer", "synthesizer.onnx", "synthesizer_inputs.json")]),
    "luxtts_decoder_step": ("LuxTts/export_fm_decoder.py", [("luxtts_decoder_step", "fm_decoder.onnx", "fm_decoder_inputs.json")]),
    "kokoro_vocoder": ("Kokoro/export_vocoder.py", [("kokoro_vocoder", "vocoder.onnx", "vocoder_inputs.json")]),
    "supertonic3": ("Supertonic3/export_models.py", [("supertonic3_estimator", "vector_estimator.onnx", "estimator_inputs.json"),
                                                     ("supertonic3_vocoder", "vocoder.onnx", "vocoder_inputs.json")]),
    "pockettts": ("PocketTTS/export_frame.py", [("pockettts_flowlm_step", "flowlm_step.onnx", "flowlm_step_inputs.json"),
                                                ("pockettts_flow_decoder", "flow_decoder_fused.onnx", "flow_decoder_fused_inputs.json"),
                                                ("pockettts_mimi_decoder", "mimi_decoder.onnx", "mimi_decoder_inputs.json")]),
}


def synthesis_builder(exporter, runs):
    def build(folder):
        if not all(os.path.exists(os.path.join(folder, model)) for _, model, _ in runs):
            subprocess.run(["/usr/bin/python3", os.path.join(BENCH, exporter), folder], check=True)
        return [{"name": name, "model": model, "inputs": inputs} for name, model, inputs in runs]
    return build


GRAPHS = {
    "fastconformer_encoder": build_fastconformer,
    "transducer_step": build_transducer,
    "whisper_decoder_step": build_whisper_decoder,
    "whisper_encoder": build_whisper_encoder,
    "stft_frontend": build_stft_frontend,
    "cnn_embedding": build_cnn_embedding,
    **{name: synthesis_builder(exporter, runs) for name, (exporter, runs) in SYNTHESIS.items()},
}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("output")
    parser.add_argument("--only", nargs="*", choices=list(GRAPHS))
    args = parser.parse_args()
    listing = os.path.join(args.output, "graphs.json")
    graphs = {}
    if os.path.exists(listing):
        with open(listing) as existing:
            graphs = json.load(existing)
    for name, build in GRAPHS.items():
        if args.only and name not in args.only:
            continue
        torch.manual_seed(1)
        folder = os.path.join(args.output, name)
        os.makedirs(folder, exist_ok=True)
        runs = build(folder)
        for run in runs:
            run["model"] = os.path.join(name, run.get("model", "model.onnx"))
            run["inputs"] = os.path.join(name, run["inputs"])
        graphs[name] = runs
        print("exported", name)
        with open(listing, "w") as out:
            json.dump(graphs, out, indent=1)


if __name__ == "__main__":
    main()
