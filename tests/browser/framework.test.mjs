// The framework's binding model in a real browser, on a test page of its own.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, launchBrowser, settled } from './harness.mjs';

let server;
let browser;
let page;

before(async () => {
  server = await startServer(process.env.WEB_TEST_APP);
  browser = await launchBrowser();
  page = await browser.newPage();
  // Keeps the body of every update request for inspection.
  await page.addInitScript(() => {
    window.__bodies = [];
    const send = XMLHttpRequest.prototype.send;
    XMLHttpRequest.prototype.send = function (body) {
      window.__bodies.push(body);
      return send.call(this, body);
    };
  });
  await page.goto(server.url);
  await settled(page);
});

after(async () => {
  await browser?.close();
  await server?.stop();
});

const valueOf = (id) => page.inputValue(`#${id}`);
async function type(id, text) {
  await page.fill(`#${id}`, text);
  await settled(page);
}

test('every binding runs once at page load, with the initial values', async () => {
  assert.equal(await valueOf('load_out'), 'ran with [""]');
  assert.equal(await valueOf('upper'), 'A');
  assert.equal(await valueOf('chained'), 'A+chain');
  assert.equal(await valueOf('first'), '1:a');
  assert.equal(await valueOf('second'), '2:a');
});

test('a written output runs the bindings it feeds', async () => {
  await type('source', 'abc');
  assert.equal(await valueOf('upper'), 'ABC');
  assert.equal(await valueOf('chained'), 'ABC+chain');
});

test('one run writes both outputs of a binding', async () => {
  await type('source', 'xy');
  assert.equal(await valueOf('first'), '1:xy');
  assert.equal(await valueOf('second'), '2:xy');
});

test('a decline keeps the outputs and stops the chain, and is never shown', async () => {
  await type('source', 'keep');
  const messages = [];
  page.on('console', (message) => messages.push(message.text()));
  await type('source', 'decline');
  assert.equal(await valueOf('upper'), 'KEEP');
  assert.equal(await valueOf('chained'), 'KEEP+chain');
  assert.equal(await valueOf('first'), '1:decline');
  const shown = await page.evaluate(() => document.body.innerText);
  assert.ok(!shown.includes('cancel the callback'));
  assert.ok(!messages.some((m) => m.includes('cancel the callback')));
});

test('an error fails its own run only and sends no details', async () => {
  await type('source', 'fine');
  const answers = [];
  const listener = async (response) => {
    if (response.url().endsWith('/_update')) answers.push(await response.body());
  };
  page.on('response', listener);
  await type('source', 'boom');
  page.off('response', listener);
  assert.equal(await valueOf('upper'), 'FINE');
  assert.equal(await valueOf('first'), '1:boom');
  assert.ok(answers.length > 0);
  for (const body of answers) assert.ok(!body.toString('latin1').includes('secret'));
});

test('an older answer never overwrites a newer one', async () => {
  await page.fill('#slow', '1500:old');
  await page.waitForFunction(() => window.__web && !window.__web.idle());
  await page.fill('#slow', '0:new');
  await page.waitForFunction(() => document.querySelector('#slow_out').value === 'new');
  await settled(page);
  assert.equal(await valueOf('slow_out'), 'new');
});

test('a raw value goes back to the server byte for byte', async () => {
  await type('source', 'store');
  assert.equal(await valueOf('echo'), '{"big":13209841800000001,"text":"\\u00e9"}');
  await type('source', 'binary');
  assert.equal(await valueOf('echo'), 'test-bytes-1:ff0001c3');
});

test('a change and the chain it starts travel in one request, each value once', async () => {
  await page.evaluate(() => { window.__bodies = []; });
  await type('source', 'once');
  assert.equal(await valueOf('chained'), 'ONCE+chain');
  const headers = await page.evaluate(() => Promise.all(window.__bodies.map(async (body) => {
    const text = await body.text();
    const newline = text.indexOf('\n');
    return JSON.parse(text.slice(newline + 1, newline + 1 + Number(text.slice(0, newline))));
  })));
  assert.equal(headers.length, 1);
  const [header] = headers;
  assert.ok(header.runs.length > 1);
  const used = new Set([...header.runs.flatMap((run) => run.inputs), ...header.values.map((v) => v.part)]);
  assert.equal(header.parts.length, used.size);
  // The raw store that a run in this request writes is not sent along.
  assert.ok(!header.values.some((v) => v.id === 'store'));
});

test('malformed requests get a 4xx and the server keeps serving', async () => {
  const bad = ['', 'garbage', '5\n{"a"}', '2\n{}', `${'['.repeat(100000)}`];
  for (const body of bad) {
    const response = await fetch(new URL('_update', server.url), { method: 'POST', body });
    assert.equal(response.status, 400, JSON.stringify(body.slice(0, 20)));
  }
  await type('source', 'still');
  assert.equal(await valueOf('upper'), 'STILL');
});

test('a text longer than the display rule allows shows its first 2000 characters and "…"', async () => {
  const shown = await page.evaluate(async () => {
    const { shownText } = await import('/_web/runtime/display_text.js');
    const a = (n) => 'a'.repeat(n);
    const smile = '😀';  // two UTF-16 units, one character
    const cases = {
      exactly: a(2000),
      oneMore: a(2001),
      pairsWithin: a(1999) + smile,
      pairAtTheCut: a(1999) + smile + 'b',
      pairAfterTheCut: a(2000) + smile,
      loneSurrogates: '\ud800'.repeat(2001),
      huge: smile.repeat(3_000_000),
    };
    return Object.fromEntries(Object.entries(cases).map(([name, text]) => [name, shownText(text)]));
  });
  const a = (n) => 'a'.repeat(n);
  assert.equal(shown.exactly, a(2000));
  assert.equal(shown.oneMore, `${a(2000)}…`);
  assert.equal(shown.pairsWithin, `${a(1999)}😀`);
  assert.equal(shown.pairAtTheCut, `${a(1999)}😀…`);
  assert.equal(shown.pairAfterTheCut, `${a(2000)}…`);
  assert.equal(shown.loneSurrogates, `${'\ud800'.repeat(2000)}…`);
  assert.equal(shown.huge, `${'😀'.repeat(2000)}…`);
});

test('a graph draws long labels cut and keeps two that cut alike apart', async () => {
  const drawn = await page.evaluate(async () => {
    const { create } = await import('/_web/runtime/components/graph.js');
    const graph = create({ kind: 'graph', style: { width: '800px', height: '400px' } }, { applyStyle: () => {} });
    graph.node.style.cssText = 'width:800px;height:400px';
    document.body.append(graph.node);
    const long = 'x'.repeat(5000);
    const figure = { data: [{ type: 'bar', x: [`${long}1`, `${long}2`, 'short', `${long}1`], y: [1, 2, 3, 4] }] };
    graph.set('figure', figure);
    while (graph.busy()) await new Promise((resolve) => setTimeout(resolve, 20));
    const result = {
      kept: graph.get('figure') === figure && figure.data[0].x[0] === `${long}1`,
      x: graph.node.data[0].x.map((label) => [label.length, label.endsWith('…') ? 'cut' : label.slice(-2)]),
      ticks: [...graph.node.querySelectorAll('.xtick text')].map((tick) => tick.textContent.length),
    };
    graph.node.remove();
    return result;
  });
  assert.equal(drawn.kept, true);
  // The second long label cuts like the first and gets a zero-width space; the
  // fourth is the first again and is drawn as it.
  assert.deepEqual(drawn.x, [[2001, 'cut'], [2002, '…\u200b'], [5, 'rt'], [2001, 'cut']]);
  assert.deepEqual(drawn.ticks, [2001, 2002, 5]);
});
