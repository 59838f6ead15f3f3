// Shared pieces of the browser tests: a server process on a free loopback port
// and headless Chromium driven by playwright-core.
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { createRequire } from 'node:module';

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
