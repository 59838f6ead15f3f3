// The server's memory at the two big moments: an upload of a large file, and
// a report request carrying a large store record, as the page sends it after
// an upload (every binding the store feeds, in one request). Reports the peak
// resident size (VmHWM) of each.
//
// The default run takes a 20 MB file and a history of 50,000 visits; with
// HARDENING_SCALE=full (tests/hardening/run-heavy) a 200 MB file and a history
// of a million visits.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import {
  DOMAIN_RANKING, HOURLY, STORE_FED, UPLOAD, appPerFile, memory, outputBytesOf, outputsOf, postUpdate, resetPeak,
  savedCopies, servesNormally, updateBody, uploadBody,
} from './client.mjs';

const FULL = process.env.HARDENING_SCALE === 'full';
const BIG_FILE = FULL ? 'padded_200mb.History' : 'padded_20mb.History';
const VISITS = FULL ? 1_000_000 : 50_000;

// The peak may exceed what the request carries by at most this factor plus
// a fixed allowance for the runtime, the page cache of the reader and the
// buffers each worker keeps. A sanitized server is not held to it.
const PEAK_FACTOR = 3;
const PEAK_ALLOWANCE_MIB = 512;

// No cap on the address space here: these requests are large on purpose.
const app = appPerFile('memory', { addressSpaceMiB: 64 * 1024 });

const mib = (bytes) => bytes / (1 << 20);

async function measured(body) {
  const before = memory(app.server).rssMiB;
  resetPeak(app.server);
  const result = await postUpdate(app.server, body);
  return { ...result, before, peak: memory(app.server).peakMiB };
}

function checkPeak(t, what, { ms, before, peak }, carriedBytes) {
  t.diagnostic(`${what}: ${Math.round(ms)} ms, peak ${Math.round(peak)} MiB (from ${Math.round(before)} MiB), ` +
    `request ${Math.round(mib(carriedBytes))} MiB`);
  if (process.env.SANITIZED !== '1') {
    assert.ok(peak < before + PEAK_FACTOR * mib(carriedBytes) + PEAK_ALLOWANCE_MIB, `peak ${Math.round(peak)} MiB`);
  }
}

test(`an upload of ${BIG_FILE}`, async (t) => {
  const bytes = fs.readFileSync(path.join(process.env.HOSTILE_FIXTURES, BIG_FILE));
  const body = uploadBody(bytes);
  const result = await measured(body);
  assert.equal(result.status, 200);
  assert.notEqual(outputsOf(result.answer, result.answer.runs[0])[0], 'null');
  checkPeak(t, 'upload', result, body.length);
  const [copy] = savedCopies(app.scratch.folder);
  assert.equal(fs.statSync(path.join(app.scratch.folder, 'data', copy)).size, bytes.length);
  assert.ok(await servesNormally(app.server));
});

test(`a report request carrying the store of ${VISITS} visits`, async (t) => {
  const history = path.join(app.scratch.folder, `History-${VISITS}`);
  execFileSync('python3', [process.env.GENERATOR, history, '--visits', String(VISITS), '--seed', '1']);
  const uploadRequest = uploadBody(fs.readFileSync(history));
  const upload = await measured(uploadRequest);
  assert.ok(outputsOf(upload.answer, upload.answer.runs[0])[0].startsWith('{"history_data":[['));
  const store = outputBytesOf(upload.answer, upload.answer.runs[0]);
  checkPeak(t, `upload of ${VISITS} visits`, upload, uploadRequest.length);

  // As the page sends the store's change: every binding it feeds, with the
  // count box and the date dropdown as they stand after a page load.
  const parts = [['binary', store], ['json', '10'], ['json', 'null']];
  const inputs = { [DOMAIN_RANKING]: [1, 0], [HOURLY]: [2, 0] };
  const runs = STORE_FED.map((binding) => ({ binding, inputs: inputs[binding] ?? [0] }));
  const body = updateBody(runs, parts);
  const report = await measured(body);
  assert.equal(report.status, 200);
  for (const run of report.answer.runs) {
    assert.notEqual(run.outcome, 'error', `binding ${run.binding}`);
    assert.notEqual(run.binding, UPLOAD);
  }
  checkPeak(t, 'report request', report, body.length);
  assert.ok(await servesNormally(app.server));
});
