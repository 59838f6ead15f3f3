// Upload area: a click anywhere in it opens the file chooser, and a file can
// be dropped onto it. The chosen file becomes `contents`, a data URL kept in a
// Blob: the file is encoded slice by slice, so even a file of hundreds of
// megabytes never turns into one JavaScript string. A thin bar at the bottom
// of the area shows the reading (first half) and the sending (second half).
import { Raw } from '../raw.js';

// Slices are a multiple of 3 bytes long, so that the base64 of consecutive
// slices concatenates without padding in between.
const SLICE_BYTES = 12 * 1024 * 1024;

const ALPHABET = new TextEncoder().encode('ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/');
const PAD = 0x3d;  // '='

// Standard base64 (RFC 4648) of the bytes, as ASCII bytes. Blobs built from
// bytes are about three times cheaper here than blobs built from the strings
// that FileReader.readAsDataURL returns, which decides the wait for a large file.
function base64(bytes) {
  const out = new Uint8Array(Math.ceil(bytes.length / 3) * 4);
  let o = 0;
  let i = 0;
  for (; i + 2 < bytes.length; i += 3) {
    const n = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out[o++] = ALPHABET[n >>> 18];
    out[o++] = ALPHABET[(n >>> 12) & 63];
    out[o++] = ALPHABET[(n >>> 6) & 63];
    out[o++] = ALPHABET[n & 63];
  }
  const rest = bytes.length - i;
  if (rest > 0) {
    const n = (bytes[i] << 16) | (rest === 2 ? bytes[i + 1] << 8 : 0);
    out[o++] = ALPHABET[n >>> 18];
    out[o++] = ALPHABET[(n >>> 12) & 63];
    out[o++] = rest === 2 ? ALPHABET[(n >>> 6) & 63] : PAD;
    out[o++] = PAD;
  }
  return out;
}

// "data:<type>;base64,<payload>" as a Blob; onSlice(fraction) after each slice.
async function dataUrlBlob(file, onSlice) {
  const pieces = [];
  for (let offset = 0; offset < file.size; offset += SLICE_BYTES) {
    const end = Math.min(offset + SLICE_BYTES, file.size);
    const bytes = new Uint8Array(await file.slice(offset, end).arrayBuffer());
    pieces.push(new Blob([base64(bytes)]));
    onSlice(end / file.size);
  }
  const prefix = `data:${file.type || 'application/octet-stream'};base64,`;
  return new Blob([prefix, ...pieces], { type: 'text/plain' });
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
