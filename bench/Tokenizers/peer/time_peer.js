// Times the peer (Node bindings of the Rust tokenizers library) on the same work as TokenizersBench, inside one
// process: loading a tokenizer.json and encoding a text in one call. Prints JSON with the median seconds.
//
//   NODE_PATH=<peer>/node_modules node time_peer.js load FOLDER RUNS
//   NODE_PATH=<peer>/node_modules node time_peer.js encode FOLDER TEXT_FILE RUNS
const fs = require('fs');
const path = require('path');
const { Tokenizer } = require('@anush008/tokenizers');

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

function seconds(start) {
  const [s, ns] = process.hrtime(start);
  return s + ns / 1e9;
}

async function main() {
  const [mode, folder, ...rest] = process.argv.slice(2);
  const file = path.join(folder, 'tokenizer.json');
  const times = [];
  if (mode === 'load') {
    const runs = Number(rest[0] || 5);
    Tokenizer.fromFile(file);
    for (let i = 0; i < runs; ++i) {
      const start = process.hrtime();
      Tokenizer.fromFile(file);
      times.push(seconds(start));
    }
    console.log(JSON.stringify({ mode, seconds: median(times), runs }));
    return;
  }
  const text = fs.readFileSync(rest[0], 'utf8');
  const runs = Number(rest[1] || 5);
  const tokenizer = Tokenizer.fromFile(file);
  let tokens = (await tokenizer.encode(text, null, { addSpecialTokens: true })).getIds().length;
  for (let i = 0; i < runs; ++i) {
    const start = process.hrtime();
    const encoding = await tokenizer.encode(text, null, { addSpecialTokens: true });
    times.push(seconds(start));
    tokens = encoding.getIds().length;
  }
  console.log(JSON.stringify({ mode, seconds: median(times), runs, tokens }));
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
