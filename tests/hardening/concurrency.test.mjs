// Uploads side by side while other connections keep asking for reports: every
// request finishes, every saved copy holds exactly the bytes of its upload,
// every log line is whole, and uploads that find no data/ folder yet all
// create it together without losing a copy.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import {
  FAILURE_LINE, SUCCESS_LINE, SAVED_COPY_NAME, UPLOAD, keepReporting, outputsOf, postUpdate, savedCopies,
  scratchFolder, servesNormally, startApp, uploadBody, waitFor,
} from './client.mjs';

// Files of the hostile set whose visit lists read and files whose visit lists
// fail. The padded file makes one upload last long enough for the others to
// run inside it.
const UPLOADS = [
  'chrome_like.History', 'wal_mode.History', 'integer_limits.History', 'term_not_utf8.History',
  'title_not_utf8.History', 'truncated_half.History', 'zero_bytes.History', 'padded_20mb.History',
];
const ROUNDS = 3;
const REPORTERS = 3;

let server;
let scratch;
let files;

before(async () => {
  scratch = scratchFolder('concurrency');
  server = await startApp(scratch.folder);
  files = UPLOADS.map((name) => fs.readFileSync(path.join(process.env.HOSTILE_FIXTURES, name)));
});

after(async () => {
  await server?.stop();
  scratch?.remove();
});

const digest = (bytes) => crypto.createHash('sha256').update(bytes).digest('hex');

for (let round = 1; round <= ROUNDS; round++) {
  test(`round ${round}: ${UPLOADS.length} uploads at once into a folder without data/`, async (t) => {
    fs.rmSync(path.join(scratch.folder, 'data'), { recursive: true, force: true });
    const linesBefore = server.output.length;

    const uploads = Promise.all(files.map((bytes) => postUpdate(server, uploadBody(bytes))));
    const reporters = Array.from({ length: REPORTERS }, () => keepReporting(server, uploads));
    const answers = await uploads;
    const reports = await Promise.all(reporters);

    let records = 0;
    for (const { status, answer } of answers) {
      assert.equal(status, 200);
      const [first] = answer.runs;
      assert.equal(first.binding, UPLOAD);
      assert.equal(first.outcome, 'values');
      if (outputsOf(answer, first)[0] !== 'null') records += 1;
    }

    await waitFor(() => server.output.length >= linesBefore + files.length);
    const lines = server.output.slice(linesBefore);
    assert.equal(lines.length, files.length);
    for (const line of lines) assert.ok(SUCCESS_LINE.test(line) || FAILURE_LINE.test(line), line);
    assert.equal(lines.filter((line) => SUCCESS_LINE.test(line)).length, records);

    const copies = savedCopies(scratch.folder);
    assert.equal(copies.length, files.length);
    for (const copy of copies) assert.match(copy, SAVED_COPY_NAME);
    const saved = copies.map((copy) => digest(fs.readFileSync(path.join(scratch.folder, 'data', copy)))).sort();
    assert.deepEqual(saved, files.map(digest).sort());

    const served = reports.reduce((sum, r) => sum + r.served, 0);
    const failed = reports.reduce((sum, r) => sum + r.failed, 0);
    t.diagnostic(`${records} records, ${files.length - records} failed reads; ${served} reports served alongside`);
    assert.equal(failed, 0);
  });
}

test('the server goes on serving', async () => {
  assert.ok(await servesNormally(server));
});
