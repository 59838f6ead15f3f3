// End to end in headless Chromium: an upload from the file chooser to every
// chart drawn and both tables filled, then keystrokes in the count box, each
// to the bar chart redrawn, and choices of a day, each to the hourly chart
// redrawn. Times come from the page's own clock and its resource timing of
// the update requests; long main-thread tasks from a PerformanceObserver. The
// page's memory is the proportional set size of every Chromium process (the
// renderer, and the browser process that holds the page's blobs; shared pages
// counted once) and the page's JavaScript heap, after the upload. Prints one JSON object:
// {"runs":[{...}, ...]}. --upload-only leaves out the keystrokes and day
// choices, for histories whose bar chart shows as many sites at 15 as at 10.
//
// Usage: node e2e.mjs --url URL --file HISTORY [--runs N] [--interactions K] [--upload-only]
import fs from 'node:fs';
import { parseArgs } from 'node:util';
import { launchBrowser, settled } from '../tests/browser/harness.mjs';

const { values: args } = parseArgs({
  options: {
    url: { type: 'string' }, file: { type: 'string' }, runs: { type: 'string', default: '1' },
    interactions: { type: 'string', default: '5' },
    'upload-only': { type: 'boolean', default: false },
  },
});
if (!args.url || !args.file) {
  console.error('usage: node e2e.mjs --url URL --file HISTORY [--runs N] [--upload-only]');
  process.exit(2);
}

// Installed before the page's own scripts: the long-task record and the
// moments the user acts (the file chosen, a key typed in the count box).
function instrument() {
  window.__bench = { longTasks: [], changeAt: null, keyAt: null, dayAt: null, doneAt: null };
  new PerformanceObserver((list) => {
    for (const entry of list.getEntries()) window.__bench.longTasks.push([entry.startTime, entry.duration]);
  }).observe({ type: 'longtask', buffered: true });
  document.addEventListener('change', (event) => {
    if (event.target.type === 'file') window.__bench.changeAt = performance.now();
    if (event.target.id === 'dropdown_time_1') window.__bench.dayAt = performance.now();
  }, true);
  document.addEventListener('input', (event) => {
    if (event.target.id === 'input_website_count_rank') window.__bench.keyAt = performance.now();
  }, true);
  performance.setResourceTimingBufferSize(10000);
}

// Wraps Plotly.react, once the page has loaded it, to note how long each
// graph's drawing call holds the main thread.
function timeDrawing() {
  const react = window.Plotly.react;
  window.__bench.draws = [];
  window.Plotly.react = function timedReact(node, ...rest) {
    const start = performance.now();
    const drawn = react.call(this, node, ...rest);
    window.__bench.draws.push([node.id, start, performance.now() - start]);
    return drawn;
  };
}

// True once every graph shows a trace of its kind, both tables hold rows and
// no binding is pending; then lays the page out and notes the moment on the
// page's clock, so that a slow layout counts into the time and its long task.
function uploadDrawn() {
  const kinds = {
    graph_website_count_rank: 'bar',
    graph_day_count_rank: 'scatter',
    graph_day_diff_time_count: 'scatter',
    graph_search_word_count_rank: 'bar',
    graph_search_engine_count_rank: 'pie',
  };
  for (const [id, kind] of Object.entries(kinds)) {
    const node = document.getElementById(id);
    if (!node.data || !node.data[0] || node.data[0].type !== kind || !node.querySelector('.trace')) return false;
  }
  for (const id of ['table_url_count_rank', 'table_url_time_rank']) {
    if (document.querySelectorAll(`#${id} tbody tr`).length <= 1) return false;
  }
  if (!window.__web.idle()) return false;
  void document.body.offsetHeight;
  window.__bench.doneAt = performance.now();
  return true;
}

function barRedrawn(before) {
  const node = document.getElementById('graph_website_count_rank');
  if (!node.data || !node.data[0] || node.data[0].x.length === before) return false;
  window.__bench.doneAt = performance.now();
  return true;
}

// True once the hourly chart has been drawn since the day was chosen and no
// binding is pending.
function hourlyRedrawn() {
  const bench = window.__bench;
  const draw = bench.draws.find(([id, at]) => id === 'graph_day_diff_time_count' && at >= bench.dayAt);
  if (!draw || !window.__web.idle()) return false;
  bench.doneAt = draw[1] + draw[2];
  return true;
}

// Proportional set size of a process and all its descendants, in MiB.
function treePssMiB(root) {
  const children = new Map();
  const rss = new Map();
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const status = fs.readFileSync(`/proc/${name}/status`, 'utf8');
      const ppid = Number(/^PPid:\s+(\d+)/m.exec(status)[1]);
      let kib = null;
      try {
        kib = /^Pss:\s+(\d+)/m.exec(fs.readFileSync(`/proc/${name}/smaps_rollup`, 'utf8'));
      } catch {
        // not ours to read, or gone
      }
      rss.set(Number(name), kib ? Number(kib[1]) : 0);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(name));
    } catch {
      // the process ended meanwhile
    }
  }
  let total = 0;
  const queue = [...(children.get(root) || [])];
  while (queue.length) {
    const pid = queue.pop();
    total += rss.get(pid) || 0;
    queue.push(...(children.get(pid) || []));
  }
  return total / 1024;
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

const barLength = () => document.getElementById('graph_website_count_rank').data[0].x.length;

// Phases of one user action, from its moment `startKey` to doneAt, split at
// the first update request sent after it. Waits for two frames first, so that
// the long tasks of the drawing are on record, those after doneAt included.
async function phases(startKey) {
  await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(resolve, 50))));
  const bench = window.__bench;
  const start = bench[startKey];
  const requests = performance.getEntriesByType('resource')
    .filter((entry) => entry.name.endsWith('/_update') && entry.startTime >= start);
  const first = requests[0];
  const longest = (from, to) => Math.max(0, ...bench.longTasks
    .filter(([at, duration]) => at < to && at + duration > from).map(([, duration]) => duration));
  const draw_ms = {};
  for (const [id, at, duration] of bench.draws) if (at >= start) draw_ms[id] = (draw_ms[id] || 0) + duration;
  return {
    total_ms: bench.doneAt - start,
    before_request_ms: first.startTime - start,
    request_to_first_byte_ms: first.responseStart - first.startTime,
    answer_transfer_ms: first.responseEnd - first.responseStart,
    after_answer_ms: bench.doneAt - first.responseEnd,
    requests: requests.length,
    answer_bytes: first.encodedBodySize,
    longest_task_ms: longest(start, bench.doneAt),
    longest_task_until_quiet_ms: longest(start, performance.now()),
    longest_task_after_answer_ms: longest(first.responseEnd, bench.doneAt),
    draw_ms,
  };
}

const browser = await launchBrowser();
const runs = [];
try {
  for (let run = 0; run < Number(args.runs); ++run) {
    const page = await browser.newPage({ viewport: { width: 1200, height: 900 } });
    await page.addInitScript(instrument);
    await page.goto(args.url);
    await settled(page);
    await page.evaluate(timeDrawing);

    const wallStart = performance.now();
    await page.setInputFiles('#dcc_upload_file input[type=file]', args.file);
    await page.waitForFunction(uploadDrawn, null, { polling: 'raf', timeout: 600_000 });
    const upload = { wall_ms: performance.now() - wallStart, ...(await page.evaluate(phases, 'changeAt')) };
    if (args['upload-only']) {
      runs.push({ upload });
      await page.close();
      continue;
    }
    const cdp = await page.context().newCDPSession(page);
    await cdp.send('Performance.enable');
    const { metrics } = await cdp.send('Performance.getMetrics');
    const memory = {
      chromium_pss_mib: treePssMiB(process.pid),
      js_heap_mib: metrics.find((m) => m.name === 'JSHeapUsedSize').value / 2 ** 20,
    };

    // Counts from 11 up: each keystroke asks for one more bar.
    const keystrokes = [];
    for (let i = 0; i < Number(args.interactions); ++i) {
      const before = await page.evaluate(barLength);
      await page.fill('#input_website_count_rank', String(11 + i));
      await page.waitForFunction(barRedrawn, before, { polling: 'raf', timeout: 600_000 });
      keystrokes.push({ ...(await page.evaluate(phases, 'keyAt')), bars: await page.evaluate(barLength) });
    }
    // The second day onwards; the first is chosen already.
    const days = [];
    const options = await page.$$eval('#dropdown_time_1 option', (list) => list.length);
    for (let i = 0; i < Math.min(Number(args.interactions), options - 1); ++i) {
      await page.selectOption('#dropdown_time_1', { index: 1 + ((i * 7) % (options - 1)) });
      await page.waitForFunction(hourlyRedrawn, null, { polling: 'raf', timeout: 600_000 });
      days.push(await page.evaluate(phases, 'dayAt'));
    }
    const keystroke = keystrokes[0];
    keystroke.median_ms = median(keystrokes.map((k) => k.total_ms));
    keystroke.all_ms = keystrokes.map((k) => k.total_ms);
    const day = days.length ? { ...days[0], median_ms: median(days.map((d) => d.total_ms)), all_ms: days.map((d) => d.total_ms) } : null;

    runs.push({ upload, keystroke, day, memory });
    await page.close();
  }
} finally {
  await browser.close();
}
console.log(JSON.stringify({ runs }));
