// Times one ONNX graph in ONNX Runtime's CPU library, the peer our model runtime is measured against.
//
//   node run_onnx.js --model graph.onnx --inputs inputs.json [--threads N] [--iterations N] [--warmup N]
//                    [--outputs folder]
//
// inputs.json maps each input name to {"type": "float32"|"float16"|"int32"|"int64", "shape": [...],
// "file": "raw little-endian values"} (relative files are read beside inputs.json). Prints one JSON line:
// {"times_ms": [...], "median_ms", "min_ms", "max_ms", "load_ms", "rss_after_load_bytes", "peak_rss_bytes"}.
// With --outputs, each output is written as <name>.bin with <folder>/outputs.json describing them.
'use strict';
const fs = require('fs');
const path = require('path');
const ort = require('onnxruntime-node');

function argument(name, fallback) {
    const at = process.argv.indexOf('--' + name);
    return at > 0 && at + 1 < process.argv.length ? process.argv[at + 1] : fallback;
}

function statusBytes(key) {
    const line = fs.readFileSync('/proc/self/status', 'utf8').split('\n').find((l) => l.startsWith(key + ':'));
    return line ? parseInt(line.split(/\s+/)[1], 10) * 1024 : null;
}

const arrays = {
    float32: Float32Array, int32: Int32Array, int64: BigInt64Array, float16: Uint16Array, uint8: Uint8Array,
    int8: Int8Array, bool: Uint8Array,
};

async function main() {
    const model = argument('model');
    const inputsFile = argument('inputs');
    if (!model || !inputsFile) throw new Error('usage: --model graph.onnx --inputs inputs.json');
    const threads = parseInt(argument('threads', '1'), 10);
    const iterations = parseInt(argument('iterations', '20'), 10);
    const warmup = parseInt(argument('warmup', '3'), 10);
    const outputs = argument('outputs');

    const description = JSON.parse(fs.readFileSync(inputsFile, 'utf8'));
    const feeds = {};
    for (const [name, input] of Object.entries(description)) {
        const Kind = arrays[input.type];
        if (!Kind) throw new Error('unsupported input type ' + input.type);
        const bytes = fs.readFileSync(path.resolve(path.dirname(inputsFile), input.file));
        const values = new Kind(bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength));
        feeds[name] = new ort.Tensor(input.type, values, input.shape);
    }

    const loadStart = process.hrtime.bigint();
    const session = await ort.InferenceSession.create(model, {
        intraOpNumThreads: threads, interOpNumThreads: 1, executionMode: 'sequential', graphOptimizationLevel: 'all',
    });
    const loadMs = Number(process.hrtime.bigint() - loadStart) / 1e6;
    const rssAfterLoad = statusBytes('VmRSS');

    let result;
    for (let i = 0; i < warmup; ++i) result = await session.run(feeds);
    const times = [];
    for (let i = 0; i < iterations; ++i) {
        const start = process.hrtime.bigint();
        result = await session.run(feeds);
        times.push(Number(process.hrtime.bigint() - start) / 1e6);
    }
    if (outputs && result) {
        fs.mkdirSync(outputs, { recursive: true });
        const manifest = {};
        for (const [name, tensor] of Object.entries(result)) {
            const data = tensor.data;
            fs.writeFileSync(path.join(outputs, name + '.bin'), Buffer.from(data.buffer, data.byteOffset, data.byteLength));
            manifest[name] = { type: tensor.type, shape: tensor.dims, file: name + '.bin' };
        }
        fs.writeFileSync(path.join(outputs, 'outputs.json'), JSON.stringify(manifest));
    }
    const sorted = [...times].sort((a, b) => a - b);
    console.log(JSON.stringify({
        times_ms: times, median_ms: sorted.length ? sorted[Math.floor(sorted.length / 2)] : null,
        min_ms: sorted[0] ?? null, max_ms: sorted[sorted.length - 1] ?? null, load_ms: loadMs,
        rss_after_load_bytes: rssAfterLoad, peak_rss_bytes: statusBytes('VmHWM'),
    }));
}

main().catch((error) => { console.error(String(error && error.stack || error)); process.exit(1); });
