// The application in a real browser: page load, uploads and every report,
// against small histories whose reports are worked out by hand.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { appInBrowser, settled } from './harness.mjs';

const app = appInBrowser('app');

const fixture = (name) => path.join(process.env.FIXTURES, name);
const SUCCESS = /^新接收到一条客户端的数据, 数据正确, 时间:\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$/;
const FAILURE = /^新接收到一条客户端的数据, 数据错误, 时间:\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$/;

async function openPage() {
  const page = await app.browser.newPage({ viewport: { width: 1200, height: 900 } });
  await page.goto(app.server.url);
  await settled(page);
  return page;
}

async function upload(page, file) {
  const before = await page.evaluate(() => window.__web.answered());
  await page.setInputFiles('#dcc_upload_file input[type=file]', file);
  await page.waitForFunction((count) => window.__web.answered() > count && window.__web.idle(), before);
}

const figure = (page, id) => page.evaluate((graph) => {
  const node = document.getElementById(graph);
  return { data: JSON.parse(JSON.stringify(node.data || [])), layout: node.layout };
}, id);

const tableRows = (page, id) => page.evaluate((table) => [...document.querySelectorAll(`#${table} tbody tr`)]
  .map((row) => [...row.querySelectorAll('td')].map((cell) => cell.textContent)), id);

const savedCopies = () => (fs.existsSync(path.join(app.workdir, 'data')) ? fs.readdirSync(path.join(app.workdir, 'data')) : []);

test('a fresh page shows the initial state and writes nothing', async () => {
  const page = await openPage();
  assert.equal(await page.title(), 'Quorvel');
  assert.equal(await page.textContent('#upload_link'), '点击上传Chrome历史记录文件');
  for (const id of ['graph_website_count_rank', 'graph_day_count_rank', 'graph_day_diff_time_count',
    'graph_search_word_count_rank', 'graph_search_engine_count_rank']) {
    assert.deepEqual((await figure(page, id)).data, [], id);
  }
  for (const id of ['table_url_count_rank', 'table_url_time_rank']) {
    assert.deepEqual(await tableRows(page, id), [['0', '初始化', '初始化', '初始化']]);
  }
  assert.equal(await page.$eval('#dropdown_time_1', (s) => s.options[s.selectedIndex]?.textContent), '初始化');
  assert.equal(await page.inputValue('#input_website_count_rank'), '10');
  assert.equal(await page.locator('.modebar').count(), 0);
  // The count box and the dropdown change nothing while the store is empty.
  await page.fill('#input_website_count_rank', '3');
  await settled(page);
  assert.deepEqual((await figure(page, 'graph_website_count_rank')).data, []);
  assert.deepEqual(app.server.output, []);
  assert.deepEqual(savedCopies(), []);
  await page.close();
});

test('an upload fills every report, and the controls redraw their charts', async () => {
  const page = await openPage();
  await upload(page, fixture('small-History'));
  assert.match(app.server.output.at(-1), SUCCESS);
  const copies = savedCopies();
  assert.equal(copies.length, 1);
  assert.match(copies[0], /^History_\d{20,40}$/);
  assert.deepEqual(fs.readFileSync(path.join(app.workdir, 'data', copies[0])), fs.readFileSync(fixture('small-History')));

  const sites = await figure(page, 'graph_website_count_rank');
  assert.deepEqual(sites.data[0].x, ['example.com', 'news.site.org', 'google.com', '', 'bing.com']);
  assert.deepEqual(sites.data[0].y, [5, 2, 1, 1, 1]);
  assert.equal(sites.layout.xaxis.title.text, '网站');

  const days = await figure(page, 'graph_day_count_rank');
  assert.deepEqual(days.data[0].x, ['2019-08-10', '2019-08-11', '2019-08-12']);
  assert.deepEqual(days.data[0].y, [5, 3, 2]);
  assert.deepEqual(days.data[0].marker.size, [30, 18, 12]);

  assert.deepEqual(await page.$$eval('#dropdown_time_1 option', (o) => o.map((x) => x.textContent)),
    ['2019-08-10', '2019-08-11', '2019-08-12']);
  const hours = await figure(page, 'graph_day_diff_time_count');
  const expectedHours = Array(24).fill(0);
  expectedHours[0] = 1; expectedHours[1] = 2; expectedHours[5] = 2;
  assert.deepEqual(hours.data[0].x, [...Array(24).keys()]);
  assert.deepEqual(hours.data[0].y, expectedHours);

  assert.deepEqual(await tableRows(page, 'table_url_count_rank'), [
    ['1', '3', 'https://www.example.com/a', 'Example A'],
    ['2', '2', 'http://example.com/b', 'Example B'],
    ['3', '2', 'https://news.site.org/x', '新闻'],
    ['4', '1', 'https://www.google.com/search?q=cats', 'cats - Google'],
    ['5', '1', 'file:///C:/x.html', ''],
    ['6', '1', 'https://www.bing.com/search?q=dogs', 'dogs'],
  ]);
  assert.deepEqual(await tableRows(page, 'table_url_time_rank'), [
    ['1', '1.0小时', 'http://example.com/b', 'Example B'],
    ['2', '0.51小时', 'https://www.example.com/a', 'Example A'],
    ['3', '0.30小时', 'https://news.site.org/x', '新闻'],
    ['4', '0.30小时', 'https://www.google.com/search?q=cats', 'cats - Google'],
    ['5', '0.010小时', 'https://www.bing.com/search?q=dogs', 'dogs'],
    ['6', '0.0小时', 'file:///C:/x.html', ''],
  ]);

  const words = await figure(page, 'graph_search_word_count_rank');
  assert.deepEqual(words.data[0].x, ['cats', 'dogs', 'Cats', 'orphan']);
  assert.deepEqual(words.data[0].y, [2, 1, 1, 1]);
  const engines = await figure(page, 'graph_search_engine_count_rank');
  assert.deepEqual(engines.data[0].labels,
    ['www.google.com', 'www.bing.com', 'www.yahoo.com', 'www.baidu.com', 'www.sogou.com', 'www.so.com']);
  assert.deepEqual(engines.data[0].values, [1, 2, 0, 0, 0, 0]);

  // Every keystroke redraws the bar chart.
  const cases = [['2', ['example.com', 'news.site.org']], ['-2', ['example.com', 'news.site.org', 'google.com']],
    ['abc', []], ['', []], ['１５', ['example.com', 'news.site.org', 'google.com', '', 'bing.com']]];
  for (const [typed, expected] of cases) {
    await page.fill('#input_website_count_rank', typed);
    await settled(page);
    assert.deepEqual((await figure(page, 'graph_website_count_rank')).data[0].x, expected, typed);
  }

  // Choosing a day redraws the hourly chart alone.
  const before = await figure(page, 'graph_day_count_rank');
  await page.selectOption('#dropdown_time_1', { label: '2019-08-11' });
  await settled(page);
  const day2 = Array(24).fill(0);
  day2[3] = 1; day2[10] = 1; day2[23] = 1;
  assert.deepEqual((await figure(page, 'graph_day_diff_time_count')).data[0].y, day2);
  assert.deepEqual(await figure(page, 'graph_day_count_rank'), before);

  // A second upload resets the day to its own earliest day.
  await upload(page, fixture('second-History'));
  assert.equal(await page.$eval('#dropdown_time_1', (s) => s.options[s.selectedIndex].textContent), '2020-01-01');
  const secondHours = (await figure(page, 'graph_day_diff_time_count')).data[0].y;
  assert.equal(secondHours[22], 1);
  assert.equal(secondHours.reduce((a, b) => a + b), 1);
  await page.close();
});

test('a failed upload leaves every report as it was and empties the store', async () => {
  const page = await openPage();
  await upload(page, fixture('small-History'));
  const ids = ['graph_website_count_rank', 'graph_day_count_rank', 'graph_day_diff_time_count',
    'graph_search_word_count_rank', 'graph_search_engine_count_rank'];
  const shown = async () => ({
    graphs: await Promise.all(ids.map((id) => figure(page, id))),
    tables: [await tableRows(page, 'table_url_count_rank'), await tableRows(page, 'table_url_time_rank')],
    options: await page.$$eval('#dropdown_time_1 option', (o) => o.map((x) => x.textContent)),
    day: await page.$eval('#dropdown_time_1', (s) => s.selectedIndex),
  });
  const good = await shown();
  const copiesBefore = savedCopies().length;
  await upload(page, fixture('not-a-database.txt'));
  assert.match(app.server.output.at(-1), FAILURE);
  assert.equal(savedCopies().length, copiesBefore + 1);
  assert.deepEqual(await shown(), good);
  // With the store empty, the count box and the dropdown change nothing.
  await page.fill('#input_website_count_rank', '1');
  await settled(page);
  await page.selectOption('#dropdown_time_1', { label: '2019-08-12' });
  await settled(page);
  const after = await shown();
  assert.deepEqual(after.graphs, good.graphs);
  // A good upload after the failed one fills the store again.
  await upload(page, fixture('second-History'));
  assert.deepEqual((await figure(page, 'graph_website_count_rank')).data[0].x, ['second.example']);
  await page.close();
});

test('a history without visits blanks the hourly chart and keeps the dropdown', async () => {
  const page = await openPage();
  await upload(page, fixture('small-History'));
  await upload(page, fixture('no-visits-History'));
  assert.match(app.server.output.at(-1), SUCCESS);
  assert.deepEqual(await page.$$eval('#dropdown_time_1 option', (o) => o.length), 0);
  assert.deepEqual((await figure(page, 'graph_day_diff_time_count')).data, []);
  assert.deepEqual((await figure(page, 'graph_website_count_rank')).data[0].x, []);
  const days = (await figure(page, 'graph_day_count_rank')).data;
  assert.equal(days.length, 1);
  assert.deepEqual(days[0].x, []);
  assert.deepEqual(await tableRows(page, 'table_url_count_rank'), []);
  // Searches are still read from a file without visits.
  assert.deepEqual((await figure(page, 'graph_search_word_count_rank')).data[0].x, ['cats', 'dogs', 'Cats', 'orphan']);
  await page.close();
});

test('a history without search terms shows no searches rather than old ones', async () => {
  const page = await openPage();
  await upload(page, fixture('small-History'));
  await upload(page, fixture('no-search-History'));
  assert.match(app.server.output.at(-1), SUCCESS);
  assert.deepEqual((await figure(page, 'graph_search_word_count_rank')).data[0].x, []);
  assert.deepEqual((await figure(page, 'graph_search_engine_count_rank')).data[0].values, [0, 0, 0, 0, 0, 0]);
  await page.close();
});

test('two pages keep their own stores, and a reload starts afresh', async () => {
  const first = await openPage();
  const second = await openPage();
  await upload(first, fixture('small-History'));
  assert.deepEqual((await figure(second, 'graph_website_count_rank')).data, []);
  await first.reload();
  await settled(first);
  assert.deepEqual((await figure(first, 'graph_website_count_rank')).data, []);
  await first.close();
  await second.close();
});

test('the same file picked twice uploads twice', async () => {
  const page = await openPage();
  const before = savedCopies().length;
  await upload(page, fixture('second-History'));
  await upload(page, fixture('second-History'));
  assert.equal(savedCopies().length, before + 2);
  await page.close();
});

test('very long texts show cut, with the whole texts behind them', async () => {
  const page = await openPage();
  // A 5 MB title and a 2 MiB URL on one page, and a 100 kB search term.
  await upload(page, fixture('long-texts-History'));
  const shown = await page.evaluate(() => {
    // What the page shows of a text, worked out here on its own: the whole
    // text, or its first 2000 characters (code points) followed by "…".
    const cut = (text) => {
      const characters = [...text];
      return characters.length > 2000 ? `${characters.slice(0, 2000).join('')}…` : text;
    };
    const bytes = (text) => new TextEncoder().encode(text).length;
    const check = (text, whole) => ({ bytes: bytes(whole), asCut: text === cut(whole), wellFormed: text.isWellFormed(),
      characters: [...text].length, cut: text === whole ? null : text.at(-1) });
    const tables = {};
    for (const id of ['table_url_count_rank', 'table_url_time_rank']) {
      const data = window.__web.components.get(id).get('data');
      tables[id] = [...document.querySelectorAll(`#${id} tbody tr`)].map((row, i) => {
        const [, , url, title] = row.querySelectorAll('td');
        return { url: check(url.textContent, data[i].url), title: check(title.textContent, data[i].title),
          short: i === 1 ? [url.textContent, title.textContent] : null };
      });
    }
    const ticks = (id) => {
      const whole = window.__web.components.get(id).get('figure').data[0].x;
      const texts = [...document.querySelectorAll(`#${id} .xtick text`)].map((tick) => tick.textContent);
      return { bytes: whole.map(bytes), asCut: texts.map((text, i) => text === cut(whole[i])) };
    };
    return { tables, sites: ticks('graph_website_count_rank'), words: ticks('graph_search_word_count_rank') };
  });

  const long = (bytes) => ({ bytes, asCut: true, wellFormed: true, characters: 2001, cut: '…' });
  const count = shown.tables.table_url_count_rank;
  // The table's data keep the whole texts; its cells show them cut.
  assert.deepEqual(count[0], { url: long(2 * 2 ** 20), title: long(5_000_000), short: null });
  assert.deepEqual(count[1].short, ['https://www.google.com/search?q=dogs', 'dogs - Google']);
  assert.deepEqual(shown.tables.table_url_time_rank[0], count[0]);
  // The bar chart's figure keeps the whole URL, its own site key; the axis shows it cut.
  assert.deepEqual(shown.sites.bytes, [2 * 2 ** 20, 'google.com'.length]);
  assert.deepEqual(shown.sites.asCut, [true, true]);
  assert.deepEqual(shown.words.bytes, [100_000, 'dogs'.length]);
  assert.deepEqual(shown.words.asCut, [true, true]);
  await page.close();
});
