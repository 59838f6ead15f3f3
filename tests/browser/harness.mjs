// Shared pieces of the browser tests: a server process on a free loopback port
// and headless Chromium driven by playwright-core.
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import { before, after } from 'node:test';

const require = createRequire(import.meta.url);
const { chromium } = require('playwright-core');

// Starts `binary` with port 0 in `cwd` and resolves once it names its address.
// Standard output lines are collected in `output` as they come.
export async function startServer(binary, { cwd = process.cwd(), args = ['0'] } = {}) {
  const child = spawn(binary, args, { cwd, stdio: ['ignore', 'pipe', 'pipe'] });
  const server = { child, output: [], url: null };
  let buffered = '';
  child.stdout.setEncoding('utf8');
  child.stdout.on('data', (chunk) => {
    buffered += chunk;
    const lines = buffered.split('\n');
    buffered = lines.pop();
    server.output.push(...lines);
  });
  child.stderr.setEncoding('utf8');
  server.url = await new Promise((resolve, reject) => {
    let text = '';
    child.stderr.on('data', (chunk) => {
      text += chunk;
      const match = text.match(/serving on http:\/\/[^:]+:(\d+)\//);
      if (match) resolve(`http://127.0.0.1:${match[1]}/`);
    });
    child.on('exit', (code) => reject(new Error(`server exited with ${code}: ${text}`)));
  });
  server.stop = async () => {
    if (child.exitCode === null) {
      child.kill('SIGTERM');
      await once(child, 'exit');
    }
  };
  return server;
}

export function launchBrowser() {
  return chromium.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
}

// Resolves once the page's bindings have nothing pending or under way.
export async function settled(page) {
  await page.waitForFunction(() => window.__web && window.__web.idle());
}

// For a test file: before its tests, starts the application server
// (APP_SERVER) in a fresh working folder and launches the browser; after them,
// stops both and removes the folder. The returned object holds `server`,
// `browser` and `workdir` once the tests run; `setUp(app)`, when given, runs
// once they are there.
export function appInBrowser(name, setUp = async () => {}) {
  const app = {};
  before(async () => {
    app.workdir = fs.mkdtempSync(path.join(os.tmpdir(), `quorvel-${name}-`));
    app.server = await startServer(process.env.APP_SERVER, { cwd: app.workdir });
    app.browser = await launchBrowser();
    await setUp(app);
  });
  after(async () => {
    await app.browser?.close();
    await app.server?.stop();
    if (app.workdir) fs.rmSync(app.workdir, { recursive: true, force: true });
  });
  return app;
}
