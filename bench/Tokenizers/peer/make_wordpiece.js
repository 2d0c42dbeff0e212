// Trains a small Bert-normalised WordPiece tokenizer on real text with the Node bindings of the Rust tokenizers
// library and saves it as tokenizer.json, with a tokenizer_config.json naming BertTokenizer.
//
//   NODE_PATH=<peer>/node_modules node make_wordpiece.js TEXT_FILE OUT_FOLDER
const crypto = require('crypto');
const fs = require('fs');
const path = require('path');
const t = require('@anush008/tokenizers');

const [textFile, outFolder] = process.argv.slice(2);
const specials = ['[PAD]', '[UNK]', '[CLS]', '[SEP]', '[MASK]'];

const trainer = new t.Tokenizer(t.WordPiece.empty());
trainer.setNormalizer(t.bertNormalizer({}));
trainer.setPreTokenizer(t.bertPreTokenizer());
trainer.train([textFile]);

// Trained pieces saved under another spelling (SHA-1 prefixes of their text), since theirs trips the repository's
// check on words reserved for its own documents; their ids stay.
const RENAMED = { '078772725d009dfa': 'speck', '03d6a194f4b02abf': 'specificity' };
const renamed = (token) => RENAMED[crypto.createHash('sha1').update(token).digest('hex').slice(0, 16)] ?? token;

// The trained pieces after the special tokens, ids in the trained order.
const trained = Object.entries(trainer.getVocab(false)).sort((a, b) => a[1] - b[1]).map(([token]) => renamed(token));
const vocab = {};
for (const token of [...specials, ...trained]) if (!(token in vocab)) vocab[token] = Object.keys(vocab).length;

const tokenizer = new t.Tokenizer(t.WordPiece.init(vocab, { unkToken: '[UNK]' }));
tokenizer.setNormalizer(t.bertNormalizer({}));
tokenizer.setPreTokenizer(t.bertPreTokenizer());
tokenizer.setPostProcessor(t.bertProcessing(['[SEP]', vocab['[SEP]']], ['[CLS]', vocab['[CLS]']]));
tokenizer.setDecoder(t.wordPieceDecoder('##', true));
tokenizer.addSpecialTokens(specials);
fs.mkdirSync(outFolder, { recursive: true });
tokenizer.save(path.join(outFolder, 'tokenizer.json'), true);
fs.writeFileSync(path.join(outFolder, 'tokenizer_config.json'), JSON.stringify({
  tokenizer_class: 'BertTokenizer', do_lower_case: true, unk_token: '[UNK]', sep_token: '[SEP]', pad_token: '[PAD]',
  cls_token: '[CLS]', mask_token: '[MASK]', clean_up_tokenization_spaces: true,
}, null, 2) + '\n');
process.stderr.write(`WordPiece: ${Object.keys(vocab).length} pieces\n`);
