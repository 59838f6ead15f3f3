// Damaged and hostile History files uploaded to the real server: each ends in
// a contained outcome (the success line and a record, or the failure line and
// a null store) within bounded memory, with the saved copy holding exactly the
// uploaded bytes, while other requests go on being served.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  DATE_VALUE, FAILURE_LINE, SUCCESS_LINE, SAVED_COPY_NAME, STORE_FED, UPLOAD, keepReporting, memory, outputsOf,
  postUpdate, resetPeak, savedCopies, scratchFolder, servesNormally, startApp, uploadBody, waitFor,
} from './client.mjs';

const fixture = (name) => path.join(process.env.HOSTILE_FIXTURES, name);

// How far one upload of these files (35 MB at most) may raise the server's
// resident memory above what it held before. A sanitized server's memory
// holds the sanitizer's own and is not held to it.
const MEMORY_BOUND_MIB = 512;
const SANITIZED = process.env.SANITIZED === '1';

// success: the visit list reads; failure: it does not; either: damaged files
// whose outcome depends on where the damage fell.
const CASES = [
  ['zero_bytes.History', 'failure'],
  ['text_file.History', 'failure'],
  ['magic_only.History', 'failure'],
  ['truncated_header.History', 'failure'],
  ['truncated_mid_page.History', 'either'],
  ['truncated_half.History', 'either'],
  ['truncated_last_byte.History', 'either'],
  ['wal_mode.History', 'success'],
  ['urls_is_a_view.History', 'either'],
  ['visits_is_a_view.History', 'either'],
  ['trigger_calls_functions.History', 'success'],
  ['view_loads_extension.History', 'failure'],
  ['view_builds_huge_texts.History', 'failure'],
  ['view_repeats_a_big_title.History', 'failure'],
  ['endless_visits_view.History', 'failure'],
  ['endless_silent_view.History', 'failure'],
  ['billion_row_join.History', 'failure'],
  ['doubling_views.History', 'failure'],
  ['deep_expression_view.History', 'failure'],
  ['circular_views.History', 'failure'],
  ['twenty_thousand_tables.History', 'success'],
  ['multi_megabyte_titles.History', 'success'],
  ['big_title_many_visits.History', 'success'],
  ['title_past_the_value_limit.History', 'failure'],
  ['title_not_utf8.History', 'failure'],
  ['url_not_utf8.History', 'failure'],
  ['term_not_utf8.History', 'success'],
  ['blob_url.History', 'failure'],
  ['blob_visit_time.History', 'failure'],
  ['integer_limits.History', 'success'],
  ['reals_for_integers.History', 'success'],
  ['padded_20mb.History', 'success'],
];
const BIT_FLIP_FILES = 32;
for (let n = 0; n < BIT_FLIP_FILES; n++) CASES.push([`bit_flips_${String(n).padStart(2, '0')}.History`, 'either']);

let server;
let scratch;

const start = () => startApp(scratch.folder, { addressSpaceMiB: 3072 });

before(async () => {
  scratch = scratchFolder('hostile');
  server = await start();
});

after(async () => {
  await server?.stop();
  scratch?.remove();
});

// A store value is null or a record: exactly history_data (rows of nine
// fields) and search_word (rows of four fields, or "error").
function checkRecord(text) {
  const record = JSON.parse(text);
  assert.deepEqual(Object.keys(record), ['history_data', 'search_word']);
  assert.ok(Array.isArray(record.history_data));
  for (const row of record.history_data) assert.equal(row.length, 9);
  if (record.search_word !== 'error') {
    assert.ok(Array.isArray(record.search_word));
    for (const row of record.search_word) assert.equal(row.length, 4);
  }
  return record;
}

async function uploadCase(t, name) {
  const bytes = fs.readFileSync(fixture(name));
  const copiesBefore = savedCopies(scratch.folder);
  const linesBefore = server.output.length;
  const rssBefore = memory(server).rssMiB;
  resetPeak(server);

  const upload = postUpdate(server, uploadBody(bytes));
  const alongside = keepReporting(server, upload);
  let answered;
  try {
    answered = await upload;
  } catch (error) {
    // A server still busy with this file, or gone, would spoil the cases
    // after it: they get a fresh one.
    await alongside;
    await server.stop();
    server = await start();
    throw error;
  }
  const { status, answer, ms } = answered;
  const { served, failed } = await alongside;
  const peakMiB = memory(server).peakMiB;

  assert.equal(status, 200);
  assert.equal(server.child.exitCode, null, 'the server is still running');
  const [first, ...following] = answer.runs;
  assert.equal(first.binding, UPLOAD);
  assert.equal(first.outcome, 'values');
  const store = outputsOf(answer, first)[0];
  const succeeded = store !== 'null';
  if (store === null) t.diagnostic('a record too long to spell out as JSON here');
  const record = succeeded && store !== null ? checkRecord(store) : null;
  for (const run of following) {
    assert.ok(STORE_FED.includes(run.binding) || run.binding === DATE_VALUE, `run of binding ${run.binding}`);
    if (!succeeded) assert.equal(run.outcome, 'decline', `binding ${run.binding} with an empty store`);
  }

  await waitFor(() => server.output.length > linesBefore);
  assert.equal(server.output.length - linesBefore, 1, 'one log line');
  assert.match(server.output[linesBefore], succeeded ? SUCCESS_LINE : FAILURE_LINE);

  const copies = savedCopies(scratch.folder).filter((copy) => !copiesBefore.includes(copy));
  assert.equal(copies.length, 1, 'one saved copy');
  assert.match(copies[0], SAVED_COPY_NAME);
  assert.ok(fs.readFileSync(path.join(scratch.folder, 'data', copies[0])).equals(bytes), 'saved copy holds the upload');

  const reportErrors = following.filter((run) => run.outcome === 'error').map((run) => run.binding);
  t.diagnostic(`${succeeded ? 'success' : 'failure'} in ${Math.round(ms)} ms; peak ${Math.round(peakMiB)} MiB ` +
    `(+${Math.round(peakMiB - rssBefore)}); ${served} reports served alongside, ${failed} not` +
    (reportErrors.length ? `; report runs failed: ${reportErrors.join(',')}` : ''));
  assert.equal(failed, 0, 'every report alongside was served');
  if (!SANITIZED) {
    assert.ok(peakMiB - rssBefore < MEMORY_BOUND_MIB, `peak ${Math.round(peakMiB)} MiB from ${Math.round(rssBefore)} MiB`);
  }
  assert.ok(await servesNormally(server), 'the next request is served normally');
  return { succeeded, record, store };
}

for (const [name, expected] of CASES) {
  test(`${name}: ${expected === 'either' ? 'a contained outcome' : expected}`, async (t) => {
    const { succeeded, record, store } = await uploadCase(t, name);
    if (expected !== 'either') assert.equal(succeeded ? 'success' : 'failure', expected);

    if (name === 'wal_mode.History' || name === 'trigger_calls_functions.History') {
      assert.equal(record.history_data.length, 3);
      assert.equal(record.search_word.length, 1);
    }
    if (name === 'multi_megabyte_titles.History') {
      assert.deepEqual(record.history_data.map((row) => row[2].length), [1, 2, 3, 4].map((i) => 2 * (i << 18)));
    }
    if (name === 'term_not_utf8.History') assert.equal(record.search_word, 'error');
    if (name === 'integer_limits.History') {
      // JSON.parse would round them: the exact digits must be in the text.
      assert.ok(store.includes('[9223372036854775807,"https://max.example/","max",9223372036854775807,'));
      assert.ok(store.includes('[-9223372036854775808,"https://min.example/","min",-9223372036854775808,'));
    }
    if (name === 'reals_for_integers.History') {
      assert.ok(record.history_data.length > 0);
      assert.ok(store.includes('1.5e+300'));
    }
  });
}
