// Dropdown over a native <select>. Nothing is chosen until the user or a
// binding picks an option; the user can neither clear the choice nor type
// into the box. Option values keep their JSON type: the <option> elements
// carry only their index.

export function create(element, context) {
  const props = element.props || {};
  const node = document.createElement('select');
  node.className = 'web-dropdown';

  let options = [];
  let value = null;

  // A value that no option offers is kept, as bindings wrote it, and shown as
  // no choice.
  function showValue() {
    node.selectedIndex = options.findIndex((option) => option.value === value);
  }

  function setOptions(list) {
    options = Array.isArray(list) ? list : [];
    const fragment = document.createDocumentFragment();
    options.forEach((option, index) => {
      const item = document.createElement('option');
      item.value = String(index);
      item.textContent = option.label ?? String(option.value);
      fragment.append(item);
    });
    node.replaceChildren(fragment);
    showValue();
  }

  setOptions(props.options);
  node.addEventListener('change', () => {
    const option = options[node.selectedIndex];
    value = option ? option.value : null;
    context.changed('value');
  });

  return {
    node,
    get(name) {
      if (name === 'value') return value;
      if (name === 'options') return options;
      return props[name];
    },
    set(name, newValue) {
      if (name === 'options') {
        setOptions(newValue);
      } else if (name === 'value') {
        value = newValue ?? null;
        showValue();
      } else {
        throw new Error(`dropdown cannot set ${name}`);
      }
    },
  };
}
