// The page as rendered: the tree of sections, ids, texts and the styles that
// matter, walked in a real browser against the expected layout.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { appInBrowser, settled } from './harness.mjs';

let page;
const app = appInBrowser('layout', async ({ browser, server }) => {
  page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
  await page.goto(server.url);
  await settled(page);
});

const HOME = 'https://github.com/quorvel/quorvel';

// Computed styles of the element at `selector`, for the given CSS properties.
const computed = (selector, properties) => page.$eval(selector, (node, names) => {
  const style = getComputedStyle(node);
  return Object.fromEntries(names.map((name) => [name, style.getPropertyValue(name)]));
}, properties);

const TOP = '#_web-root > div';
const child = (n) => `${TOP} > :nth-child(${n})`;

const SECTIONS = [
  { title: '页面访问次数排名, ', body: 'graph', id: 'graph_website_count_rank' },
  { title: '页面访问停留总时间排名', body: 'table', id: 'table_url_time_rank', count: '停留时间' },
  { title: '每日页面访问次数', body: 'graph', id: 'graph_day_count_rank' },
  { title: '某日不同时刻访问次数, 选择时刻: ', body: 'graph', id: 'graph_day_diff_time_count' },
  { title: '访问次数最多的100个URL', body: 'table', id: 'table_url_count_rank', count: '访问次数' },
  { title: '搜索关键词排名', body: 'graph', id: 'graph_search_word_count_rank' },
  { title: '搜索引擎使用情况', body: 'graph', id: 'graph_search_engine_count_rank' },
];

test('the page has eleven top-level children in order', async () => {
  assert.equal(await page.$$eval(`${TOP} > *`, (nodes) => nodes.length), 11);
  assert.equal(await page.title(), 'Quorvel');
  assert.equal(await page.$eval(child(1), (n) => n.className), 'row');
  assert.ok(await page.$(`${child(1)} > #upload_file_success_flag`));
  assert.ok(await page.$(`${child(1)} > #store_memory_history_data`));
  assert.ok(await page.$(`${child(2)} #dcc_upload_file`));
  assert.ok(await page.$(`${child(3)} > a > img`));
  for (const [i, section] of SECTIONS.entries()) assert.ok(await page.$(`${child(4 + i)} #${section.id}`), section.id);
  assert.ok(await page.$(`${child(11)} > a > img`));
});

test('the store row holds a hidden number input and the store', async () => {
  const flag = await page.$eval('#upload_file_success_flag', (n) => ({ type: n.type, value: n.value }));
  assert.deepEqual(flag, { type: 'number', value: '1' });
  assert.equal((await computed('#upload_file_success_flag', ['display'])).display, 'none');
});

test('the upload row: the area with its nine style entries, and two help links', async () => {
  assert.deepEqual(await page.$$eval(`${child(2)} > div`, (nodes) => nodes.map((n) => n.className)),
    ['five columns', 'five columns']);
  const area = await computed('#dcc_upload_file', ['height', 'line-height', 'border-top-width', 'border-top-style',
    'border-top-left-radius', 'text-align', 'margin-top', 'margin-bottom']);
  assert.deepEqual(area, {
    height: '60px', 'line-height': '60px', 'border-top-width': '1px', 'border-top-style': 'dashed',
    'border-top-left-radius': '5px', 'text-align': 'center', 'margin-top': '10px', 'margin-bottom': '20px',
  });
  const width = await page.$eval('#dcc_upload_file', (n) => [n.getBoundingClientRect().width, n.parentElement.getBoundingClientRect().width]);
  assert.ok(Math.abs(width[0] - width[1]) < 1);
  assert.equal(await page.textContent('#dcc_upload_file #upload_link'), '点击上传Chrome历史记录文件');
  assert.equal((await computed('#upload_link', ['cursor'])).cursor, 'pointer');
  assert.equal(await page.$eval('#upload_link', (n) => n.hasAttribute('href')), false);

  const links = await page.$$eval(`${child(2)} > div:nth-child(2) > div`, (rows) => rows.map((row) => {
    const link = row.querySelector('a');
    const style = getComputedStyle(link);
    return [row.className, getComputedStyle(row).marginTop, link.textContent, link.getAttribute('href'),
      link.target, style.cursor, style.color];
  }));
  assert.deepEqual(links, [
    ['row', '10px', '问题1: 如何获取Chrome历史记录文件?', 'assets/static/help.html', '_blank', 'pointer', 'rgb(255, 0, 0)'],
    ['row', '10px', '问题2: 是否存在窃取隐私问题?', 'assets/static/help.html#privacy', '_blank', 'pointer', 'rgb(255, 0, 0)'],
  ]);
});

test('the ribbon lies over the top right corner', async () => {
  const link = await page.$eval(`${child(3)} > a`, (a) => [a.getAttribute('href'), a.target]);
  assert.deepEqual(link, [HOME, '_blank']);
  assert.equal(await page.$eval(`${child(3)} img`, (img) => img.alt), 'Fork me on GitHub');
  assert.match(await page.$eval(`${child(3)} img`, (img) => img.src), /^https:\/\/.*fork.*right.*orange/i);
  assert.deepEqual(await computed(`${child(3)} img`, ['position', 'top', 'right', 'border-top-width', 'z-index']),
    { position: 'absolute', top: '0px', right: '0px', 'border-top-width': '0px', 'z-index': '99999' });
});

test('seven report sections with their header bars, titles and margins', async () => {
  for (const [i, section] of SECTIONS.entries()) {
    const at = child(4 + i);
    const last = i === SECTIONS.length - 1;
    assert.equal(await page.$eval(at, (n) => n.getAttribute('style')), last ? null : 'margin-bottom: 150px;', section.title);
    assert.equal((await computed(at, ['margin-bottom']))['margin-bottom'], last ? '0px' : '150px');
    const bar = `${at} > :nth-child(1)`;
    assert.equal(await page.$eval(bar, (n) => n.className), 'row');
    assert.deepEqual(await computed(bar, ['border-top-style', 'border-bottom-style']),
      { 'border-top-style': 'solid', 'border-bottom-style': 'solid' });
    assert.equal(await page.$eval(`${bar} > span:first-child`, (n) => n.textContent), section.title);
    const title = await computed(`${bar} > span:first-child`, ['font-weight', 'color', 'line-height', 'margin-right', 'float']);
    assert.equal(title['font-weight'], '700');
    assert.equal(title.color, 'rgb(255, 0, 0)');
    if (i === 3) {
      assert.deepEqual([title['line-height'], title['margin-right'], title.float], ['34px', '10px', 'left']);
    } else {
      assert.equal(title.float, 'none');
    }
  }
  const firstBar = `${child(4)} > :nth-child(1)`;
  assert.deepEqual(await page.$$eval(`${firstBar} > *`, (nodes) => nodes.map((n) => n.id || n.textContent)),
    ['页面访问次数排名, ', '显示个数:', 'input_website_count_rank']);
  assert.deepEqual(await computed('#input_website_count_rank', ['margin-top', 'margin-bottom']),
    { 'margin-top': '10px', 'margin-bottom': '10px' });
  assert.equal(await page.$eval('#input_website_count_rank', (n) => n.type), 'text');
  assert.equal(await page.inputValue('#input_website_count_rank'), '10');
  assert.equal(await page.$eval(`${child(7)} > :nth-child(1) > :nth-child(2)`, (n) => n.id), 'dropdown_time_1');
  assert.equal(await page.$eval('#dropdown_time_1', (n) => n.className.includes('three columns')), true);
});

test('graph boxes are half as high as wide and hold a graph without a tool bar', async () => {
  for (const section of SECTIONS.filter((s) => s.body === 'graph')) {
    const box = await page.$eval(`#${section.id}`, (graph) => {
      let node = graph.parentElement;
      while (getComputedStyle(node).position !== 'relative') node = node.parentElement;
      const outer = node.getBoundingClientRect();
      const inner = graph.getBoundingClientRect();
      return { width: outer.width, height: outer.height, graphWidth: inner.width, graphHeight: inner.height,
        pad: getComputedStyle(node).paddingBottom };
    });
    assert.ok(Math.abs(box.height - box.width / 2) < 1, section.id);
    assert.ok(Math.abs(box.graphWidth - box.width) < 1 && Math.abs(box.graphHeight - box.height) < 1, section.id);
    assert.equal(await computed(`#${section.id}`, ['position']).then((s) => s.position), 'absolute');
    // The loading element's style places its dots; the wrapper around the graph takes none.
    const loading = await page.$eval(`#${section.id}`, (graph) => {
      const dots = graph.parentElement.querySelector(':scope > [role=progressbar]');
      return [graph.parentElement.getAttribute('style'), dots.style.position, dots.style.top, dots.style.left, dots.style.transform];
    });
    assert.deepEqual(loading, [null, 'absolute', '50%', '50%', 'translate(-50%, -50%)'], section.id);
  }
  assert.equal(await page.locator('.modebar').count(), 0);
});

test('the graph box grows with the window', async () => {
  const height = () => page.$eval('#graph_day_count_rank', (n) => n.getBoundingClientRect().height);
  const wide = await height();
  await page.setViewportSize({ width: 800, height: 900 });
  await page.waitForFunction((h) => document.getElementById('graph_day_count_rank').getBoundingClientRect().height < h - 10, wide);
  await page.setViewportSize({ width: 1280, height: 900 });
  await page.waitForFunction((h) => Math.abs(document.getElementById('graph_day_count_rank').getBoundingClientRect().height - h) < 1, wide);
});

test('table boxes scroll, tables have their columns and placeholder row', async () => {
  for (const section of SECTIONS.filter((s) => s.body === 'table')) {
    const box = await page.$eval(`#${section.id}`, (table) => {
      let node = table.parentElement;
      while (getComputedStyle(node).overflowY !== 'scroll') node = node.parentElement;
      return node.parentElement.children.length;
    });
    assert.equal(box, 2);
    assert.deepEqual(await page.$$eval(`#${section.id} th`, (cells) => cells.map((c) => c.textContent)),
      ['编号', section.count, '网页地址', '网页标题']);
    assert.deepEqual(await page.$$eval(`#${section.id} tbody td`, (cells) => cells.map((c) => c.textContent)),
      ['0', '初始化', '初始化', '初始化']);
    const header = await computed(`#${section.id} th`, ['font-weight', 'background-color', 'border-bottom-color', 'text-align', 'font-size']);
    assert.deepEqual(header, { 'font-weight': '700', 'background-color': 'rgb(255, 255, 255)',
      'border-bottom-color': 'rgb(0, 0, 0)', 'text-align': 'left', 'font-size': '15px' });
    const cell = await computed(`#${section.id} td`, ['text-align', 'font-size', 'border-top-style', 'border-top-color']);
    assert.deepEqual(cell, { 'text-align': 'left', 'font-size': '15px', 'border-top-style': 'solid',
      'border-top-color': 'rgb(128, 128, 128)' });
  }
});

test('the stay-time column shows hours to two significant digits, odd rows shaded', async () => {
  const cases = [[35.27, '35小时'], [3.527, '3.5小时'], [0.35, '0.35小时'], [352.7, '350小时'], [0, '0.0小时'],
    [-1.5, '(1.5小时)'], [123.45, '120小时'], [1.2345, '1.2小时'], [null, 'N/A'], ['初始化', '初始化']];
  const rows = cases.map(([count], i) => ({ id: i + 1, url: 'u', title: 't', count }));
  const shown = await page.evaluate((data) => {
    window.__web.components.get('table_url_time_rank').set('data', data);
    window.__web.components.get('table_url_count_rank').set('data', data);
    const read = (id) => [...document.querySelectorAll(`#${id} tbody tr`)].map((row) => ({
      count: row.children[1].textContent, background: getComputedStyle(row.children[0]).backgroundColor,
    }));
    return { time: read('table_url_time_rank'), count: read('table_url_count_rank') };
  }, rows);
  assert.deepEqual(shown.time.map((r) => r.count), cases.map(([, text]) => text));
  // The count table shows its values unchanged.
  assert.deepEqual(shown.count.map((r) => r.count), ['35.27', '3.527', '0.35', '352.7', '0', '-1.5', '123.45', '1.2345', '', '初始化']);
  shown.time.forEach((row, i) => {
    assert.equal(row.background, i % 2 ? 'rgb(248, 248, 248)' : 'rgba(0, 0, 0, 0)', `row ${i}`);
  });
});

test('the date dropdown shows the placeholder and can be neither cleared nor typed into', async () => {
  assert.equal(await page.$eval('#dropdown_time_1', (s) => s.tagName), 'SELECT');
  assert.equal(await page.$eval('#dropdown_time_1', (s) => s.options[s.selectedIndex]?.textContent), '初始化');
  assert.equal(await page.$$eval('#dropdown_time_1 option', (o) => o.length), 1);
});

test('the footer links home with the light mark, and the assets are served', async () => {
  assert.equal((await computed(child(11), ['text-align']))['text-align'], 'center');
  assert.deepEqual(await page.$eval(`${child(11)} > a`, (a) => [a.getAttribute('href'), a.target]), [HOME, '_blank']);
  assert.equal(await page.$eval(`${child(11)} img`, (img) => img.getAttribute('src')), 'assets/image/GitHub-Mark-Light.png');
  assert.equal((await computed(`${child(11)} img`, ['width']))['width'], '50px');
  await page.waitForFunction(() => document.querySelector('#_web-root > div > :nth-child(11) img').naturalWidth > 0);
  const help = await (await fetch(new URL('assets/static/help.html', app.server.url))).text();
  assert.match(help, /id="privacy"/);
  const sheets = await page.$$eval('link[rel=stylesheet]', (links) => links.map((l) => new URL(l.href).pathname));
  const assetSheets = fs.readdirSync(path.join(import.meta.dirname, '../../assets'), { recursive: true })
    .filter((f) => f.endsWith('.css')).map((f) => `/assets/${f}`);
  for (const sheet of assetSheets) assert.ok(sheets.includes(sheet), sheet);
});

test('every script and style comes from this server', async () => {
  const urls = await page.evaluate(() => performance.getEntriesByType('resource').map((e) => e.name));
  const foreign = urls.filter((url) => !url.startsWith(app.server.url) && !url.match(/fork/i));
  assert.deepEqual(foreign, []);
});
