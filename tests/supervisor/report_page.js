// Runs a failure-report script against a minimal stand-in of the page and
// checks what it wrote. Prints "ok" and exits 0 when the report element holds
// exactly the expected text (and the page looks as the report kind wants);
// otherwise prints what differs and exits 1. A script that does not parse or
// throws fails too.
//
// usage: node report_page.js <script-file> <expected-text-file> startup|fatal
'use strict';
const fs = require('fs');
const [scriptFile, expectedFile, kind] = process.argv.slice(2);
const script = fs.readFileSync(scriptFile, 'utf8');
const expected = fs.readFileSync(expectedFile, 'utf8');

function element(id) {
  return {id, style: {}, textContent: ''};
}
const splashStatus = element('msg');
splashStatus.textContent = 'Starting… loading the AI models on this computer.';
let bodyMarkup = '<h1>Engine</h1>';
let card = null;
const body = {
  style: {},
  get innerHTML() { return bodyMarkup; },
  set innerHTML(markup) {
    bodyMarkup = markup;
    card = /^<pre id="msg"[^>]*><\/pre>$/.test(markup) ? element('msg') : null;
  },
};
const document = {
  body,
  getElementById(id) {
    if (id !== 'msg') return null;
    return kind === 'startup' ? splashStatus : card;
  },
};

new Function('document', script)(document);

const problems = [];
const target = kind === 'startup' ? splashStatus : card;
if (!target) {
  problems.push('no element msg after the script');
} else if (target.textContent !== expected) {
  problems.push('text differs: ' + JSON.stringify(target.textContent) + ' != ' +
                JSON.stringify(expected));
}
if (kind === 'startup') {
  const s = splashStatus.style;
  if (s.whiteSpace !== 'pre-wrap' || s.textAlign !== 'left' || s.userSelect !== 'text') {
    problems.push('status styles: ' + JSON.stringify(s));
  }
  if (bodyMarkup !== '<h1>Engine</h1>') problems.push('body changed');
} else {
  if (body.style.background !== '#1d242a') problems.push('background: ' + body.style.background);
  if (!/role="alert"/.test(bodyMarkup)) problems.push('card markup: ' + bodyMarkup);
}
if (problems.length) {
  console.log(problems.join('\n'));
  process.exit(1);
}
console.log('ok');
