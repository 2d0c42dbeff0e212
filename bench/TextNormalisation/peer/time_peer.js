// Times npm's words-to-numbers (a cardinal-only peer) over the corpus, one sentence per line, and prints the median
// microseconds per word over several rounds as one JSON line. Usage: node time_peer.js CORPUS ROUNDS
'use strict';
const fs = require('fs');
const { wordsToNumbers } = require('words-to-numbers');

const sentences = fs.readFileSync(process.argv[2], 'utf8').split('\n').filter((line) => line.length > 0);
const rounds = Number(process.argv[3] || 9);
const words = sentences.reduce((n, s) => n + s.split(/\s+/).filter(Boolean).length, 0);
let sink = 0;
const once = () => {
  for (const s of sentences) sink += String(wordsToNumbers(s)).length;
};
once();
const times = [];
for (let r = 0; r < rounds; r++) {
  const start = process.hrtime.bigint();
  once();
  times.push(Number(process.hrtime.bigint() - start) / 1000 / words);
}
times.sort((a, b) => a - b);
console.log(JSON.stringify({ words, microsecondsPerWord: times[Math.floor(times.length / 2)], sink }));
