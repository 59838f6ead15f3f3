// In-page memory store: holds one value, `data`, for as long as the page is
// open. The value stays as the bytes it arrived in, so a large record is never
// parsed in the browser.
import { Raw } from '../raw.js';

export function create(element) {
  const node = document.createElement('div');
  node.hidden = true;
  let data = new Raw(new Blob(['null']), 'json');
  return {
    node,
    rawProperties: ['data'],
    get(name) {
      if (name !== 'data') throw new Error(`store has no property ${name}`);
      return data;
    },
    set(name, value) {
      if (name !== 'data') throw new Error(`store cannot set ${name}`);
      data = value;
    },
  };
}
