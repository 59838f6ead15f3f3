// Upload area: a click anywhere in it opens the file chooser, and a file can
// be dropped onto it. The chosen file becomes `contents`, which bindings
// receive as the file's data URL: the page keeps the file itself and sends
// its bytes, so even a file of hundreds of megabytes is never read into the
// page nor encoded there. A thin bar at the bottom of the area shows the
// sending.
import { Raw } from '../raw.js';

// A type and a subtype of token characters, as the server takes them.
const MEDIA_TYPE = /^[\w!#$%&'*+.^`|~-]+\/[\w!#$%&'*+.^`|~-]+$/;

export function create(element, context) {
  const props = element.props || {};
  const node = document.createElement('div');
  node.className = 'web-upload';
  for (const child of element.children || []) node.append(context.render(child));

  const chooser = document.createElement('input');
  chooser.type = 'file';
  chooser.hidden = true;
  // The chooser lies inside the area: its own click must not reach the area again.
  chooser.addEventListener('click', (event) => event.stopPropagation());
  node.append(chooser);

  const track = document.createElement('div');
  track.className = 'web-upload-progress';
  track.hidden = true;
  const bar = document.createElement('div');
  track.append(bar);
  node.append(track);

  function showProgress(fraction) {
    track.hidden = fraction === null;
    if (fraction !== null) bar.style.width = `${(Math.min(Math.max(fraction, 0), 1) * 100).toFixed(1)}%`;
  }

  let contents = null;
  function take(file) {
    if (!file) return;
    contents = new Raw(file, 'file', { type: file.type.length <= 255 && MEDIA_TYPE.test(file.type) ? file.type : 'application/octet-stream' });
    context.changed('contents');
  }

  node.tabIndex = 0;
  node.setAttribute('role', 'button');
  node.addEventListener('click', () => chooser.click());
  node.addEventListener('keydown', (event) => {
    if (event.key === 'Enter' || event.key === ' ') {
      event.preventDefault();
      chooser.click();
    }
  });
  chooser.addEventListener('change', () => {
    const file = chooser.files[0];
    chooser.value = '';  // choosing the same file again is a new upload
    take(file);
  });

  node.addEventListener('dragover', (event) => {
    event.preventDefault();
    node.classList.add('web-upload-over');
  });
  node.addEventListener('dragleave', (event) => {
    if (!node.contains(event.relatedTarget)) node.classList.remove('web-upload-over');
  });
  node.addEventListener('drop', (event) => {
    event.preventDefault();
    node.classList.remove('web-upload-over');
    take(event.dataTransfer.files[0]);
  });

  return {
    node,
    rawProperties: ['contents'],
    get(name) {
      return name === 'contents' ? contents : props[name];
    },
    set(name) {
      throw new Error(`upload cannot set ${name}`);
    },
    setProgress(fraction) {
      showProgress(fraction);
    },
  };
}
