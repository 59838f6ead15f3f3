// The browser side of the framework: renders the page tree that the server
// describes, keeps every component's properties, and runs the bindings on the
// server whenever one of their inputs changes, in the order that scheduler.js
// decides (the rule is stated in web/cascade.h).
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
import { createScheduler } from './scheduler.js';
import { sendUpdate } from './transport.js';

const HTML_KINDS = new Set(['div', 'span', 'a', 'img']);
const HTML_PROPS = ['href', 'target', 'src', 'alt', 'title', 'name'];
// Set on the node of an element of any kind: its role, its place in the
// keyboard order and its ARIA attributes (accessible name and the like).
const isAccessibilityProp = (name) => name === 'role' || name === 'tabindex' || name.startsWith('aria-');
const UNITLESS = new Set(['z-index', 'opacity', 'font-weight', 'line-height', 'flex', 'order']);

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

  const scheduler = createScheduler(config.bindings, {
    read: (id, name) => ({ component: components.get(id), id, name, value: components.get(id).get(name) }),
    write: (id, name, value) => components.get(id).set(name, value),
    isRaw,
    send: (runs, values, pageValues) => sendUpdate(runs, values, pageValues,
      (binding, output) => isRaw(...config.bindings[binding].outputs[output])),
    showBusy,
  });

  function changed(id, name) {
    scheduler.changed(id, name);
  }

  // Shows every loading indicator around an output of a busy binding.
  function showBusy(busyBindings) {
    const active = new Set();
    for (const binding of busyBindings) {
      for (const [id] of binding.outputs) if (loadingAround.has(id)) active.add(loadingAround.get(id));
    }
    for (const loading of new Set(loadingAround.values())) loading.component.setLoading(active.has(loading));
  }

  // A raw property keeps the bytes of its answer part; others are parsed.
  function isRaw(id, name) {
    return (components.get(id).rawProperties || []).includes(name);
  }

  document.getElementById('_web-root').appendChild(render(config.layout, null));
  window.__web = {
    components,
    idle: () => scheduler.idle() && ![...components.values()].some((c) => c.busy && c.busy()),
    answered: scheduler.answered,
  };
  scheduler.start();
}

start();
