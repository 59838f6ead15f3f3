// Text or number input. Its value is the one the page was given (a number
// stays a number) until the user edits it; from then on it is the typed text.
// Every keystroke is reported.

export function create(element, context) {
  const props = element.props || {};
  const node = document.createElement('input');
  node.type = props.type === 'number' ? 'number' : 'text';

  let value = props.value ?? null;
  node.value = value === null ? '' : String(value);
  node.addEventListener('input', () => {
    value = node.value;
    context.changed('value');
  });

  return {
    node,
    get(name) {
      return name === 'value' ? value : props[name];
    },
    set(name, newValue) {
      if (name !== 'value') throw new Error(`input cannot set ${name}`);
      value = newValue;
      node.value = newValue === null || newValue === undefined ? '' : String(newValue);
    },
  };
}
