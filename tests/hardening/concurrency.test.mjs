// Uploads side by side while other connections keep asking for reports: every
// request finishes, every saved copy holds exactly the bytes of its upload,
// every log line is whole, and uploads that find no data/ folder yet all
// create it together without losing a copy. Browsers side by side each reach
// their page's first state, and uploads built never to finish hold neither
// page loads nor report requests.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import {
  FAILURE_LINE, SAVED_COPY_NAME, SUCCESS_LINE, UPLOAD, appPerFile, keepReporting, outputsOf, postUpdate, savedCopies,
  servesNormally, uploadBody, waitFor,
} from './client.mjs';
import { launchBrowser, settled } from '../browser/harness.mjs';

// Files of the hostile set whose visit lists read and files whose visit lists
// fail. The padded file makes one upload last long enough for the others to
// run inside it.
const UPLOADS = [
  'chrome_like.History', 'wal_mode.History', 'integer_limits.History', 'term_not_utf8.History',
  'title_not_utf8.History', 'truncated_half.History', 'zero_bytes.History', 'padded_20mb.History',
];
const ROUNDS = 3;
const REPORTERS = 3;

const files = UPLOADS.map((name) => fs.readFileSync(path.join(process.env.HOSTILE_FIXTURES, name)));
const app = appPerFile('concurrency');

const digest = (bytes) => crypto.createHash('sha256').update(bytes).digest('hex');

for (let round = 1; round <= ROUNDS; round++) {
  test(`round ${round}: ${UPLOADS.length} uploads at once into a folder without data/`, async (t) => {
    fs.rmSync(path.join(app.scratch.folder, 'data'), { recursive: true, force: true });
    const linesBefore = app.server.output.length;

    const uploads = Promise.all(files.map((bytes) => postUpdate(app.server, uploadBody(bytes))));
    const reporters = Array.from({ length: REPORTERS }, () => keepReporting(app.server, uploads));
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

    await waitFor(() => app.server.output.length >= linesBefore + files.length);
    const lines = app.server.output.slice(linesBefore);
    assert.equal(lines.length, files.length);
    for (const line of lines) assert.ok(SUCCESS_LINE.test(line) || FAILURE_LINE.test(line), line);
    assert.equal(lines.filter((line) => SUCCESS_LINE.test(line)).length, records);

    const copies = savedCopies(app.scratch.folder);
    assert.equal(copies.length, files.length);
    for (const copy of copies) assert.match(copy, SAVED_COPY_NAME);
    const saved = copies.map((copy) => digest(fs.readFileSync(path.join(app.scratch.folder, 'data', copy)))).sort();
    assert.deepEqual(saved, files.map(digest).sort());

    const served = reports.reduce((sum, r) => sum + r.served, 0);
    const failed = reports.reduce((sum, r) => sum + r.failed, 0);
    t.diagnostic(`${records} records, ${files.length - records} failed reads; ${served} reports served alongside`);
    assert.equal(failed, 0);
  });
}

// How long a page may take to reach its first state while others load or
// hostile uploads run: far above what it needs, far below the tens of seconds
// that a server which lets connections hold its workers takes.
const PAGE_BOUND_MS = 15_000;

// Opens the page in a browser context of its own (its own connections) and
// resolves to the milliseconds it took to reach its first state and the
// longest that one of its requests waited for the first byte of its answer.
async function openPage(browser, boundMs = PAGE_BOUND_MS) {
  const context = await browser.newContext();
  const page = await context.newPage();
  let longestWait = 0;
  page.on('requestfinished', (request) => {
    const timing = request.timing();
    longestWait = Math.max(longestWait, timing.responseStart - timing.requestStart);
  });
  const started = performance.now();
  await page.goto(app.server.url, { timeout: boundMs });
  await page.waitForFunction(() => window.__web && window.__web.idle(), null, { timeout: boundMs });
  return { page, context, ms: performance.now() - started, longestWait: () => longestWait };
}

// Five pages at once on this small machine take several times as long as one,
// all of it the browser's own work (the server spends well under a second):
// the test bounds the wait for the server instead. A server whose workers are
// held by idle connections makes requests wait ten seconds and more.
test('five browsers opening the page at once each reach its first state', async (t) => {
  const browser = await launchBrowser();
  try {
    const alone = await openPage(browser);
    await alone.context.close();
    const crowd = await Promise.all(Array.from({ length: 5 }, () => openPage(browser, 60_000)));
    const waits = crowd.map(({ longestWait }) => Math.round(longestWait()));
    t.diagnostic(`alone ${Math.round(alone.ms)} ms; five at once ${crowd.map(({ ms }) => Math.round(ms)).join(', ')} ms; ` +
      `longest wait for the server ${waits.join(', ')} ms`);
    for (const wait of waits) assert.ok(wait < 5000, `a request waited ${wait} ms for the server`);
    await Promise.all(crowd.map(({ context }) => context.close()));
  } finally {
    await browser.close();
  }
});

test('eight uploads built never to finish hold neither page loads nor keystrokes', async (t) => {
  const browser = await launchBrowser();
  try {
    // A page with a history to redraw, before the uploads start.
    const other = await openPage(browser);
    const answered = () => other.page.evaluate(() => window.__web.answered());
    let before = await answered();
    await other.page.setInputFiles('#dcc_upload_file input[type=file]',
      path.join(process.env.HOSTILE_FIXTURES, 'chrome_like.History'));
    await other.page.waitForFunction((count) => window.__web.answered() > count && window.__web.idle(), before);
    const bars = () => other.page.evaluate(() => document.getElementById('graph_website_count_rank').data[0].x.length);
    assert.ok(await bars() > 2);

    const linesBefore = app.server.output.length;
    const endless = fs.readFileSync(path.join(process.env.HOSTILE_FIXTURES, 'endless_silent_view.History'));
    const started = performance.now();
    const uploads = Array.from({ length: 8 }, () => postUpdate(app.server, uploadBody(endless)).then((answer) => ({
      ...answer, ends: performance.now() - started,
    })));

    const fresh = await openPage(browser);
    before = await answered();
    const typed = performance.now();
    await other.page.fill('#input_website_count_rank', '2');
    await other.page.waitForFunction(
      () => document.getElementById('graph_website_count_rank').data[0].x.length === 2, null,
      { timeout: PAGE_BOUND_MS });
    const redrawn = performance.now() - typed;

    // Far above the few seconds they take; a server whose reads may each run
    // for a minute, two at a time, needs minutes.
    const answers = await Promise.race([Promise.all(uploads), new Promise((resolve, reject) => {
      setTimeout(() => reject(new Error('the uploads did not all end in 40 s')), 40_000).unref();
    })]);
    for (const { status, answer } of answers) {
      assert.equal(status, 200);
      assert.deepEqual(outputsOf(answer, answer.runs[0]), ['null']);
    }
    await waitFor(() => app.server.output.length >= linesBefore + 8);
    for (const line of app.server.output.slice(linesBefore)) assert.match(line, FAILURE_LINE);
    t.diagnostic(`fresh page ${Math.round(fresh.ms)} ms, keystroke redrawn in ${Math.round(redrawn)} ms, ` +
      `uploads ended after ${answers.map(({ ends }) => (ends / 1000).toFixed(1)).join(', ')} s`);
    await fresh.context.close();
    await other.context.close();
  } finally {
    await browser.close();
  }
});

test('the server goes on serving', async () => {
  assert.ok(await servesNormally(app.server));
});
