// Starting the server as ./serve does: the options, and a start on a port that
// is already held, which must fail at once with one line naming the address
// and the port rather than share the port with the server holding it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import net from 'node:net';
import { get, scratchFolder } from './client.mjs';
import { startServer } from '../browser/harness.mjs';

const QUORVEL = process.env.QUORVEL;
// Far above the start-up time of the program.
const START_BOUND_MS = 30_000;

// Runs the program to its end (bounded) and resolves to its exit code and output.
function runToEnd(args) {
  const { folder, remove } = scratchFolder('start');
  return new Promise((resolve) => {
    execFile(QUORVEL, args, { cwd: folder, timeout: START_BOUND_MS }, (error, stdout, stderr) => {
      remove();
      resolve({ code: error ? error.code : 0, killed: error?.killed ?? false, stdout, stderr });
    });
  });
}

// Starts the program with `args` in a scratch folder, once it names its address.
async function start(args) {
  const scratch = scratchFolder('start');
  const server = await startServer(QUORVEL, { cwd: scratch.folder, args });
  const stop = server.stop;
  server.stop = async () => {
    await stop();
    scratch.remove();
  };
  return server;
}

const onlyLine = (text) => {
  const lines = text.split('\n').filter((line) => line !== '');
  assert.equal(lines.length, 1, text);
  return lines[0];
};

test('--help names the options and their defaults', async () => {
  const { code, stdout } = await runToEnd(['--help']);
  assert.equal(code, 0);
  for (const word of ['--host', '--port', '--help', '0.0.0.0', '8090', '127.0.0.1']) assert.ok(stdout.includes(word), word);
});

const BAD_OPTIONS = [
  ['--port', 'x'], ['--port', '65536'], ['--port', '-1'], ['--port'], ['--port='], ['--host'],
  ['--host', 'not-an-address'], ['--colour'], ['8090'],
];
for (const args of BAD_OPTIONS) {
  test(`${JSON.stringify(args.join(' '))} fails with one line and a non-zero exit`, async () => {
    const { code, killed, stderr } = await runToEnd(args);
    assert.equal(killed, false);
    assert.notEqual(code, 0);
    assert.match(onlyLine(stderr), /^quorvel: /);
  });
}

test('--host and --port choose where the server listens', async () => {
  for (const args of [['--host', '127.0.0.1', '--port', '0'], ['--host=127.0.0.1', '--port=0'], ['--port', '0']]) {
    const server = await start(args);
    try {
      assert.equal(await get(server, '/'), 200);
    } finally {
      await server.stop();
    }
  }
});

test('a start on a port that another server holds fails at once with one line naming it', async () => {
  const first = await start(['--host', '127.0.0.1', '--port', '0']);
  try {
    const { port } = new URL(first.url);
    for (const host of ['127.0.0.1', '0.0.0.0']) {
      const { code, killed, stderr } = await runToEnd(['--host', host, '--port', port]);
      assert.equal(killed, false);
      assert.notEqual(code, 0);
      const line = onlyLine(stderr);
      assert.ok(line.includes(`${host}:${port}`), line);
    }
    // The first server still answers every connection.
    const statuses = await Promise.all(Array.from({ length: 20 }, () => get(first, '/')));
    assert.deepEqual(new Set(statuses), new Set([200]));
  } finally {
    await first.stop();
  }
});

test('a port held by another program: one line naming it', async () => {
  const holder = net.createServer();
  await new Promise((resolve) => holder.listen(0, '127.0.0.1', resolve));
  try {
    const port = String(holder.address().port);
    const { code, stderr } = await runToEnd(['--host', '127.0.0.1', '--port', port]);
    assert.notEqual(code, 0);
    assert.ok(onlyLine(stderr).includes(`127.0.0.1:${port}`));
  } finally {
    holder.close();
  }
});
