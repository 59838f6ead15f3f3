// An accessibility audit of the page with axe-core, at load and after an upload.
// The page meets every rule it can; the only rules left broken are those that
// its fixed design breaks: the contrast of its red titles and links, content
// outside landmarks, and no heading.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { createRequire } from 'node:module';
import { appInBrowser, settled } from './harness.mjs';

const app = appInBrowser('axe');

const require = createRequire(import.meta.url);
const AXE = require.resolve('axe-core/axe.min.js');

// Rules that the page's design breaks, with the nodes that may break them
// (every node when no check is given).
const BROKEN_BY_DESIGN = {
  // The section titles and the help links are red on white.
  'color-contrast': (node) => node.color === 'rgb(255, 0, 0)',
  // The page has no landmarks: no main region, no header or footer element.
  region: null,
  'landmark-one-main': null,
  // The page shows no heading of its own.
  'page-has-heading-one': null,
};

// The audit's violations that the page could avoid, as "rule: target" lines.
async function avoidableViolations(page) {
  await page.addScriptTag({ path: AXE });
  const nodes = await page.evaluate(async () => {
    const results = await window.axe.run(document);
    return results.violations.flatMap((violation) => violation.nodes.map((node) => {
      const element = document.querySelector(node.target.join(' '));
      return { rule: violation.id, target: node.target.join(' '), color: element && getComputedStyle(element).color };
    }));
  });
  return nodes.filter((node) => {
    if (!(node.rule in BROKEN_BY_DESIGN)) return true;
    const check = BROKEN_BY_DESIGN[node.rule];
    return check !== null && !check(node);
  }).map((node) => `${node.rule}: ${node.target}`);
}

test('the page passes the audit at load and after an upload', async () => {
  const page = await app.browser.newPage({ viewport: { width: 1200, height: 900 } });
  await page.goto(app.server.url);
  await settled(page);
  assert.equal(await page.getAttribute('html', 'lang'), 'zh-CN');
  assert.deepEqual(await avoidableViolations(page), []);

  const answered = await page.evaluate(() => window.__web.answered());
  await page.setInputFiles('#dcc_upload_file input[type=file]', path.join(process.env.FIXTURES, 'long-texts-History'));
  await page.waitForFunction((count) => window.__web.answered() > count && window.__web.idle(), answered);
  // The long rows make the tables scroll.
  assert.ok(await page.$eval('#table_url_count_rank', (table) => table.scrollHeight > table.clientHeight));
  assert.deepEqual(await avoidableViolations(page), []);
  await page.close();
});

test('the controls are named by the texts beside them, and the tables take the focus', async () => {
  const page = await app.browser.newPage();
  await page.goto(app.server.url);
  await settled(page);
  const named = [['textbox', '显示个数', 'input_website_count_rank'], ['combobox', '选择时刻', 'dropdown_time_1'],
    ['region', '页面访问停留总时间排名', 'table_url_time_rank'], ['region', '访问次数最多的100个URL', 'table_url_count_rank']];
  for (const [role, name, id] of named) {
    assert.equal(await page.getByRole(role, { name, exact: true }).getAttribute('id'), id, name);
  }
  assert.equal(await page.getByRole('link', { name: 'GitHub 项目主页', exact: true }).count(), 1);
  // Tab from the count box reaches the stay-time table, the next stop in the page.
  await page.focus('#input_website_count_rank');
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'table_url_time_rank');
  await page.close();
});
