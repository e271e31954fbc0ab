// Reads JSON string literals, one URL per line, from the file named by the
// first argument and prints, for each, how the WHATWG URL parser of Node.js
// reads it: "ok\thref\tprotocol\tusername\tpassword\thostname\tport\tpathname\tsearch\thash"
// or "error".
'use strict';
const fs = require('fs');
const lines = fs.readFileSync(process.argv[2], 'utf8').split('\n').filter((l) => l.length);
const out = [];
for (const line of lines) {
  const input = JSON.parse(line);
  let u;
  try {
    u = new URL(input);
  } catch (e) {
    out.push('error');
    continue;
  }
  out.push(['ok', u.href, u.protocol, u.username, u.password, u.hostname, u.port, u.pathname,
            u.search, u.hash].join('\t'));
}
process.stdout.write(out.join('\n') + '\n');
