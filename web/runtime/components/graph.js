// Graph drawn by Plotly (window.Plotly). Starts as an empty plot; a figure
// description {data, layout} written into `figure` replaces what is shown, and
// an empty description shows the empty plot again. The plot follows the size
// of its box and never shows a tool bar. A label longer than the display rule
// allows (display_text.js) shows cut, on its axis and in its hover label.
import { shownText } from '../display_text.js';

// Plotly 3 and later draw a title only when it is given as {text: ...}.
function titleObject(container) {
  if (container && typeof container.title === 'string') container.title = { text: container.title };
}

// Labels of bar and scatter traces longer than the display rule allows are
// drawn cut, on their axis and in their hover labels, as Plotly's work on a
// label grows with its length. Labels that cut alike are kept apart by a
// suffix of zero-width spaces, so that two long labels never become one
// category. The figure that the graph holds keeps the whole labels.
function cutLongLabels(trace, letter) {
  const values = trace[letter];
  const isLong = (value) => typeof value === 'string' && shownText(value) !== value;
  if (!Array.isArray(values) || !values.some(isLong)) return;
  const taken = new Set(values.filter((value) => typeof value === 'string'));
  const drawnAs = new Map();
  trace[letter] = values.map((value) => {
    if (!isLong(value)) return value;
    if (!drawnAs.has(value)) {
      let drawn = shownText(value);
      while (taken.has(drawn)) drawn += '\u200b';
      taken.add(drawn);
      drawnAs.set(value, drawn);
    }
    return drawnAs.get(value);
  });
}

// A copy of a JSON value with new objects and arrays that shares its texts,
// which Plotly never changes: a label of megabytes is not copied.
function copyJson(value) {
  if (Array.isArray(value)) return value.map(copyJson);
  if (value && typeof value === 'object') {
    return Object.fromEntries(Object.entries(value).map(([key, item]) => [key, copyJson(item)]));
  }
  return value;
}

// A copy of the figure ready for Plotly: the caller's value is never changed,
// neither here nor by Plotly, which writes into the objects it is given.
function plotlyFigure(figure) {
  const copy = copyJson(figure && typeof figure === 'object' ? figure : {});
  const data = Array.isArray(copy.data) ? copy.data : [];
  const layout = copy.layout && typeof copy.layout === 'object' ? copy.layout : {};
  titleObject(layout);
  titleObject(layout.legend);
  for (const key of Object.keys(layout)) {
    if (/^[xy]axis\d*$/.test(key)) titleObject(layout[key]);
  }
  for (const trace of data) {
    if (trace && trace.type === 'pie') titleObject(trace);
    if (trace && (trace.type === 'bar' || trace.type === 'scatter')) ['x', 'y'].forEach((letter) => cutLongLabels(trace, letter));
  }
  return { data, layout };
}

export function create(element) {
  const props = element.props || {};
  const node = document.createElement('div');

  const config = { ...props.config, displayModeBar: false };
  let figure = null;

  // Drawing calls run one after another, so the last figure set is the one
  // shown, each in a task of its own: graphs written by one answer are drawn
  // one by one and the page stays responsive between them.
  let drawing = Promise.resolve();
  let queued = 0;
  const nextTask = () => new Promise((resolve) => setTimeout(resolve, 0));
  function draw(fn) {
    queued += 1;
    drawing = drawing.then(nextTask).then(fn).catch((error) => console.error('graph', element.id, error))
      .finally(() => { queued -= 1; });
  }

  draw(() => Plotly.newPlot(node, [], {}, config));
  new ResizeObserver(() => {
    if (node.isConnected && node.clientWidth > 0 && node.clientHeight > 0) {
      Plotly.Plots.resize(node).catch(() => {});
    }
  }).observe(node);

  return {
    node,
    busy: () => queued > 0,
    get(name) {
      if (name === 'figure') return figure;
      return props[name];
    },
    set(name, value) {
      if (name !== 'figure') throw new Error(`graph cannot set ${name}`);
      figure = value;
      const { data, layout } = plotlyFigure(value);
      draw(() => Plotly.react(node, data, layout, config));
    },
  };
}
