// Each line holds two hex fields: a script string literal and the text it
// must evaluate to. The literal must be exactly one complete string literal:
// it is evaluated where the page scripts put it ("m.textContent = <lit>;"),
// and it must also be a single JSON string token. Prints one line per case:
// "ok", or what went wrong.
'use strict';
const fs = require('fs');
const out = [];
for (const line of fs.readFileSync(process.argv[2], 'utf8').split('\n')) {
  if (line === '') continue;
  const [litHex, wantHex] = line.split(' ');
  const literal = Buffer.from(litHex, 'hex').toString('utf8');
  const want = Buffer.from(wantHex || '', 'hex').toString('utf8');
  try {
    const m = {};
    new Function('m', 'm.textContent = ' + literal + ';')(m);
    const token = JSON.parse(literal);
    if (m.textContent !== want) out.push('script value differs');
    else if (token !== want) out.push('token value differs');
    else out.push('ok');
  } catch (e) {
    out.push('error: ' + e.message.replace(/\n/g, ' '));
  }
}
process.stdout.write(out.join('\n') + '\n');
