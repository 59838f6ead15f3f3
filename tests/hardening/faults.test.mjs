// Faults around an upload: data/ cannot be made, the disk fills up, the client
// goes away in the middle. Each upload fails on its own, leaves no partial
// copy for the reader and no log line, and the server goes on serving.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import {
  FAILURE_LINE, SUCCESS_LINE, UPLOAD, outputsOf, postUpdate, savedCopies, scratchFolder, servesNormally, startApp,
  uploadBody, waitFor,
} from './client.mjs';

const history = () => fs.readFileSync(path.join(process.env.HOSTILE_FIXTURES, 'chrome_like.History'));
const padded = () => fs.readFileSync(path.join(process.env.HOSTILE_FIXTURES, 'padded_20mb.History'));

// Runs `body(folder)` in a scratch folder of its own, removed afterwards.
async function inScratchFolder(name, body) {
  const { folder, remove } = scratchFolder(name);
  try {
    await body(folder);
  } finally {
    remove();
  }
}

// Runs `body(server)` against a server of its own in `folder`.
async function withServer(folder, body) {
  const server = await startApp(folder);
  try {
    await body(server);
  } finally {
    await server.stop();
  }
}

async function expectUploadError(server, bytes) {
  const { status, answer } = await postUpdate(server, uploadBody(bytes));
  assert.equal(status, 200);
  assert.deepEqual(answer.runs, [{ binding: UPLOAD, outcome: 'error' }]);
}

// An upload that reads: afterwards the output holds its line alone and data/
// its copy alone, so no earlier request wrote either.
async function expectOnlyTheNextUploadLeavesTraces(server, folder) {
  const linesBefore = server.output.length;
  assert.deepEqual(server.output, [], 'no log line before');
  assert.deepEqual(savedCopies(folder), [], 'no saved copy before');
  const bytes = history();
  const { answer } = await postUpdate(server, uploadBody(bytes));
  assert.notEqual(outputsOf(answer, answer.runs[0])[0], 'null');
  await waitFor(() => server.output.length > linesBefore);
  assert.equal(server.output.length, 1);
  assert.match(server.output[0], SUCCESS_LINE);
  const copies = savedCopies(folder);
  assert.equal(copies.length, 1);
  assert.ok(fs.readFileSync(path.join(folder, 'data', copies[0])).equals(bytes));
}

test('a file named data in the way fails the upload alone', async () => {
  await inScratchFolder('data-in-the-way', async (folder) => {
    fs.writeFileSync(path.join(folder, 'data'), 'in the way');
    await withServer(folder, async (server) => {
      await expectUploadError(server, history());
      assert.equal(fs.readFileSync(path.join(folder, 'data'), 'utf8'), 'in the way');
      assert.ok(await servesNormally(server));
      fs.rmSync(path.join(folder, 'data'));
      await expectOnlyTheNextUploadLeavesTraces(server, folder);
    });
  });
});

test('a dangling symlink named data fails the upload alone', async () => {
  await inScratchFolder('data-dangling', async (folder) => {
    fs.symlinkSync(path.join(folder, 'nowhere', 'data'), path.join(folder, 'data'));
    await withServer(folder, async (server) => {
      await expectUploadError(server, history());
      assert.ok(await servesNormally(server));
      fs.rmSync(path.join(folder, 'data'));
      await expectOnlyTheNextUploadLeavesTraces(server, folder);
    });
  });
});

// A small tmpfs as the working folder stands for a full disk.
function mountSmallDisk(folder, size) {
  try {
    execFileSync('mount', ['-t', 'tmpfs', '-o', `size=${size}`, 'tmpfs', folder], { stdio: 'pipe' });
    return true;
  } catch {
    return false;
  }
}

test('a full disk fails the upload alone and leaves no partial copy', async (t) => {
  const { folder, remove } = scratchFolder('full-disk');
  const disk = path.join(folder, 'disk');
  fs.mkdirSync(disk);
  if (!mountSmallDisk(disk, '4m')) {
    remove();
    t.skip('mount -t tmpfs is not permitted here');
    return;
  }
  try {
    await withServer(disk, async (server) => {
      // Larger than the whole disk.
      await expectUploadError(server, padded().subarray(0, 6 << 20));
      assert.deepEqual(savedCopies(disk), [], 'the partial copy is gone');
      // Fits the disk, but not what a filler file leaves of it.
      const filler = path.join(disk, 'filler');
      fs.writeFileSync(filler, Buffer.alloc((4 << 20) - 64 * 1024));
      await expectUploadError(server, history());
      assert.deepEqual(savedCopies(disk), [], 'the partial copy is gone');
      assert.ok(await servesNormally(server));
      fs.rmSync(filler);
      await expectOnlyTheNextUploadLeavesTraces(server, disk);
    });
  } finally {
    execFileSync('umount', ['-l', disk]);
    remove();
  }
});

// The server has closed its side of the connection from `clientPort`, which
// it does once it is done with the request: the connection is gone or past
// ESTABLISHED (01) and CLOSE_WAIT (08).
function serverClosed(server, clientPort) {
  const serverPort = Number(new URL(server.url).port);
  const hex = (port) => port.toString(16).toUpperCase().padStart(4, '0');
  return !fs.readFileSync('/proc/net/tcp', 'utf8').split('\n').some((line) => {
    const [, local, remote, state] = line.trim().split(/\s+/);
    return local?.endsWith(`:${hex(serverPort)}`) && remote?.endsWith(`:${hex(clientPort)}`) &&
      (state === '01' || state === '08');
  });
}

// Sends the request head declaring `declared` bytes of body, then `sent`, then
// closes the connection without waiting for an answer.
async function sendAndLeave(server, body, { declared = body.length, sent = body } = {}) {
  const socket = net.connect(Number(new URL(server.url).port), '127.0.0.1');
  await new Promise((resolve, reject) => socket.on('connect', resolve).on('error', reject));
  const clientPort = socket.localPort;
  socket.write(`POST /_update HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/octet-stream\r\n` +
    `Content-Length: ${declared}\r\n\r\n`);
  await new Promise((resolve) => socket.write(sent, resolve));
  socket.destroy();
  await waitFor(() => serverClosed(server, clientPort), 60_000);
}

test('a client that leaves in the middle of an upload leaves no copy and no line', async () => {
  await inScratchFolder('client-leaves', async (folder) => {
    await withServer(folder, async (server) => {
      for (const bytes of [history(), padded()]) {
        const body = uploadBody(bytes);
        for (const fraction of [0.01, 0.5, 0.999]) {
          await sendAndLeave(server, body, { sent: body.subarray(0, Math.floor(body.length * fraction)) });
        }
      }
      assert.ok(await servesNormally(server));
      await expectOnlyTheNextUploadLeavesTraces(server, folder);
    });
  });
});

test('a body cut short of its Content-Length is not run, even where its own header ends', async () => {
  await inScratchFolder('short-body', async (folder) => {
    await withServer(folder, async (server) => {
      const body = uploadBody(history());
      await sendAndLeave(server, body, { declared: body.length + 1000 });
      assert.ok(await servesNormally(server));
      await expectOnlyTheNextUploadLeavesTraces(server, folder);
    });
  });
});

test('a client that leaves before the answer still gets its whole upload read once', async () => {
  await inScratchFolder('client-leaves-early', async (folder) => {
    await withServer(folder, async (server) => {
      const bytes = padded();
      await sendAndLeave(server, uploadBody(bytes));
      await waitFor(() => server.output.length > 0, 60_000);
      assert.equal(server.output.length, 1);
      assert.match(server.output[0], SUCCESS_LINE);
      const copies = savedCopies(folder);
      assert.equal(copies.length, 1);
      assert.ok(fs.readFileSync(path.join(folder, 'data', copies[0])).equals(bytes));
      assert.ok(await servesNormally(server));
      assert.doesNotMatch(server.output.join('\n'), FAILURE_LINE);
    });
  });
});
