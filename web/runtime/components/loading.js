// Loading indicator: shows its children as they are and lays a spinner of
// three pulsing dots over them while an update of a child is under way. The
// element's style places the spinner (its styleNode); the wrapper itself stays
// unpositioned so that absolutely placed children keep their own reference box.

export function create(element, context) {
  const node = document.createElement('div');
  for (const child of element.children || []) node.append(context.render(child));

  const spinner = document.createElement('div');
  spinner.className = 'web-loading-dot';
  spinner.hidden = true;
  spinner.setAttribute('role', 'progressbar');
  spinner.setAttribute('aria-label', 'loading');
  for (let i = 0; i < 3; ++i) spinner.append(document.createElement('span'));
  node.append(spinner);

  return {
    node,
    styleNode: spinner,
    get(name) {
      return (element.props || {})[name];
    },
    set(name) {
      throw new Error(`loading cannot set ${name}`);
    },
    setLoading(on) {
      spinner.hidden = !on;
    },
  };
}
