// The browser side of the framework: renders the page tree that the server
// describes, keeps every component's properties, and runs the bindings on the
// server whenever one of their inputs changes.
//
// Scheduling: a binding whose input changed is pending. It is sent once no
// binding that writes one of its inputs is pending or under way, so a chain runs
// in order and each binding runs once per change. All bindings that are ready
// together travel in one request, which carries each input value once, and the
// server runs there too the bindings that their outputs feed (see dispatch).
// Answers of older runs never overwrite the answers of newer runs, output by
// output.
//
// A component module (components/<kind>.js) exports create(element, context)
// and gives back {node, get(name), set(name, value)} and, where it has them,
// styleNode (the node that takes the element's style, when not node),
// rawProperties (names whose values are Raw bytes), setLoading(on),
// setProgress(fraction or null) and busy() (true while it is still drawing).
// context offers render(child), applyStyle(node, style) and changed(name),
// which the component calls when the user changed one of its properties.
// The runtime gives every element's node its id, classes (after the
// component's own), style, role, tab order and ARIA attributes.
import { sendUpdate } from './transport.js';

const HTML_KINDS = new Set(['div', 'span', 'a', 'img']);
const HTML_PROPS = ['href', 'target', 'src', 'alt', 'title', 'name'];
// Set on the node of an element of any kind: its role, its place in the
// keyboard order and its ARIA attributes (accessible name and the like).
const isAccessibilityProp = (name) => name === 'role' || name === 'tabindex' || name.startsWith('aria-');
const UNITLESS = new Set(['z-index', 'opacity', 'font-weight', 'line-height', 'flex', 'order']);

const keyOf = (id, name) => `${id}.${name}`;

export function cssName(name) {
  return name.includes('-') ? name : name.replace(/[A-Z]/g, (c) => '-' + c.toLowerCase());
}

export function applyStyle(node, style) {
  for (const [name, value] of Object.entries(style || {})) {
    const css = cssName(name);
    const text = typeof value === 'number' && value !== 0 && !UNITLESS.has(css) ? `${value}px` : String(value);
    node.style.setProperty(css, text);
  }
}

async function loadComponents(root) {
  const kinds = new Set();
  const walk = (element) => {
    if (typeof element !== 'object') return;
    if (!HTML_KINDS.has(element.kind)) kinds.add(element.kind);
    (element.children || []).forEach(walk);
  };
  walk(root);
  const modules = new Map();
  await Promise.all([...kinds].map(async (kind) => {
    modules.set(kind, await import(`./components/${kind}.js`));
  }));
  return modules;
}

export async function start() {
  const config = JSON.parse(document.getElementById('_web-config').textContent);
  const modules = await loadComponents(config.layout);
  const components = new Map();       // id -> component
  const loadingAround = new Map();    // id -> the loading component that holds it

  // `loading` holds the loading indicator around the element, if any; the
  // indicator's component is filled in once it has been created.
  function render(element, loading) {
    if (typeof element === 'string') return document.createTextNode(element);
    let component = null;
    let node;
    const self = element.kind === 'loading' ? { component: null } : loading;
    const context = {
      render: (child) => render(child, self),
      applyStyle,
      changed: (name) => changed(element.id, name),
    };
    if (HTML_KINDS.has(element.kind)) {
      node = document.createElement(element.kind);
      for (const name of HTML_PROPS) {
        if (element.props && element.props[name] !== undefined) node.setAttribute(name, element.props[name]);
      }
      for (const child of element.children || []) node.appendChild(context.render(child));
    } else {
      component = modules.get(element.kind).create(element, context);
      if (element.kind === 'loading') self.component = component;
      node = component.node;
      if (element.id) {
        components.set(element.id, component);
        if (loading) loadingAround.set(element.id, loading);
      }
    }
    if (element.id) node.id = element.id;
    if (element.className) node.className = [node.className, element.className].filter(Boolean).join(' ');
    applyStyle((component && component.styleNode) || node, element.style);
    for (const [name, value] of Object.entries(element.props || {})) {
      if (isAccessibilityProp(name)) node.setAttribute(name, value);
    }
    return node;
  }

  const bindings = config.bindings.map(({ outputs, inputs }, index) => ({ index, outputs, inputs }));
  const readers = new Map();   // property key -> bindings that read it
  const writer = new Map();    // property key -> the binding that writes it
  for (const binding of bindings) {
    for (const [id, name] of binding.inputs) {
      const key = keyOf(id, name);
      if (!readers.has(key)) readers.set(key, []);
      readers.get(key).push(binding);
    }
    for (const [id, name] of binding.outputs) writer.set(keyOf(id, name), binding);
  }

  // pending: binding -> the stamp of the change that made it pending.
  const pending = new Map();
  const underWay = new Map();     // binding -> number of requests that may run it
  const newestAnswer = new Map(); // property key -> sequence number of the run last answered
  let sequence = 0;
  let stamp = 0;
  let answered = 0;  // requests finished, for tests that wait on the page
  let dispatchQueued = false;

  function busy(binding) {
    return pending.has(binding) || underWay.has(binding);
  }

  function ready(binding) {
    return binding.inputs.every(([id, name]) => {
      const source = writer.get(keyOf(id, name));
      return !source || source === binding || !busy(source);
    });
  }

  // Every binding that the outputs of `start` feed, directly or through others.
  function fedBy(start) {
    const reached = new Set();
    const queue = [...start];
    while (queue.length) {
      for (const [id, name] of queue.pop().outputs) {
        for (const reader of readers.get(keyOf(id, name)) || []) {
          if (!reached.has(reader)) {
            reached.add(reader);
            queue.push(reader);
          }
        }
      }
    }
    return reached;
  }

  function showLoading() {
    const active = new Set();
    for (const binding of [...pending.keys(), ...underWay.keys()]) {
      for (const [id] of binding.outputs) if (loadingAround.has(id)) active.add(loadingAround.get(id));
    }
    for (const loading of new Set(loadingAround.values())) loading.component.setLoading(active.has(loading));
  }

  function trigger(binding) {
    pending.set(binding, ++stamp);
  }

  function changed(id, name) {
    for (const binding of readers.get(keyOf(id, name)) || []) trigger(binding);
    queueDispatch();
  }

  function queueDispatch() {
    showLoading();
    if (dispatchQueued) return;
    dispatchQueued = true;
    queueMicrotask(() => {
      dispatchQueued = false;
      dispatch();
    });
  }

  // Sends every ready binding in one request, with the page's values of what
  // the bindings they feed read, so the server can run those too. A raw value
  // that one of those bindings writes is left out: the server has its new value
  // or cannot run the readers, which then run here as usual.
  function dispatch() {
    const runs = [...pending.keys()].filter(ready);
    if (runs.length === 0) return;
    const sentAt = stamp;
    const followers = fedBy(runs);
    const mayRun = new Set([...runs, ...followers]);
    for (const binding of mayRun) underWay.set(binding, (underWay.get(binding) || 0) + 1);
    for (const binding of runs) pending.delete(binding);
    showLoading();

    const values = new Map(); // property key -> {component, id, name, value}
    const take = ([id, name]) => {
      const key = keyOf(id, name);
      if (!values.has(key)) values.set(key, { component: components.get(id), id, name, value: components.get(id).get(name) });
    };
    runs.forEach((binding) => binding.inputs.forEach(take));
    const pageValues = [];
    for (const binding of followers) {
      for (const [id, name] of binding.inputs) {
        const key = keyOf(id, name);
        const source = writer.get(key);
        if (source && mayRun.has(source) && isRaw(id, name)) continue;
        take([id, name]);
        if (!pageValues.includes(key)) pageValues.push(key);
      }
    }
    const first = sequence + 1;
    sequence += 10000;

    sendUpdate(runs, values, pageValues, (binding, output) => isRaw(...bindings[binding].outputs[output]))
      .then((answers) => applyAll(answers, first, sentAt))
      .catch(() => runs.forEach((binding, i) => apply(binding, { outcome: 'error' }, first + i, [])))
      .finally(() => {
        for (const binding of mayRun) {
          const left = underWay.get(binding) - 1;
          if (left) underWay.set(binding, left); else underWay.delete(binding);
        }
        answered += 1;
        queueDispatch();
      });
  }

  // Applies the answers in the order the server ran them. A write makes its
  // readers pending unless the server already ran them after that write; a
  // binding that was pending when the request left and ran in it is done.
  function applyAll(answers, first, sentAt) {
    const writes = [];
    answers.forEach((answer, i) => apply(bindings[answer.binding], answer, first + i, writes, i));
    const ranAfter = (binding, index) => answers.some((answer, j) => j > index && answer.binding === binding.index);
    for (const answer of answers) {
      const binding = bindings[answer.binding];
      if (pending.has(binding) && pending.get(binding) <= sentAt) pending.delete(binding);
    }
    for (const { key, index } of writes) {
      for (const reader of readers.get(key) || []) if (!ranAfter(reader, index)) trigger(reader);
    }
  }

  function apply(binding, answer, runSequence, writes, index) {
    binding.outputs.forEach(([id, name], i) => {
      const key = keyOf(id, name);
      if ((newestAnswer.get(key) || 0) > runSequence) return;
      newestAnswer.set(key, runSequence);
      if (answer.outcome !== 'values') return;
      components.get(id).set(name, answer.outputs[i]);
      writes.push({ key, index });
    });
  }

  // A raw property keeps the bytes of its answer part; others are parsed.
  function isRaw(id, name) {
    return (components.get(id).rawProperties || []).includes(name);
  }

  document.getElementById('_web-root').appendChild(render(config.layout, null));
  for (const binding of bindings) trigger(binding);
  window.__web = {
    components,
    idle: () => pending.size === 0 && underWay.size === 0 && ![...components.values()].some((c) => c.busy && c.busy()),
    answered: () => answered,
  };
  queueDispatch();
}

start();
