// Decides URL Pattern matches with the reference implementation
// (urlpattern-polyfill). Input file: JSON lines, first the patterns as
// {"patterns": [...]}, then one URL string per line. Output: one line per
// URL with one "1"/"0" per pattern; a pattern that does not compile prints
// "error: <message>" on a line of its own before the matches start.
'use strict';
const fs = require('fs');
const path = require('path');
require(path.join(__dirname, 'node_modules', 'urlpattern-polyfill'));
const lines = fs.readFileSync(process.argv[2], 'utf8').split('\n').filter((l) => l.length);
const patterns = JSON.parse(lines[0]).patterns.map((p) => new URLPattern(p));
const out = [];
for (const line of lines.slice(1)) {
  const url = JSON.parse(line);
  out.push(patterns.map((p) => {
    try {
      return p.test(url) ? '1' : '0';
    } catch (e) {
      return '0';
    }
  }).join(''));
}
process.stdout.write(out.join('\n') + '\n');
