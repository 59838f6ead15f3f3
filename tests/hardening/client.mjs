// Shared pieces of the hardening tests: the server in a working folder of its
// own, update requests in the framework's wire form, raw HTTP, and the
// server's memory as the kernel counts it.
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { before, after } from 'node:test';
import { startServer } from '../browser/harness.mjs';

export const SUCCESS_LINE = /^新接收到一条客户端的数据, 数据正确, 时间:\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$/;
export const FAILURE_LINE = /^新接收到一条客户端的数据, 数据错误, 时间:\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$/;

// The application's bindings as its page lists them ([{outputs, inputs}],
// properties as [id, name]): read once from the page of a server started for
// that alone.
export const BINDINGS = await (async () => {
  const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'quorvel-config-'));
  const server = await startServer(process.env.APP_SERVER, { cwd: scratch });
  try {
    return pageConfig(await (await fetch(server.url)).text()).bindings;
  } finally {
    await server.stop();
    fs.rmSync(scratch, { recursive: true, force: true });
  }
})();

// The configuration that a page carries for its runtime.
export function pageConfig(html) {
  const match = html.match(/<script type="application\/json" id="_web-config">([^]*?)<\/script>/);
  if (!match) throw new Error('the page carries no configuration');
  return JSON.parse(match[1]);
}

// The number of the binding that writes property `name` of element `id`.
export function bindingWriting(id, name) {
  const index = BINDINGS.findIndex(({ outputs }) => outputs.some(([i, n]) => i === id && n === name));
  if (index < 0) throw new Error(`no binding writes ${id}.${name}`);
  return index;
}

export const UPLOAD = bindingWriting('store_memory_history_data', 'data');
export const DOMAIN_RANKING = bindingWriting('graph_website_count_rank', 'figure');
export const DAILY_VISITS = bindingWriting('graph_day_count_rank', 'figure');
export const DATE_VALUE = bindingWriting('dropdown_time_1', 'value');
export const HOURLY = bindingWriting('graph_day_diff_time_count', 'figure');
export const COUNT_TABLE = bindingWriting('table_url_count_rank', 'data');
export const SEARCH_PAIR = bindingWriting('graph_search_word_count_rank', 'figure');
// The bindings that the store feeds, in the order the application registers them.
export const STORE_FED = BINDINGS.flatMap(({ inputs }, index) => (
  inputs.some(([id, name]) => id === 'store_memory_history_data' && name === 'data') ? [index] : []));

// Longest wait for one request: a guard against a hang, far above what any
// case needs.
export const REQUEST_TIMEOUT_MS = 120_000;

// A small store record of two visits, for report requests beside an attack.
export const SMALL_STORE = JSON.stringify({
  history_data: [
    [1, 'https://www.example.com/a', 'A', 13300000000000000, 2, 13300000000000000, 0, 805306368, 5000000],
    [2, 'https://www.google.com/search?q=x', 'x', 13300000000100000, 1, 13300000000100000, 0, 805306368, 0],
  ],
  search_word: [[2, 'x', 'https://www.google.com/search?q=x', 13300000000100000]],
});

// A fresh working folder, removed by the returned function.
export function scratchFolder(name) {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), `quorvel-${name}-`));
  return { folder, remove: () => fs.rmSync(folder, { recursive: true, force: true }) };
}

// For a test file: before its tests, starts the application server (as
// startApp, with `options`) in a fresh scratch folder named after `name`; after
// them, stops it and removes the folder. The returned object holds `server` and
// `scratch` once the tests run.
export function appPerFile(name, options) {
  const app = {};
  before(async () => {
    app.scratch = scratchFolder(name);
    app.server = await startApp(app.scratch.folder, options);
  });
  after(async () => {
    await app.server?.stop();
    app.scratch?.remove();
  });
  return app;
}

// Starts the application server in `cwd`. Unless the build is sanitized
// (AddressSanitizer reserves terabytes of address space), its address space is
// capped, so that a reader that lets a file take unbounded memory fails the
// test instead of the machine.
export async function startApp(cwd, { addressSpaceMiB = 6144 } = {}) {
  const binary = process.env.APP_SERVER;
  if (process.env.SANITIZED === '1') return startServer(binary, { cwd });
  return startServer('/bin/sh', {
    cwd,
    args: ['-c', `ulimit -v ${addressSpaceMiB * 1024} && exec "$0" 0`, binary],
  });
}

// The codec of the store record's binary form.
export const STORE_CODEC = 'quorvel-store-1';

// The body of an update request: `parts` are [form, Buffer|string] pairs;
// a file is sent with the media type that the page gives an unknown file, a
// binary part as a store record.
export function updateBody(runs, parts) {
  const buffers = parts.map(([, bytes]) => Buffer.from(bytes));
  const header = {
    runs,
    parts: parts.map(([form], i) => ({
      form, size: buffers[i].length, ...(form === 'file' ? { type: 'application/octet-stream' } : {}),
      ...(form === 'binary' ? { codec: STORE_CODEC } : {}),
    })),
  };
  return rawBody(JSON.stringify(header), buffers);
}

// A body whose header (a text or bytes) is given as it is, with `buffers` behind it.
export function rawBody(headerText, buffers = []) {
  const header = Buffer.from(headerText);
  return Buffer.concat([Buffer.from(`${header.length}\n`), header, ...buffers]);
}

// An upload as the page sends it: the file's own bytes.
export function uploadBody(bytes) {
  return updateBody([{ binding: UPLOAD, inputs: [0] }], [['file', bytes]]);
}

export function reportBody(binding, store = SMALL_STORE) {
  return updateBody([{ binding, inputs: [0] }], [['json', store]]);
}

// Splits an answer into its header and the parts it sizes.
export function readAnswer(bytes) {
  const newline = bytes.indexOf(10);
  const headerSize = Number(bytes.subarray(0, newline).toString());
  const header = JSON.parse(bytes.subarray(newline + 1, newline + 1 + headerSize).toString());
  const parts = [];
  let offset = newline + 1 + headerSize;
  for (const { size } of header.parts) {
    parts.push(bytes.subarray(offset, offset + size));
    offset += size;
  }
  if (offset !== bytes.length) throw new Error(`answer of ${bytes.length} bytes, parts end at ${offset}`);
  return { runs: header.runs, parts, forms: header.parts };
}

// Posts an update request, by default on a connection of its own (a kept-alive
// one may be closed by the server just as it is reused after a pause);
// resolves to the status, the raw answer and, for a 200, the answer read.
export function postUpdate(server, body, { agent = false } = {}) {
  const started = performance.now();
  return new Promise((resolve, reject) => {
    const request = http.request(`${server.url}_update`, {
      method: 'POST',
      agent,
      headers: { 'Content-Type': 'application/octet-stream', 'Content-Length': body.length },
      timeout: REQUEST_TIMEOUT_MS,
    }, (response) => {
      const chunks = [];
      response.on('data', (chunk) => chunks.push(chunk));
      response.on('error', reject);
      response.on('end', () => {
        const bytes = Buffer.concat(chunks);
        const status = response.statusCode;
        try {
          resolve({ status, bytes, answer: status === 200 ? readAnswer(bytes) : null, ms: performance.now() - started });
        } catch (error) {
          reject(error);
        }
      });
    });
    request.on('timeout', () => request.destroy(new Error('no answer in time')));
    request.on('error', reject);
    request.end(body);
  });
}

// The outputs of one run of an answer, as texts: a store record in its binary
// form as its JSON text (null when that text is too long to spell out).
export function outputsOf(answer, run) {
  return run.outputs.map((part) => (answer.forms[part].form === 'binary' && answer.forms[part].codec === STORE_CODEC
    ? storeJson(answer.parts[part]) : answer.parts[part].toString()));
}

// The longest JSON text of a record that storeJson spells out: a long title
// repeated in many rows, which the binary form holds once, would pass what a
// JavaScript string can hold.
const MAX_JSON_LENGTH = 1 << 28;

// The JSON text of a store record in its binary form, as the server writes
// it (save the spelling of reals, which is JavaScript's): integers exact,
// runs of a page's rows spelt out row by row; null past MAX_JSON_LENGTH.
// Reads as a test reader does: no checks beyond what reading needs.
export function storeJson(bytes) {
  if (bytes.subarray(0, 8).toString('latin1') !== 'QVSTORE\x01') throw new Error('not a store record');
  let at = 8;
  const u64 = () => {
    const value = Number(bytes.readBigUInt64LE(at));
    at += 8;
    return value;
  };
  const textCount = u64();
  const ends = Array.from({ length: textCount }, u64);
  const textsAt = at;
  const texts = ends.map((end, i) => bytes.subarray(textsAt + (i ? ends[i - 1] : 0), textsAt + end).toString());
  at = textsAt + (textCount ? ends[textCount - 1] : 0);
  const field = (kind, slot) => {
    if (kind === 0) return 'null';
    if (kind === 1) return BigInt.asIntN(64, slot).toString();
    if (kind === 2) {
      const bits = Buffer.alloc(8);
      bits.writeBigUInt64LE(slot);
      const real = String(bits.readDoubleLE(0));
      return /^-?\d+$/.test(real) ? `${real}.0` : real;
    }
    return JSON.stringify(texts[Number(slot)]);
  };
  const column = (count) => {
    const layout = bytes[at++];
    if (layout !== 0) {
      // Integers or texts alone: a width, a base, then each slot less the base.
      const width = bytes[at++];
      const base = bytes.readBigUInt64LE(at);
      const slotsAt = at + 8;
      at = slotsAt + width * count + 7;
      return Array.from({ length: count }, (_, i) => {
        let offset = 0n;
        for (let b = width - 1; b >= 0; --b) offset = (offset << 8n) | BigInt(bytes[slotsAt + width * i + b]);
        return field(layout, BigInt.asUintN(64, base + offset));
      });
    }
    const kinds = bytes.subarray(at, at + count);
    const slotsAt = at + count;
    at = slotsAt + 8 * count;
    return Array.from(kinds, (kind, i) => field(kind, bytes.readBigUInt64LE(slotsAt + 8 * i)));
  };
  const runCount = u64();
  const rowCount = u64();
  const runSizes = Array.from({ length: runCount }, u64);
  const pageColumns = Array.from({ length: 5 }, () => column(runCount));
  const rowColumns = Array.from({ length: 4 }, () => column(rowCount));
  const visits = [];
  let length = 0;
  for (const [run, size] of runSizes.entries()) {
    const page = pageColumns.map((c) => c[run]).join(',');
    for (let i = 0; i < size; ++i) {
      const row = visits.length;
      visits.push(`[${page},${rowColumns.map((c) => c[row]).join(',')}]`);
      length += visits[row].length + 1;
      if (length > MAX_JSON_LENGTH) return null;
    }
  }
  let searchWord = '"error"';
  if (bytes[at++] === 1) {
    const count = u64();
    const columns = Array.from({ length: 4 }, () => column(count));
    searchWord = `[${Array.from({ length: count }, (_, i) => `[${columns.map((c) => c[i]).join(',')}]`).join(',')}]`;
  }
  return `{"history_data":[${visits.join(',')}],"search_word":${searchWord}}`;
}

// The bytes of a run's first output as they arrived.
export function outputBytesOf(answer, run) {
  return answer.parts[run.outputs[0]];
}

// Sends `text` on a fresh connection as it is (no client normalises it) and
// resolves to the status code of the answer, or null if the server closed the
// connection without one.
export function rawRequest(server, text) {
  const { port } = new URL(server.url);
  return new Promise((resolve, reject) => {
    const socket = net.connect(Number(port), '127.0.0.1');
    const chunks = [];
    socket.setTimeout(30_000, () => socket.destroy(new Error('no answer in 30 s')));
    // No half-close: the server takes a closed read side for a gone client.
    socket.on('connect', () => socket.write(text));
    socket.on('data', (chunk) => chunks.push(chunk));
    socket.on('error', reject);
    socket.on('close', () => {
      const match = Buffer.concat(chunks).toString('latin1').match(/^HTTP\/1\.[01] (\d{3})/);
      resolve(match ? Number(match[1]) : null);
    });
  });
}

export async function get(server, requestPath) {
  return rawRequest(server, `GET ${requestPath} HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n`);
}

// A request served normally: the page, then a report on a small store.
export async function servesNormally(server) {
  if ((await get(server, '/')) !== 200) return false;
  const report = await postUpdate(server, reportBody(DAILY_VISITS));
  return report.status === 200 && report.answer.runs[0].outcome === 'values';
}

// Keeps sending small report requests, one after another on one kept-alive
// connection, until `until` settles; resolves to the number answered with
// values and the number not.
export async function keepReporting(server, until) {
  let done = false;
  until.then(() => { done = true; }, () => { done = true; });
  const agent = new http.Agent({ keepAlive: true, maxSockets: 1 });
  const counts = { served: 0, failed: 0 };
  while (!done) {
    try {
      const report = await postUpdate(server, reportBody(DAILY_VISITS), { agent });
      if (report.status === 200 && report.answer.runs[0].outcome === 'values') counts.served += 1;
      else counts.failed += 1;
    } catch {
      counts.failed += 1;
    }
  }
  agent.destroy();
  return counts;
}

// The server's resident memory in MiB: now, and at its peak since the last
// resetPeak. Reads the server process itself (the shell execs into it).
export function memory(server) {
  const status = fs.readFileSync(`/proc/${server.child.pid}/status`, 'utf8');
  const kib = (field) => {
    const match = status.match(new RegExp(`${field}:\\s+(\\d+) kB`));
    if (!match) throw new Error(`the server (${server.child.pid}) has exited`);
    return Number(match[1]);
  };
  return { rssMiB: kib('VmRSS') / 1024, peakMiB: kib('VmHWM') / 1024 };
}

// Sets the peak to the present resident size (Linux 4.0 and later).
export function resetPeak(server) {
  fs.writeFileSync(`/proc/${server.child.pid}/clear_refs`, '5');
}

// Resolves once `condition()` holds, checking every 10 ms for at most `ms`.
export async function waitFor(condition, ms = 10_000) {
  const deadline = Date.now() + ms;
  while (!condition()) {
    if (Date.now() > deadline) throw new Error('condition not met in time');
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
}

export function savedCopies(folder) {
  const data = path.join(folder, 'data');
  return fs.existsSync(data) && fs.statSync(data).isDirectory() ? fs.readdirSync(data).sort() : [];
}

export const SAVED_COPY_NAME = /^History_\d{20,40}$/;
