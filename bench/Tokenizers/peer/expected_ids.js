// Runs the Node bindings of the Rust tokenizers library over a corpus and writes what it gives for each line:
// ids with special tokens, ids without, and the text decoded from the first list. The library is used as a
// black box, only through its public interface.
//
//   NODE_PATH=<peer>/node_modules node expected_ids.js CORPUS.jsonl OUT.json NAME=FOLDER ...
//
// FOLDER holds tokenizer.json. OUT.json: {"NAME": {"ids": [[...]], "plain": [[...]], "decoded": ["..."]}}.
const fs = require('fs');
const path = require('path');
const { Tokenizer } = require('@anush008/tokenizers');

async function main() {
  const [corpusPath, outPath, ...named] = process.argv.slice(2);
  const lines = fs.readFileSync(corpusPath, 'utf8').split('\n').filter((l) => l.length > 0).map((l) => JSON.parse(l));
  const out = {};
  for (const entry of named) {
    const [name, folder] = entry.split('=');
    const tokenizer = Tokenizer.fromFile(path.join(folder, 'tokenizer.json'));
    const result = { ids: [], plain: [], decoded: [] };
    for (const line of lines) {
      const withSpecial = await tokenizer.encode(line, null, { addSpecialTokens: true });
      const plain = await tokenizer.encode(line, null, { addSpecialTokens: false });
      result.ids.push(withSpecial.getIds());
      result.plain.push(plain.getIds());
      result.decoded.push(await tokenizer.decode(withSpecial.getIds(), false));
    }
    out[name] = result;
    process.stderr.write(`${name}: ${lines.length} lines\n`);
  }
  fs.writeFileSync(outPath, JSON.stringify(out) + '\n');
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
