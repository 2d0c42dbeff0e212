// Steps a cache-external decoder graph in ONNX Runtime's CPU library as the Cohere engine steps it: one token per
// run, the sixteen updated caches fed back as the next run's inputs, a static self-attention mask per step.
//
//   node step_cache_decoder.js --model graph.onnx --steps 108 --frames 438 [--threads 1] [--iterations 5]
//
// Caches and masks are Float16. Prints one JSON line {"median_step_ms": ...}: the median over iterations of one
// decoding loop's time divided by its steps.
'use strict';
const ort = require('onnxruntime-node');

function argument(name, fallback) {
    const at = process.argv.indexOf('--' + name);
    return at > 0 && at + 1 < process.argv.length ? process.argv[at + 1] : fallback;
}

const halfMasked = 0xf0e2;  // -10000 in half precision

async function main() {
    const model = argument('model');
    const steps = parseInt(argument('steps', '108'), 10);
    const frames = parseInt(argument('frames', '438'), 10);
    const threads = parseInt(argument('threads', '1'), 10);
    const iterations = parseInt(argument('iterations', '5'), 10);
    const session = await ort.InferenceSession.create(model, {
        intraOpNumThreads: threads, interOpNumThreads: 1, executionMode: 'sequential', graphOptimizationLevel: 'all',
    });
    const cacheShape = [1, 8, 108, 128];
    const cacheSize = 8 * 108 * 128;
    const hidden = new ort.Tensor('float32', new Float32Array(frames * 1280), [1, frames, 1280]);
    const cross = new ort.Tensor('float16', new Uint16Array(frames), [1, 1, 1, frames]);

    async function loop() {
        const caches = {};
        for (let i = 0; i < 8; ++i) {
            caches['k_cache_' + i] = new ort.Tensor('float16', new Uint16Array(cacheSize), cacheShape);
            caches['v_cache_' + i] = new ort.Tensor('float16', new Uint16Array(cacheSize), cacheShape);
        }
        let token = 13764;
        for (let s = 0; s < steps; ++s) {
            const mask = new Uint16Array(108);
            for (let p = s + 1; p < 108; ++p) mask[p] = halfMasked;
            const feeds = {
                input_id: new ort.Tensor('int32', Int32Array.from([token]), [1, 1]),
                position_id: new ort.Tensor('int32', Int32Array.from([s]), [1, 1]),
                encoder_hidden_states: hidden,
                cross_attention_mask: cross,
                attention_mask: new ort.Tensor('float16', mask, [1, 1, 1, 108]),
                ...caches,
            };
            const out = await session.run(feeds);
            const logits = out.logits.data;
            let best = 0;
            for (let i = 1; i < logits.length; ++i) if (logits[i] > logits[best]) best = i;
            token = best;
            for (let i = 0; i < 8; ++i) {
                caches['k_cache_' + i] = out['k_cache_' + i + '_out'];
                caches['v_cache_' + i] = out['v_cache_' + i + '_out'];
            }
        }
    }

    await loop();
    const times = [];
    for (let i = 0; i < iterations; ++i) {
        const start = process.hrtime.bigint();
        await loop();
        times.push(Number(process.hrtime.bigint() - start) / 1e6 / steps);
    }
    times.sort((a, b) => a - b);
    console.log(JSON.stringify({median_step_ms: times[Math.floor(times.length / 2)]}));
}

main().catch((error) => {
    console.error(error);
    process.exit(1);
});
