// Upload area: a click anywhere in it opens the file chooser, and a file can
// be dropped onto it. The chosen file becomes `contents`, a data URL kept in a
// Blob: a worker encodes the file slice by slice, so even a file of hundreds
// of megabytes never turns into one JavaScript string nor holds up the page. A thin bar at the bottom
// of the area shows the reading (first half) and the sending (second half).
import { Raw } from '../raw.js';

// "data:<type>;base64,<payload>" as a Blob, encoded by a worker;
// onSlice(fraction) after each slice.
function dataUrlBlob(file, onSlice) {
  return new Promise((resolve, reject) => {
    const worker = new Worker(new URL('./upload-encoder.js', import.meta.url), { type: 'module' });
    worker.onmessage = ({ data }) => {
      if (data.progress !== undefined) return onSlice(data.progress);
      worker.terminate();
      if (data.blob) resolve(data.blob); else reject(new Error(data.error));
    };
    worker.onerror = (event) => {
      worker.terminate();
      reject(new Error(event.message));
    };
    worker.postMessage(file);
  });
}

export function create(element, context) {
  const props = element.props || {};
  const node = document.createElement('div');
  node.className = ['qv-upload', element.className].filter(Boolean).join(' ');
  if (element.id) node.id = element.id;
  if (element.style) context.applyStyle(node, element.style);
  for (const child of element.children || []) node.append(context.render(child));

  const chooser = document.createElement('input');
  chooser.type = 'file';
  chooser.hidden = true;
  // The chooser lies inside the area: its own click must not reach the area again.
  chooser.addEventListener('click', (event) => event.stopPropagation());
  node.append(chooser);

  const track = document.createElement('div');
  track.className = 'qv-upload-progress';
  track.hidden = true;
  const bar = document.createElement('div');
  track.append(bar);
  node.append(track);

  function showProgress(fraction) {
    track.hidden = fraction === null;
    if (fraction !== null) bar.style.width = `${(Math.min(Math.max(fraction, 0), 1) * 100).toFixed(1)}%`;
  }

  let contents = null;
  let latest = 0;  // number of the newest upload; an older one still reading is dropped
  async function take(file) {
    if (!file) return;
    const upload = ++latest;
    showProgress(0);
    try {
      const blob = await dataUrlBlob(file, (fraction) => {
        if (upload === latest) showProgress(fraction / 2);
      });
      if (upload !== latest) return;
      contents = new Raw(blob, 'text');
      context.changed('contents');
    } catch (error) {
      if (upload === latest) showProgress(null);
      console.error('upload: cannot read', file.name, error);
    }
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
    node.classList.add('qv-upload-over');
  });
  node.addEventListener('dragleave', (event) => {
    if (!node.contains(event.relatedTarget)) node.classList.remove('qv-upload-over');
  });
  node.addEventListener('drop', (event) => {
    event.preventDefault();
    node.classList.remove('qv-upload-over');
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
      showProgress(fraction === null ? null : 0.5 + fraction / 2);
    },
  };
}
