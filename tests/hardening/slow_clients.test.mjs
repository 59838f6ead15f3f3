// Clients that trickle their requests: request heads sent a line at a time,
// bodies sent a few bytes at a time. None of them holds the server: a fresh
// page loads while they trickle, and each is closed once past its deadline
// without anything it sent being kept or run.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { appPerFile, get, savedCopies, servesNormally, uploadBody, waitFor } from './client.mjs';
import { launchBrowser } from '../browser/harness.mjs';

// The server's deadlines (web/http_server.h): a whole head in 10 s, and at
// least 64 KiB of body in every 10 s. The waits below leave room beyond them.
const HEAD_DEADLINE_MS = 10_000;
const CLOSE_BOUND_MS = HEAD_DEADLINE_MS + 20_000;
const PAGE_BOUND_MS = 15_000;

const app = appPerFile('slow-clients');

// A client on a connection of its own that sends `first`, then `next` every
// `everyMs` until the server closes the connection (or `most` sends). Records
// whether any answer came and when the connection closed.
function trickle(first, next, { everyMs, most }) {
  const socket = net.connect(Number(new URL(app.server.url).port), '127.0.0.1');
  const client = { connected: false, answered: false, closedAfterMs: null, opened: performance.now() };
  let sent = 0;
  let timer;
  socket.on('connect', () => {
    client.connected = true;
    socket.write(first);
    timer = setInterval(() => {
      if (++sent > most) return clearInterval(timer);
      socket.write(next);
    }, everyMs);
  });
  socket.on('data', () => { client.answered = true; });
  socket.on('error', () => {});
  socket.on('close', () => {
    clearInterval(timer);
    client.closedAfterMs = performance.now() - client.opened;
  });
  client.end = () => socket.destroy();
  return client;
}

const headStart = 'GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n';

test('64 clients trickling their request heads: a fresh page loads, and each is closed at its deadline', async (t) => {
  const clients = Array.from({ length: 64 }, () => trickle(headStart, 'X-Slow: 1\r\n', { everyMs: 2000, most: 30 }));
  try {
    await waitFor(() => clients.every((client) => client.connected));
    const browser = await launchBrowser();
    let loadMs;
    try {
      const page = await browser.newPage();
      const started = performance.now();
      await page.goto(app.server.url, { timeout: PAGE_BOUND_MS });
      await page.waitForFunction(() => window.__web && window.__web.idle(), null, { timeout: PAGE_BOUND_MS });
      loadMs = performance.now() - started;
    } finally {
      await browser.close();
    }
    await waitFor(() => clients.every((client) => client.closedAfterMs !== null), CLOSE_BOUND_MS);
    const closed = clients.map((client) => client.closedAfterMs);
    t.diagnostic(`fresh page in ${Math.round(loadMs)} ms; trickling clients closed after ` +
      `${Math.round(Math.min(...closed))}-${Math.round(Math.max(...closed))} ms`);
    for (const client of clients) {
      assert.equal(client.answered, false);
      assert.ok(client.closedAfterMs >= HEAD_DEADLINE_MS - 500, `closed after ${client.closedAfterMs} ms`);
    }
  } finally {
    for (const client of clients) client.end();
  }
});

test('a client that opens a connection and sends nothing is closed at the head deadline', async () => {
  const client = trickle('', '', { everyMs: 60_000, most: 0 });
  try {
    await waitFor(() => client.closedAfterMs !== null, CLOSE_BOUND_MS);
    assert.equal(client.answered, false);
    assert.ok(client.closedAfterMs >= HEAD_DEADLINE_MS - 500);
  } finally {
    client.end();
  }
});

test('an upload whose body trickles below the minimum rate is closed and never run', async () => {
  const body = uploadBody(fs.readFileSync(path.join(process.env.HOSTILE_FIXTURES, 'chrome_like.History')));
  const head = `POST /_update HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/octet-stream\r\n` +
    `Content-Length: ${body.length}\r\n\r\n`;
  // The first 60 KiB at once, then a hundred bytes a second: under 64 KiB in
  // the first ten seconds, and the rest would take twenty minutes.
  const first = Buffer.concat([Buffer.from(head), body.subarray(0, 60 << 10)]);
  const client = trickle(first, body.subarray(60 << 10, (60 << 10) + 100), { everyMs: 1000, most: 40 });
  try {
    await waitFor(() => client.closedAfterMs !== null, CLOSE_BOUND_MS);
    assert.equal(client.answered, false);
    assert.deepEqual(savedCopies(app.scratch.folder), []);
    assert.deepEqual(app.server.output, []);
  } finally {
    client.end();
  }
});

test('many clients opening connections at once are all answered', async () => {
  const statuses = await Promise.all(Array.from({ length: 200 }, () => get(app.server, '/_web/runtime/runtime.js')));
  assert.deepEqual(new Set(statuses), new Set([200]));
});

test('the server goes on serving', async () => {
  assert.ok(await servesNormally(app.server));
});
