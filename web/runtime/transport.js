// Sends one update request and reads its answer, in the framework's octet
// stream form: the header's byte length, a newline, a JSON header, then the
// parts it sizes. Raw values (Blobs) go into the body as they are, so large
// values are never turned into JavaScript strings; a chosen file is sent as
// its own bytes, read by the browser as it sends them.
import { Raw } from './raw.js';

const encoder = new TextEncoder();

// `runs`: the bindings to run; `values`: Map key -> {component, id, name, value}
// of every value the request carries; `pageValues`: the keys among them that
// the server may feed to bindings that follow from the runs;
// `isRaw(binding, output)` tells which outputs keep their bytes. Resolves to the runs the server
// performed, the requested ones first: [{binding, outcome, outputs?}].
export async function sendUpdate(runs, values, pageValues, isRaw) {
  const keys = [...values.keys()];
  const parts = [];
  const blobs = [];
  const uploading = [];
  for (const key of keys) {
    const { component, value } = values.get(key);
    if (value instanceof Raw) {
      const part = { form: value.form, size: value.blob.size };
      if (value.form === 'file') part.type = value.type;
      if (value.form === 'binary') part.codec = value.codec;
      parts.push(part);
      blobs.push(value.blob);
      if (component.setProgress && value.form === 'file') uploading.push(component);
    } else {
      const bytes = encoder.encode(JSON.stringify(value === undefined ? null : value));
      parts.push({ form: 'json', size: bytes.length });
      blobs.push(bytes);
    }
  }
  const header = encoder.encode(JSON.stringify({
    runs: runs.map((binding) => ({
      binding: binding.index,
      inputs: binding.inputs.map(([id, name]) => keys.indexOf(`${id}.${name}`)),
    })),
    parts,
    values: pageValues.map((key) => {
      const { id, name } = values.get(key);
      return { id, name, part: keys.indexOf(key) };
    }),
  }));
  const body = new Blob([`${header.length}\n`, header, ...blobs]);
  const answer = await post(body, (fraction) => uploading.forEach((c) => c.setProgress(fraction)))
    .finally(() => uploading.forEach((c) => c.setProgress(null)));
  return readAnswer(answer, isRaw);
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

async function readAnswer(blob, isRaw) {
  const lead = await blob.slice(0, 16).text();
  const newline = lead.indexOf('\n');
  const headerSize = Number(lead.slice(0, newline));
  const headerStart = newline + 1;
  const header = JSON.parse(await blob.slice(headerStart, headerStart + headerSize).text());
  const offsets = [];
  let offset = headerStart + headerSize;
  for (const part of header.parts) {
    offsets.push([offset, offset + part.size]);
    offset += part.size;
  }
  return Promise.all(header.runs.map(async (answer) => {
    if (answer.outcome !== 'values') return { binding: answer.binding, outcome: answer.outcome };
    const outputs = await Promise.all(answer.outputs.map(async (part, j) => {
      const bytes = blob.slice(...offsets[part]);
      const { form, codec } = header.parts[part];
      if (isRaw(answer.binding, j)) return new Raw(bytes, form, { codec });
      if (form !== 'json') throw new Error(`a ${form} value for a property that is not raw`);
      return JSON.parse(await bytes.text());
    }));
    return { binding: answer.binding, outcome: 'values', outputs };
  }));
}
