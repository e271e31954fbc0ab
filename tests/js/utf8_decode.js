// Each line is "x" followed by hex bytes (the "x" keeps empty inputs on
// their line). Decodes the bytes with the WHATWG UTF-8 decoder in
// replacement mode, keeping a leading byte-order mark, and prints "x" and
// the result as hex, one line per input.
'use strict';
const fs = require('fs');
const decoder = new TextDecoder('utf-8', { ignoreBOM: true });
const out = [];
for (const line of fs.readFileSync(process.argv[2], 'utf8').split('\n')) {
  if (line === '') continue;
  const text = decoder.decode(Buffer.from(line.slice(1), 'hex'));
  out.push('x' + Buffer.from(text, 'utf8').toString('hex'));
}
process.stdout.write(out.join('\n') + '\n');
