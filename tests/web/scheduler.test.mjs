// The page's scheduler against the cases of the scheduling rule in
// scheduling_vectors.json, which the test of the server's cascade reads too.
//
// The stand-in server runs exactly the runs it is sent, so the page itself
// must find every wave: the runs of its requests, one after another, must be
// the case's runs wave by wave.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { createScheduler } from '../../web/runtime/scheduler.js';

const { cases } = JSON.parse(fs.readFileSync(new URL('./scheduling_vectors.json', import.meta.url), 'utf8'));
const property = (key) => key.split('.');

// Runs a case; resolves to its requests: [{runs: [name], pageValues: [key]}].
async function requestsOf(c) {
  const config = c.bindings.map(({ inputs, outputs }) => ({ inputs: inputs.map(property), outputs: outputs.map(property) }));
  const declines = new Set(c.declines);
  const values = new Map();
  const requests = [];
  const scheduler = createScheduler(config, {
    read: (id, name) => ({ component: {}, id, name, value: values.get(`${id}.${name}`) ?? null }),
    write: (id, name, value) => values.set(`${id}.${name}`, value),
    isRaw: () => false,
    send: async (runs, _values, pageValues) => {
      requests.push({ runs: runs.map((binding) => c.bindings[binding.index].name), pageValues });
      return runs.map((binding) => {
        const { name } = c.bindings[binding.index];
        return declines.has(name)
          ? { binding: binding.index, outcome: 'decline' }
          : { binding: binding.index, outcome: 'values', outputs: binding.outputs.map(() => name) };
      });
    },
    showBusy: () => {},
  });
  if (c.change === 'load') scheduler.start();
  else c.change.forEach((key) => scheduler.changed(...property(key)));
  for (let turn = 0; !scheduler.idle(); ++turn) {
    assert.ok(turn < 1000, 'the page never settles');
    await new Promise((resolve) => setImmediate(resolve));
  }
  return requests;
}

// The runs cut into pieces as long as the waves, each sorted.
function asWaves(runs, waves) {
  const pieces = [];
  let at = 0;
  for (const wave of waves) {
    pieces.push(runs.slice(at, at + wave.length).sort());
    at += wave.length;
  }
  if (at < runs.length) pieces.push(runs.slice(at).sort());
  return pieces;
}

for (const c of cases) {
  test(c.name, async () => {
    const requests = await requestsOf(c);
    const runs = requests.flatMap((request) => request.runs);
    assert.deepEqual(asWaves(runs, c.runs), c.runs.map((wave) => [...wave].sort()), `ran ${JSON.stringify(runs)}`);
  });
}

test('the page sends along no value that a binding it still holds pending will write', async () => {
  const c = cases.find((item) => item.name.startsWith('page load: a binding fed by a run waits for a writer'));
  const [first] = await requestsOf(c);
  assert.deepEqual(first.runs.sort(), ['A', 'B']);
  // X, which B feeds, reads w, which W writes once A has run: without w the
  // server leaves X to the page, which runs it after W.
  assert.ok(first.pageValues.includes('b.value'));
  assert.ok(!first.pageValues.includes('w.value'));
});
