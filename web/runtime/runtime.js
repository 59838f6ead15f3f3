// The browser side of the framework: renders the page tree that the server
// describes, keeps every component's properties, and runs the bindings on the
// server whenever one of their inputs changes.
//
// Scheduling: a binding whose input changed is pending. It is sent once no
// binding that writes one of its inputs is pending or under way, so a chain runs
// in order and each binding runs once per change. All bindings that are ready
// together travel in one request, which carries each input value once.
// Answers of older runs never overwrite the answers of newer runs, output by
// output.
import { sendUpdate } from './transport.js';

const HTML_KINDS = new Set(['div', 'span', 'a', 'img']);
const HTML_PROPS = ['href', 'target', 'src', 'alt', 'title', 'name'];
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
      if (element.id) node.id = element.id;
      if (element.className) node.className = element.className;
      applyStyle(node, element.style);
      for (const child of element.children || []) node.appendChild(context.render(child));
    } else {
      component = modules.get(element.kind).create(element, context);
      if (element.kind === 'loading') self.component = component;
      node = component.node;
      if (element.id) {
        node.id = element.id;
        components.set(element.id, component);
        if (loading) loadingAround.set(element.id, loading);
      }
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

  const pending = new Set();
  const underWay = new Map();  // binding -> number of its runs under way
  const newestAnswer = new Map(); // property key -> sequence number of the run last answered
  let sequence = 0;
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

  function showLoading() {
    const active = new Set();
    for (const binding of [...pending, ...underWay.keys()]) {
      for (const [id] of binding.outputs) if (loadingAround.has(id)) active.add(loadingAround.get(id));
    }
    for (const loading of new Set(loadingAround.values())) loading.component.setLoading(active.has(loading));
  }

  function changed(id, name) {
    for (const binding of readers.get(keyOf(id, name)) || []) pending.add(binding);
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

  function dispatch() {
    const runs = [...pending].filter(ready).map((binding) => ({ binding, sequence: ++sequence }));
    if (runs.length === 0) return;
    for (const { binding } of runs) {
      pending.delete(binding);
      underWay.set(binding, (underWay.get(binding) || 0) + 1);
    }
    showLoading();
    const values = new Map(); // property key -> {component, name, value}
    for (const { binding } of runs) {
      for (const [id, name] of binding.inputs) {
        const key = keyOf(id, name);
        if (!values.has(key)) values.set(key, { component: components.get(id), name, value: components.get(id).get(name) });
      }
    }
    sendUpdate(runs, values, isRaw)
      .then((answers) => answers.forEach((answer, i) => apply(runs[i], answer)))
      .catch(() => runs.forEach((run) => apply(run, { outcome: 'error' })))
      .finally(() => {
        for (const { binding } of runs) {
          const left = underWay.get(binding) - 1;
          if (left) underWay.set(binding, left); else underWay.delete(binding);
        }
        queueDispatch();
      });
  }

  function apply(run, answer) {
    run.binding.outputs.forEach(([id, name], i) => {
      const key = keyOf(id, name);
      if ((newestAnswer.get(key) || 0) > run.sequence) return;
      newestAnswer.set(key, run.sequence);
      if (answer.outcome !== 'values') return;
      components.get(id).set(name, answer.outputs[i]);
      changed(id, name);
    });
  }

  // A raw property keeps the bytes of its answer part; others are parsed.
  function isRaw(id, name) {
    return (components.get(id).rawProperties || []).includes(name);
  }

  document.getElementById('_web-root').appendChild(render(config.layout, null));
  for (const binding of bindings) pending.add(binding);
  window.__web = { components, idle: () => pending.size === 0 && underWay.size === 0 };
  queueDispatch();
}

start();
