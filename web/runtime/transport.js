// Sends one update request and reads its answer, in the framework's octet
// stream form: the header's byte length, a newline, a JSON header, then the
// parts it sizes. Raw values (Blobs) go into the body as they are, so large
// values are never turned into JavaScript strings.
import { Raw } from './raw.js';

const encoder = new TextEncoder();

// `runs`: [{binding}], `values`: Map key -> {component, name, value};
// `isRaw(id, name)` tells which outputs keep their bytes.
// Resolves to one answer per run: {outcome, outputs?}.
export async function sendUpdate(runs, values, isRaw) {
  const keys = [...values.keys()];
  const parts = [];
  const blobs = [];
  const uploading = [];
  for (const key of keys) {
    const { component, value } = values.get(key);
    if (value instanceof Raw) {
      parts.push({ form: value.form, size: value.blob.size });
      blobs.push(value.blob);
      if (component.setProgress && value.form === 'text') uploading.push(component);
    } else {
      const bytes = encoder.encode(JSON.stringify(value === undefined ? null : value));
      parts.push({ form: 'json', size: bytes.length });
      blobs.push(bytes);
    }
  }
  const header = encoder.encode(JSON.stringify({
    runs: runs.map(({ binding }) => ({
      binding: binding.index,
      inputs: binding.inputs.map(([id, name]) => keys.indexOf(`${id}.${name}`)),
    })),
    parts,
  }));
  const body = new Blob([`${header.length}\n`, header, ...blobs]);
  const answer = await post(body, (fraction) => uploading.forEach((c) => c.setProgress(fraction)))
    .finally(() => uploading.forEach((c) => c.setProgress(null)));
  return readAnswer(answer, runs, isRaw);
}

function post(body, onProgress) {
  return new Promise((resolve, reject) => {
    const request = new XMLHttpRequest();
    request.open('POST', '/_update');
    request.responseType = 'blob';
    request.setRequestHeader('Content-Type', 'application/octet-stream');
    request.upload.onprogress = (event) => {
      if (event.lengthComputable) onProgress(event.loaded / event.total);
    };
    request.onload = () => (request.status === 200 ? resolve(request.response) : reject(new Error(`status ${request.status}`)));
    request.onerror = () => reject(new Error('network error'));
    request.send(body);
  });
}

async function readAnswer(blob, runs, isRaw) {
  const lead = await blob.slice(0, 16).text();
  const newline = lead.indexOf('\n');
  const headerSize = Number(lead.slice(0, newline));
  const headerStart = newline + 1;
  const header = JSON.parse(await blob.slice(headerStart, headerStart + headerSize).text());
  const offsets = [];
  let offset = headerStart + headerSize;
  for (const size of header.parts) {
    offsets.push([offset, offset + size]);
    offset += size;
  }
  return Promise.all(header.runs.map(async (answer, i) => {
    if (answer.outcome !== 'values') return { outcome: answer.outcome };
    const outputs = await Promise.all(runs[i].binding.outputs.map(async ([id, name], j) => {
      const part = blob.slice(...offsets[answer.outputs[j]]);
      return isRaw(id, name) ? new Raw(part, 'json') : JSON.parse(await part.text());
    }));
    return { outcome: 'values', outputs };
  }));
}
