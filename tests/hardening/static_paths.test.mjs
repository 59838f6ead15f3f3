// Static files over raw HTTP, with request paths sent exactly as written (no
// client normalises them): nothing outside assets/ and the framework's own
// files is ever served, and no folder is listed.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { appPerFile, get, rawRequest, servesNormally } from './client.mjs';

const ASSETS = process.env.ASSETS;

const app = appPerFile('static');

const SERVED = ['/assets/static/help.html', '/assets/css/grid.css', '/assets/image/GitHub-Mark-Light.png',
  '/_web/runtime/runtime.js', '/_web/runtime/components.css', '/_web/vendor/plotly-basic.min.js'];

// Each names a file outside the served folders, a folder, or nothing sane.
const REFUSED = [
  '/assets/../CMakeLists.txt', '/assets/../../../../etc/passwd', '/assets/static/../../CMakeLists.txt',
  '/assets/%2e%2e/CMakeLists.txt', '/assets/%2E%2E/%2E%2E/%2E%2E/etc/passwd', '/assets/.%2e/CMakeLists.txt',
  '/assets/%252e%252e/CMakeLists.txt', '/assets/..%2fCMakeLists.txt', '/assets/static/..%2f..%2fCMakeLists.txt',
  '/assets/..%5cCMakeLists.txt', '/assets/static\\..\\..\\CMakeLists.txt', '/assets/static%5c..%5c..%5cCMakeLists.txt',
  '/assets//etc/passwd', '/assets/%2fetc%2fpasswd', '/assets/%2Fetc/passwd', '/assets/./static/help.html',
  '/assets/static/help.html%00', '/assets/static/help.html%00.png', '/assets/%00', '/assets/static%00/help.html',
  '/assets/static/help.html/', '/assets/static/help.html%20', '/assets/static/help.html%0a',
  '/assets/', '/assets', '/assets/static/', '/assets/static', '/assets/image/', '/assets/css/',
  '/_web/runtime/', '/_web/runtime', '/_web/runtime/components/', '/_web/runtime/../../CMakeLists.txt',
  '/_web/runtime/%2e%2e/%2e%2e/CMakeLists.txt', '/_web/runtime/..%2f..%2fCMakeLists.txt',
  '/_web/vendor/', '/_web/vendor/../../package.json', '/_web/vendor/plotly-basic.min.js%00',
  '/_web/vendor/%2e%2e/plotly.js-basic-dist-min/package.json', '/../CMakeLists.txt', '/%2e%2e/CMakeLists.txt',
  '/src/app.cpp', '/data/', '/CMakeLists.txt', '/node_modules/d3-format/package.json',
];

// Statuses that mean "not served". A folder is never listed.
const notServed = (status) => status === null || (status >= 400 && status < 500);

for (const requestPath of SERVED) {
  test(`${requestPath} is served`, async () => {
    assert.equal(await get(app.server, requestPath), 200);
  });
}

test('a served file arrives with exactly its bytes', async () => {
  const response = await fetch(`${app.server.url}assets/static/help.html`);
  assert.ok(Buffer.from(await response.arrayBuffer()).equals(fs.readFileSync(path.join(ASSETS, 'static/help.html'))));
});

for (const requestPath of REFUSED) {
  test(`${JSON.stringify(requestPath)} is refused`, async () => {
    assert.ok(notServed(await get(app.server, requestPath)), requestPath);
  });
}

test('an absolute-form request target reaches no file outside', async () => {
  const status = await rawRequest(app.server,
    'GET http://127.0.0.1/assets/../CMakeLists.txt HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n');
  assert.ok(notServed(status));
});

test('a request line holding a raw NUL byte is refused', async () => {
  const status = await rawRequest(app.server,
    'GET /assets/static/help.html\u0000.png HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n');
  assert.ok(notServed(status));
});

test('symlinks inside assets/ that lead outside it are not followed', async () => {
  // Placed in the real assets folder for this test alone, under names no
  // other test uses, and removed afterwards.
  const secret = path.join(app.scratch.folder, 'secret.txt');
  fs.writeFileSync(secret, 'secret');
  const tag = `hardening-${process.pid}`;
  const fileLink = path.join(ASSETS, `${tag}-file.txt`);
  const folderLink = path.join(ASSETS, `${tag}-folder`);
  const insideLink = path.join(ASSETS, `${tag}-inside.html`);
  try {
    fs.symlinkSync(secret, fileLink);
    fs.symlinkSync(app.scratch.folder, folderLink);
    fs.symlinkSync(path.join(ASSETS, 'static/help.html'), insideLink);
    assert.ok(notServed(await get(app.server, `/assets/${tag}-file.txt`)));
    assert.ok(notServed(await get(app.server, `/assets/${tag}-folder/secret.txt`)));
    assert.ok(notServed(await get(app.server, `/assets/${tag}-folder/`)));
    // A link that stays inside the folder may be served; it shows the checks
    // above refuse the target, not every link.
    assert.equal(await get(app.server, `/assets/${tag}-inside.html`), 200);
  } finally {
    for (const link of [fileLink, folderLink, insideLink]) fs.rmSync(link, { force: true });
  }
});

test('the server goes on serving after all of them', async () => {
  assert.ok(await servesNormally(app.server));
});
